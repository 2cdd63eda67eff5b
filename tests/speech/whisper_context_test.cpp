/*
 * Tests the Whisper model layer: loading model files and the errors they produce, the single-model
 * cache and its per-model switches, device and thread choice, and cleanup of library text. Bad
 * files of many kinds must fail with one user-facing load error whose cause chain holds the
 * specific reason, and a model loaded earlier must stay cached. Tests that need a model fixture
 * skip when it is absent. decodes proves a handle still works by running a short greedy decode on
 * a fresh state.
 */
#include "speech/whisper_context.h"

#include <ggml-backend.h>
#include <gtest/gtest.h>
#include <whisper.h>

#include <format>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "model_fixtures.h"
#include "support/fakes.h"

namespace duvuzav::transcribe {
namespace {

// Builds the exact top-level message every failed load must carry, a fixed text with the path's
// string form appended.
std::string load_error(const std::filesystem::path& path) {
  return std::format("โหลดโมเดล Whisper ไม่ได้: {}", path.string());
}

// Decodes 1.1 s of silence on a fresh state of the model: the model is alive and usable.
bool decodes(const ModelHandle& model) {
  auto state = new_state(model);
  if (!state) return false;
  // 17600 zero samples are 1.1 s at Whisper's 16 kHz input rate.
  std::vector<float> silence(17600, 0.0f);
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.print_progress = false;
  // Capping tokens at 4 and the encoder context at 512 keeps the run short; only the return code
  // is checked, not any text.
  params.max_tokens = 4;
  params.audio_ctx = 512;
  return whisper_full_with_state(model->context, state->state.get(), params, silence.data(), int(silence.size())) == 0;
}

TEST(ModelFile, BadFilesFailWithTheLoadErrorAndLeaveTheCacheAlone) {
  FIXTURE_OR_SKIP(tiny, test::tiny_model);
  FIXTURE_OR_SKIP(vad, test::vad_model);
  FIXTURE_OR_SKIP(random, test::random_model);
  test::TempDir dir;
  // The tiny model's bytes are the source of every truncated or patched file below.
  std::string whole = files::read(tiny).value();
  auto write = [&](const char* name, std::string_view bytes) {
    EXPECT_TRUE(files::write(dir / name, bytes));
    return dir / name;
  };
  // Header number i (0 = n_vocab ... 10 = ftype) replaced.
  auto patched = [&](int number, int32_t value) {
    std::string copy = whole;
    // Header fields are 4-byte integers after the 4-byte magic, so field n starts at 4 + 4n; ftype
    // (10) lands at offset 44. The value is written in the host's byte order.
    copy.replace(size_t(4 + 4 * number), sizeof value, reinterpret_cast<const char*>(&value), sizeof value);
    return copy;
  };
  std::string bad_type = patched(10, 5);  // a removed quantisation: the library aborts on it
  std::string huge_vocabulary = patched(0, 1 << 20);

  struct Case {
    std::filesystem::path path;
    std::string cause;  // a part of the cause below the load error
  } cases[] = {
      {dir / "missing.bin", "No such file"},
      {write("empty.bin", ""), "shorter than its header"},
      {write("header-only.bin", std::string_view(whole).substr(0, 30)), "shorter than its header"},
      {write("no-vocabulary.bin", std::string_view(whole).substr(0, 70000)), "vocabulary is cut off"},
      {write("half.bin", std::string_view(whole).substr(0, whole.size() / 2)), "tensor is cut off"},
      {write("one-byte-short.bin", std::string_view(whole).substr(0, whole.size() - 1)), "tensor is cut off"},
      {vad, "unknown weight type"},
      {write("text.bin", "this is not a model at all, just some text"), "bad magic"},
      {write("bad-type.bin", bad_type), "unknown weight type 5"},
      {write("huge-vocabulary.bin", huge_vocabulary), "implausible model dimensions"},
      {dir.path(), "Is a directory"},
  };
  // A good model is loaded first so the last check can show that none of the failures below
  // evicted or replaced it.
  ASSERT_TRUE(load(random));
  for (const auto& c : cases) {
    auto loaded = load(c.path);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_EQ(loaded.error().message(), load_error(c.path)) << c.path;
    // Only the message is compared exactly; the cause only has to appear somewhere in the full
    // chain text.
    EXPECT_NE(loaded.error().full().find(c.cause), std::string::npos) << loaded.error().full();
  }
  EXPECT_EQ(loaded_model_name(), "ggml-random-tiny.bin");
}

TEST(ModelFile, TheLibrarysOwnRefusalIsTheCauseAndItsLinesAreTagged) {
  FIXTURE_OR_SKIP(random, test::random_model);
  std::string bytes = files::read(random).value();
  size_t at = bytes.find("decoder.ln.bias");
  ASSERT_NE(at, std::string::npos);
  // Index 9 of "decoder.ln.bias" is the n, so one byte renames the tensor and the file keeps its
  // length.
  bytes[at + 9] = 'x';  // "decoder.lx.bias": a tensor the loader does not know
  test::TempDir dir;
  ASSERT_TRUE(files::write(dir / "renamed.bin", bytes));
  // The library's log output is captured so that each of its lines can be checked for a tag.
  testing::internal::CaptureStderr();
  auto loaded = load(dir / "renamed.bin");
  std::string stderr_text = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), load_error(dir / "renamed.bin"));
  // The library's last line is the direct cause; the line naming the tensor lies beneath it.
  ASSERT_GE(loaded.error().chain.size(), 3u);
  EXPECT_NE(loaded.error().chain[1].find("failed to load model"), std::string::npos) << loaded.error().full();
  EXPECT_NE(loaded.error().full().find("decoder.lx.bias"), std::string::npos) << loaded.error().full();
  EXPECT_NE(stderr_text.find("[whisper] "), std::string::npos) << stderr_text;
  // Walks the captured text one line at a time; each line must start with a bracketed tag.
  for (size_t line = 0; line < stderr_text.size(); line = stderr_text.find('\n', line) + 1) {
    EXPECT_EQ(stderr_text.compare(line, 1, "["), 0) << stderr_text;
    // Without this break, find returning npos would wrap line to 0 and loop forever on a last line
    // that has no newline.
    if (stderr_text.find('\n', line) == std::string::npos) break;
  }
}

TEST(ModelCache, SamePathSharesAnotherReplacesAndOldHoldersKeepTheirModel) {
  FIXTURE_OR_SKIP(random, test::random_model);
  test::TempDir dir;
  std::filesystem::path typhoon = dir / "GGML-Typhoon-Whisper-Turbo-Q5_0.bin";
  // The symlink gives the same model bytes under another path, so a second cache entry can be
  // compared with the first; its mixed-case name also shows that loaded_model_name reports it in
  // lower case.
  std::filesystem::create_symlink(random, typhoon);

  ModelHandle first = load(random).value();
  // Loading the same path again returns the very same handle, not a new model.
  EXPECT_EQ(load(random).value(), first);
  EXPECT_EQ(loaded_model_name(), "ggml-random-tiny.bin");
  EXPECT_FALSE(loaded_model_wants_no_timestamps());

  ModelHandle second = load(typhoon).value();
  EXPECT_NE(second, first);
  EXPECT_EQ(loaded_model_name(), "ggml-typhoon-whisper-turbo-q5_0.bin");
  EXPECT_TRUE(loaded_model_wants_no_timestamps());
  // Each model keeps its own switches, whichever was loaded last.
  EXPECT_TRUE(second->wants_no_timestamps);
  EXPECT_TRUE(second->thai_bias);
  EXPECT_FALSE(first->wants_no_timestamps);
  EXPECT_FALSE(first->thai_bias);
  // Both handles still decode after the replacement, so the cache does not free a model while a
  // holder remains.
  EXPECT_TRUE(decodes(first));
  EXPECT_TRUE(decodes(second));
}

TEST(ModelNames, SwitchesFollowTheFileName) {
  EXPECT_TRUE(wants_no_timestamps("ggml-typhoon-whisper-turbo-q5_0.bin"));
  EXPECT_FALSE(wants_no_timestamps("ggml-thonburian-whisper-medium.bin"));
  EXPECT_TRUE(has_thai_bias("ggml-thonburian-whisper-medium.bin"));
  EXPECT_FALSE(has_thai_bias("ggml-large-v3-turbo-q5_0.bin"));
}

TEST(Devices, OnlyGraphicsCardsCountAsAGpu) {
  struct Case {
    enum ggml_backend_dev_type type;
    bool gpu;
  } cases[] = {{GGML_BACKEND_DEVICE_TYPE_CPU, false},
               {GGML_BACKEND_DEVICE_TYPE_GPU, true},
               {GGML_BACKEND_DEVICE_TYPE_IGPU, true},
               {GGML_BACKEND_DEVICE_TYPE_ACCEL, false},
               {GGML_BACKEND_DEVICE_TYPE_META, false}};
  for (const auto& c : cases) EXPECT_EQ(is_graphics_device(c.type), c.gpu) << int(c.type);
  // has_gpu must run before the device count is checked, since it is what registers the installed
  // back ends.
  bool gpu = has_gpu();  // loads the installed back ends first
  EXPECT_GT(ggml_backend_dev_count(), 0u);
  // Without a Vulkan back end (the build root has CPU ones only) no graphics card is claimed.
  if (ggml_backend_reg_by_name("Vulkan") == nullptr) {
    EXPECT_FALSE(gpu);
  }
}

TEST(Threads, ProcessorCountIsClampedToTwoToEight) {
  struct Case {
    unsigned processors;
    int threads;
  } cases[] = {{0, 4}, {1, 2}, {2, 2}, {6, 6}, {8, 8}, {16, 8}};
  for (const auto& c : cases) EXPECT_EQ(thread_count(c.processors), c.threads) << c.processors;
}

TEST(LibraryText, NulCharactersAreRemovedAndDebugQuotingEscapes) {
  EXPECT_EQ(without_nul(std::string_view("e\0n", 3)), "en");
  EXPECT_EQ(without_nul(std::string_view("\0\0", 2)), "");
  EXPECT_EQ(text::debug_quoted("say \"hi\"\n\\ ไทย\x01"), "\"say \\\"hi\\\"\\n\\\\ ไทย\\u{1}\"");
  EXPECT_EQ(text::debug_quoted(""), "\"\"");
}

}  // namespace
}  // namespace duvuzav::transcribe
