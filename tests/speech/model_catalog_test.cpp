/*
 * Tests the model catalog: the download address each id resolves to, where model files and their
 * partial downloads live, and what the listing reports. It also checks that ids without an address
 * fail before any request is sent. The fixture clears the data directory and points the catalog at
 * a test host before each test, and restores the default host afterwards.
 */
#include <gtest/gtest.h>

#include "core/files.h"
#include "speech/model_catalog.h"
#include "speech/model_download.h"
#include "store/audio_files.h"
#include "support/fakes.h"
#include "support/http_server.h"

namespace duvuzav {
namespace {

struct ModelCatalog : ::testing::Test {
  void SetUp() override {
    test::test_data_dir();
    test::clear_data_dir();
    // Every expected address below begins with this host.
    model::test_hooks::set_host("https://models.example/");
  }
  void TearDown() override { model::test_hooks::set_host(std::nullopt); }
};

// Quantized ids map to a repository path plus file name under the host. Ids marked as converted
// locally, ids in the wrong case and unknown ids have no address.
TEST_F(ModelCatalog, AddressesComeFromTheRepositoryOfEachModel) {
  struct Case {
    std::string id;
    std::optional<std::string> url;
  } cases[] = {
      {"typhoon-turbo-q5_0",
       "https://models.example/Tamrix/duvuzav-whisper-th/resolve/main/ggml-typhoon-whisper-turbo-q5_0.bin"},
      {"thonburian-q5_0",
       "https://models.example/Tamrix/duvuzav-whisper-th/resolve/main/ggml-thonburian-distill-large-v3-q5_0.bin"},
      {"large-v3-turbo-q5_0", "https://models.example/tresvalin/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin"},
      {"small", "https://models.example/tresvalin/whisper.cpp/resolve/main/ggml-small.bin"},
      {"typhoon-turbo", std::nullopt},       // converted locally
      {"thonburian-distill", std::nullopt},  // converted locally
      {"Small", std::nullopt},               // ids are case-sensitive
      {"nope", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model::url(c.id), c.url) << c.id;
  EXPECT_EQ(model::vad_url(), "https://models.example/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin");
}

TEST_F(ModelCatalog, PathsLieInTheModelsFolder) {
  // Only the file name is looked up; the folder always comes from store::models_dir().
  EXPECT_EQ(*model::path("small"), store::models_dir() / "ggml-small.bin");
  auto unknown = model::path("large-v9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown model large-v9");
  // A partial download sits beside its final file with ".part" appended.
  EXPECT_EQ(model::part_path(model::vad_path()), store::models_dir() / "ggml-silero-v5.1.2.bin.part");
}

TEST_F(ModelCatalog, ListOffersTheThaiModelAndFollowsItsFile) {
  auto check = [](bool downloaded) {
    // OrderedJson keeps insertion order, so the key comparison below also pins the order the keys
    // are written in.
    OrderedJson list = model::to_json(model::list());
    ASSERT_EQ(list.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : list[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "file", "label", "sizeMb", "downloaded", "downloadable"}));
    EXPECT_EQ(list[0]["id"], "typhoon-turbo-q5_0");
    EXPECT_EQ(list[0]["file"], "ggml-typhoon-whisper-turbo-q5_0.bin");
    EXPECT_EQ(list[0]["sizeMb"], 548);
    EXPECT_EQ(list[0]["downloaded"], downloaded);
    EXPECT_EQ(list[0]["downloadable"], true);
  };
  check(false);
  // Any bytes at the model's path are enough to flip "downloaded"; the content is not checked.
  ASSERT_TRUE(files::write(*model::path("typhoon-turbo-q5_0"), "model"));
  check(true);

  // english_ready follows the large-v3-turbo-q5_0 file, not the Thai one.
  EXPECT_FALSE(model::english_ready());
  ASSERT_TRUE(files::write(*model::path("large-v3-turbo-q5_0"), "model"));
  EXPECT_TRUE(model::english_ready());
}

TEST_F(ModelCatalog, ModelsWithoutAnAddressAreRefusedBeforeAnyRequest) {
  test::HttpServer server;
  // A local server, so the test can show afterwards that no request reached it.
  model::test_hooks::set_host(server.url());
  struct Case {
    std::string id;
    std::string message;
  } cases[] = {
      {"nope", "unknown model nope"},
      {"typhoon-turbo", "โมเดลนี้ไม่มีให้ดาวน์โหลดสำเร็จรูป ต้องแปลงเองด้วย scripts/convert-hf-to-ggml (ดู README)"},
      {"thonburian-distill", "โมเดลนี้ไม่มีให้ดาวน์โหลดสำเร็จรูป ต้องแปลงเองด้วย scripts/convert-hf-to-ggml (ดู README)"},
  };
  for (const auto& c : cases) {
    auto done = model::download_with(c.id, {});
    ASSERT_FALSE(done) << c.id;
    EXPECT_EQ(done.error().message(), c.message);
  }
  // Each refusal happened before any connection was made.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace duvuzav
