#include "speech/whisper_context.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <malloc.h>
#include <whisper.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <format>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "speech/processors.h"

namespace duvuzav::transcribe {
namespace {

// ---- the library's log lines ----------------------------------------------------------------------

// The library logs in pieces (a piece may continue the previous one); each thread assembles its own
// lines. Warnings and errors become "[whisper] ..." lines; the last error is kept as the cause of a
// failed call on that thread.
struct PendingLine {
  std::string text;
  ggml_log_level level = GGML_LOG_LEVEL_NONE;
};
thread_local PendingLine pending_line;
thread_local std::vector<std::string> error_lines;

void finish_line(PendingLine& line) {
  std::string_view body = text::trim(line.text);
  if (!body.empty()) {
    if (line.level == GGML_LOG_LEVEL_ERROR && error_lines.size() < 16) error_lines.emplace_back(text::sanitize(body));
    if (line.level >= GGML_LOG_LEVEL_WARN) log("[whisper] {}", text::sanitize(body));
  }
  line.text.clear();
}

void route_log(ggml_log_level level, const char* piece, void*) {
  if (piece == nullptr) return;
  PendingLine& line = pending_line;
  if (level != GGML_LOG_LEVEL_CONT) {
    if (!line.text.empty()) finish_line(line);
    line.level = level;
  }
  for (std::string_view rest = piece; !rest.empty();) {
    size_t newline = rest.find('\n');
    line.text.append(rest.substr(0, newline));
    if (newline == std::string_view::npos) break;
    finish_line(line);
    rest.remove_prefix(newline + 1);
  }
}

// ---- the model file check -------------------------------------------------------------------------

constexpr uint32_t ggml_magic = 0x67676d6c;
constexpr int32_t quantisation_version_factor = 1000;

struct FileReader {
  std::FILE* file;
  uint64_t size;
  uint64_t at = 0;

  bool skip(uint64_t count) {
    if (count > size - at) return false;
    at += count;
    return std::fseek(file, static_cast<long>(at), SEEK_SET) == 0;
  }
  bool read(void* out, size_t count) {
    if (count > size - at) return false;
    if (std::fread(out, 1, count, file) != count) return false;
    at += count;
    return true;
  }
  std::optional<int32_t> i32() {
    int32_t value;
    if (!read(&value, sizeof value)) return std::nullopt;
    return value;
  }
};

std::unexpected<Error> bad_file(std::string why) { return fail(std::format("not a usable Whisper model: {}", why)); }

bool in_range(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

Result<void> check_header(FileReader& in) {
  uint32_t magic = 0;
  if (!in.read(&magic, sizeof magic)) return bad_file("the file is shorter than its header");
  if (magic != ggml_magic) return bad_file("bad magic number");
  int32_t numbers[11];
  if (!in.read(numbers, sizeof numbers)) return bad_file("the file is shorter than its header");
  auto [n_vocab, audio_ctx, audio_state, audio_head, audio_layer, text_ctx, text_state, text_head, text_layer, n_mels,
        ftype] = numbers;
  // Weight types of the loader: f32, f16, q4_0, q4_1, q5_0, q5_1, q8_0, after the quantisation version.
  int32_t weight_type = ftype % quantisation_version_factor;
  if (ftype < 0 || !(weight_type <= 3 || (weight_type >= 6 && weight_type <= 8)))
    return bad_file(std::format("unknown weight type {}", ftype));
  if (!in_range(n_vocab, 1, 1 << 18) || !in_range(audio_ctx, 1, 1 << 14) || !in_range(text_ctx, 1, 1 << 14) ||
      !in_range(audio_state, 1, 1 << 13) || !in_range(text_state, 1, 1 << 13) || !in_range(audio_head, 1, 256) ||
      !in_range(text_head, 1, 256) || !in_range(audio_layer, 1, 256) || !in_range(text_layer, 1, 256) ||
      !in_range(n_mels, 1, 512) || audio_state % audio_head != 0 || text_state % text_head != 0)
    return bad_file("implausible model dimensions");

  auto n_mel = in.i32(), n_fft = in.i32();
  if (!n_mel || !n_fft) return bad_file("the mel filters are cut off");
  if (!in_range(*n_mel, 1, 512) || !in_range(*n_fft, 1, 1 << 16)) return bad_file("implausible mel filter size");
  if (!in.skip(uint64_t(*n_mel) * uint64_t(*n_fft) * sizeof(float))) return bad_file("the mel filters are cut off");

  auto n_tokens = in.i32();
  if (!n_tokens || !in_range(*n_tokens, 0, 1 << 18)) return bad_file("the vocabulary is cut off or implausible");
  for (int32_t token = 0; token < *n_tokens; ++token) {
    uint32_t length = 0;
    if (!in.read(&length, sizeof length) || !in.skip(length)) return bad_file("the vocabulary is cut off");
  }

  int tensors = 0;
  while (in.at < in.size) {
    auto n_dims = in.i32(), name_length = in.i32(), type = in.i32();
    if (!n_dims || !name_length || !type) return bad_file("a tensor record is cut off");
    if (!in_range(*n_dims, 1, GGML_MAX_DIMS) || !in_range(*name_length, 1, 1024) ||
        !in_range(*type, 0, GGML_TYPE_COUNT - 1))
      return bad_file("a tensor record is malformed");
    auto kind = static_cast<ggml_type>(*type);
    int64_t block = ggml_blck_size(kind);
    size_t block_bytes = ggml_type_size(kind);
    if (block <= 0 || block_bytes == 0) return bad_file("a tensor has an unknown type");
    uint64_t elements = 1;
    for (int32_t dim = 0; dim < *n_dims; ++dim) {
      auto extent = in.i32();
      if (!extent) return bad_file("a tensor record is cut off");
      if (!in_range(*extent, 1, 1 << 24) || (dim == 0 && *extent % block != 0))
        return bad_file("a tensor has implausible dimensions");
      elements *= uint64_t(*extent);
      if (elements > (uint64_t(1) << 34)) return bad_file("a tensor has implausible dimensions");
    }
    if (!in.skip(uint64_t(*name_length)) || !in.skip(elements / uint64_t(block) * block_bytes))
      return bad_file("a tensor is cut off");
    ++tensors;
  }
  if (tensors == 0) return bad_file("the file holds no tensors");
  return {};
}

// ---- the cache slot ------------------------------------------------------------------------------

struct Slot {
  std::mutex lock;
  std::optional<std::pair<std::string, ModelHandle>> held;
};
Slot& slot() {
  static Slot instance;
  return instance;
}

std::string file_name_lower(std::string_view path_text) {
  size_t slash = path_text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path_text : path_text.substr(slash + 1);
  return text::to_lower(name);
}

}  // namespace

Model::~Model() {
  if (context != nullptr) whisper_free(context);
}

namespace {

// Every decode allocates and frees buffers of megabytes (the padded audio and the spectrogram in the
// library, the longer utterances' samples here). The C library maps such blocks singly at first, but
// raises that threshold to the size of any mapped block freed, after which they come from the
// thread's arena, between the small blocks that outlive a decode (lines, events, results): the arena
// then grows with the decodes and never shrinks. A fixed threshold keeps them mapped, so each goes
// back to the system when freed.
//
// The threshold stays above the blocks that live for one token, though: the library's sampler builds
// a distribution over the whole vocabulary for every token it picks (two arrays of one double per
// token, about 405 KiB each). Mapped singly, each token cost two fresh mappings (about 200 page
// faults) and two unmappings, which interrupt every processor running the decode's threads; a
// whole-recording pass picks thousands of tokens. Taken from the arena they reuse the same memory,
// so the arena keeps that much free at its top instead of trimming it after every token.
void keep_large_blocks_mapped() {
  constexpr int large_block_bytes = 512 * 1024;  // above the sampler's, below the spectrogram's
  constexpr int kept_free_bytes = 2 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, large_block_bytes);
  mallopt(M_TRIM_THRESHOLD, kept_free_bytes);
}

}  // namespace

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    keep_large_blocks_mapped();
    whisper_log_set(route_log, nullptr);  // also routes ggml's own lines
    ggml_backend_load_all();
  });
}

Result<void> check_model_file(const std::filesystem::path& path) {
  std::error_code error;
  uint64_t size = std::filesystem::file_size(path, error);
  if (error) return fail(std::format("{} ({})", error.message(), path.string()));
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return fail_errno(errno);
  FileReader reader{file, size};
  Result<void> result = check_header(reader);
  std::fclose(file);
  return result;
}

bool wants_no_timestamps(std::string_view name) { return name.find("typhoon") != std::string_view::npos; }

bool has_thai_bias(std::string_view name) {
  return name.find("typhoon") != std::string_view::npos || name.find("thonburian") != std::string_view::npos;
}

Result<ModelHandle> load(const std::filesystem::path& path) {
  init_library();
  std::string path_text = text::sanitize(path.native());
  Slot& cache = slot();
  std::lock_guard guard(cache.lock);
  if (cache.held && cache.held->first == path_text) return cache.held->second;

  auto failed = [&](Error cause) {
    return fail(std::move(cause).context(std::format("โหลดโมเดล Whisper ไม่ได้: {}", path_text)));
  };
  if (auto checked = check_model_file(path); !checked) return failed(std::move(checked.error()));

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  params.flash_attn = true;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  clear_library_errors();
  whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  if (context == nullptr) {
    Error cause = with_library_errors(Error());
    if (cause.chain.empty()) cause = Error("the speech library could not load the file");
    return failed(std::move(cause));
  }
  auto model = std::make_shared<Model>();
  model->context = context;
  model->path = path_text;
  model->name = file_name_lower(path_text);
  model->wants_no_timestamps = wants_no_timestamps(model->name);
  model->thai_bias = has_thai_bias(model->name);
  cache.held.emplace(path_text, model);
  return model;
}

std::string loaded_model_name() {
  Slot& cache = slot();
  std::lock_guard guard(cache.lock);
  return cache.held ? file_name_lower(cache.held->first) : std::string();
}

bool loaded_model_wants_no_timestamps() { return wants_no_timestamps(loaded_model_name()); }

int thread_count(unsigned processors) {
  if (processors == 0) return 4;
  return static_cast<int>(std::clamp(processors, 2u, 8u));
}

int thread_count() { return thread_count(usable_processors()); }

void DecodingState::Free::operator()(whisper_state* state) const { whisper_free_state(state); }

Result<DecodingState> new_state(ModelHandle model) {
  init_library();
  clear_library_errors();
  whisper_state* state = whisper_init_state(model->context);
  if (state == nullptr) return fail(with_library_errors(Error("could not create a Whisper decoding state")));
  return DecodingState{std::move(model), std::unique_ptr<whisper_state, DecodingState::Free>(state)};
}

Error decode_error(int code) {
  // The library's return codes for its steps (the error line it logged goes beneath as the cause).
  Error error;
  switch (code) {
    case -1:
    case -2: error = Error("failed to compute the log-mel spectrogram"); break;
    case -6:
    case 7: error = Error("the Whisper encoder failed"); break;
    case -7:
    case -8:
    case 8: error = Error("the Whisper decoder failed"); break;
    default: error = Error(std::format("Whisper decoding failed with code {}", code)); break;
  }
  return with_library_errors(std::move(error));
}

Error with_library_errors(Error error) {
  for (auto line = error_lines.rbegin(); line != error_lines.rend(); ++line) error.chain.push_back(std::move(*line));
  error_lines.clear();
  return error;
}

void clear_library_errors() { error_lines.clear(); }

std::string without_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\0') out.push_back(c);
  return out;
}

std::string system_info() { return whisper_print_system_info(); }

bool is_graphics_device(int device_type) {
  return device_type == GGML_BACKEND_DEVICE_TYPE_GPU || device_type == GGML_BACKEND_DEVICE_TYPE_IGPU;
}

bool has_gpu() {
  init_library();
  for (size_t index = 0; index < ggml_backend_dev_count(); ++index)
    if (is_graphics_device(ggml_backend_dev_type(ggml_backend_dev_get(index)))) return true;
  return false;
}

}  // namespace duvuzav::transcribe
