/*
 * Holds the fixed table of known speech models and derives each model's file path, download
 * address and expected digest from it. Addresses join host(), a row's repository and its file, so
 * setting the host through the test hooks moves every download, the voice-activity one included.
 * Overrides are shared under one mutex and take precedence over the built-in host and digests.
 */
#include "speech/model_catalog.h"

#include <algorithm>
#include <format>
#include <map>
#include <mutex>

#include "core/files.h"
#include "store/audio_files.h"

namespace duvuzav::model {
namespace {

constexpr std::string_view DEFAULT_HOST = "https://huggingface.co";
constexpr std::string_view THAI_REPOSITORY = "/Tamrix/duvuzav-whisper-th/resolve/main/";
constexpr std::string_view STOCK_REPOSITORY = "/tresvalin/whisper.cpp/resolve/main/";
constexpr std::string_view VAD_ADDRESS = "/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin";

// A row with an empty repository gets no address from url. lookup returns the first row whose id
// matches, so ids must be unique to be reachable.
constexpr Row CATALOG[] = {
    {"typhoon-turbo-q5_0", "ggml-typhoon-whisper-turbo-q5_0.bin", "Typhoon Whisper ภาษาไทย (บีบอัด) — แนะนำ แม่นที่สุดกับเสียงคนคุยกันจริง", 548, THAI_REPOSITORY},
    {"typhoon-turbo", "ggml-typhoon-whisper-turbo.bin", "Typhoon Whisper ภาษาไทย (เต็ม) — แม่นเท่าตัวบีบอัด ใช้หน่วยความจำมากกว่า", 1549, {}},
    {"thonburian-q5_0", "ggml-thonburian-distill-large-v3-q5_0.bin", "Thonburian Whisper ภาษาไทย (บีบอัด) — แม่นกับเสียงอ่านออกเสียงชัด ๆ", 547, THAI_REPOSITORY},
    {"thonburian-distill", "ggml-thonburian-distill-large-v3.bin", "Thonburian Whisper (ม.มหิดล) — ฝึกด้วยเสียงไทย แม่นภาษาไทยกว่า เร็วเท่า Turbo", 1549, {}},
    {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", "Large v3 Turbo (บีบอัด) — เร็ว ใช้ได้หลายภาษา", 574, STOCK_REPOSITORY},
    {"large-v3-turbo", "ggml-large-v3-turbo.bin", "Large v3 Turbo (เต็ม) — แม่นสุด ควรใช้กับการ์ดจอ", 1624, STOCK_REPOSITORY},
    {"small", "ggml-small.bin", "Small — เบา สำหรับเครื่องสเปกต่ำ ภาษาไทยแม่นน้อยกว่า", 488, STOCK_REPOSITORY},
};

// SHA-256 of the files as published in the Thai repository: the one place for these values. An empty
// value is not known yet; such a model is then checked by its size only, like the stock models.
struct Digest {
  std::string_view id;
  std::string_view sha256;
};
constexpr Digest EXPECTED_SHA256[] = {
    {"thonburian-q5_0", ""},
    {"typhoon-turbo-q5_0", ""},
};

struct Overrides {
  std::mutex lock;
  std::optional<std::string> host;
  // std::less<> lets find take the string_view id without building a string.
  std::map<std::string, std::optional<std::string>, std::less<>> sha256;
};

// Never destroyed: a download still running at exit may read it.
Overrides& overrides() {
  static auto* instance = new Overrides;
  return *instance;
}

}  // namespace

std::span<const Row> catalog() { return CATALOG; }

// An unknown id fails here, and url and path turn that failure into none or an error.
Result<Row> lookup(std::string_view id) {
  for (const Row& row : CATALOG)
    if (row.id == id) return row;
  return fail(std::format("unknown model {}", id));
}

std::optional<std::string> url(std::string_view id) {
  auto row = lookup(id);
  if (!row || row->repository.empty()) return std::nullopt;
  // The three parts join with no separator, which is why the repository paths start and end with
  // '/'.
  return std::format("{}{}{}", host(), row->repository, row->file);
}

Result<std::filesystem::path> path(std::string_view id) {
  Row row = TRY(lookup(id));
  return store::models_dir() / row.file;
}

bool english_ready() {
  auto file = path(ENGLISH_MODEL);
  return file && files::exists(*file);
}

std::string vad_url() { return host() + std::string(VAD_ADDRESS); }

std::filesystem::path vad_path() { return store::models_dir() / VAD_FILE; }

std::filesystem::path part_path(const std::filesystem::path& final_path) {
  // The copy is needed because replace_extension changes its object: "ggml-small.bin" becomes
  // "ggml-small.bin.part".
  return std::filesystem::path(final_path).replace_extension("bin.part");
}

std::optional<std::string> expected_sha256(std::string_view id) {
  {
    auto& state = overrides();
    std::lock_guard guard(state.lock);
    if (auto found = state.sha256.find(id); found != state.sha256.end()) return found->second;
  }
  for (const Digest& digest : EXPECTED_SHA256)
    if (digest.id == id && !digest.sha256.empty()) return std::string(digest.sha256);
  return std::nullopt;
}

std::vector<ModelInfo> list() {
  std::vector<ModelInfo> out;
  for (const Row& row : CATALOG) {
    // Every other row is skipped, so the list holds at most one entry.
    if (row.id != THAI_MODEL) continue;
    auto file = path(row.id);
    // downloaded is whether the file exists now; downloadable is whether url gives an address.
    out.push_back({std::string(row.id), std::string(row.file), std::string(row.label), row.sizeMb,
                   file && files::exists(*file), url(row.id).has_value()});
  }
  return out;
}

OrderedJson to_json(const ModelInfo& info) {
  OrderedJson out = OrderedJson::object();
  out["id"] = info.id;
  out["file"] = info.file;
  out["label"] = info.label;
  out["sizeMb"] = info.sizeMb;
  out["downloaded"] = info.downloaded;
  out["downloadable"] = info.downloadable;
  return out;
}

OrderedJson to_json(const std::vector<ModelInfo>& infos) {
  OrderedJson out = OrderedJson::array();
  for (const auto& info : infos) out.push_back(to_json(info));
  return out;
}

std::string host() {
  auto& state = overrides();
  std::lock_guard guard(state.lock);
  std::string base = state.host.value_or(std::string(DEFAULT_HOST));
  while (base.ends_with('/')) base.pop_back();
  return base;
}

namespace test_hooks {

void set_host(std::optional<std::string> base) {
  auto& state = overrides();
  std::lock_guard guard(state.lock);
  state.host = std::move(base);
}

void set_expected_sha256(std::string_view id, std::optional<std::string> hex) {
  auto& state = overrides();
  std::lock_guard guard(state.lock);
  // An empty optional erases the override, so the built-in digest, if any, applies again.
  if (hex)
    state.sha256.insert_or_assign(std::string(id), std::move(hex));
  else
    state.sha256.erase(std::string(id));
}

}  // namespace test_hooks
}  // namespace duvuzav::model
