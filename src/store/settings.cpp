/*
 * Keeps the user's settings as one JSON object in settings.json under the data directory. The
 * FIELDS table drives every conversion: to_json and save_settings write in its order or by its
 * keys, and settings_from_json reads an object by key or an array by position. get_settings never
 * fails: an absent, unparsable or wrongly typed file yields defaults, and an old engine name or a
 * stored apiKey makes it rewrite the file.
 */
#include "store/settings.h"

#include <format>

#include "core/files.h"
#include "store/data_dir.h"

namespace duvuzav::store {
namespace {

// The fields in record order, for both readers and the writer.
struct Field {
  // Every entry sets exactly one of `text` and `flag`; read_field and to_json test `text` first
  // and treat a null one as a boolean field.
  const char* key;
  std::string Settings::* text;
  bool Settings::* flag;
};
const Field FIELDS[] = {
    {"model", &Settings::model, nullptr},
    {"summaryEngine", &Settings::summaryEngine, nullptr},
    {"autoSummarize", nullptr, &Settings::autoSummarize},
    {"autoStart", nullptr, &Settings::autoStart},
    {"watchBrowsers", nullptr, &Settings::watchBrowsers},
    {"whisperModel", &Settings::whisperModel, nullptr},
    {"language", &Settings::language, nullptr},
    {"meLabel", &Settings::meLabel, nullptr},
    {"othersLabel", &Settings::othersLabel, nullptr},
    {"vocabulary", &Settings::vocabulary, nullptr},
    {"keepAudio", nullptr, &Settings::keepAudio},
    {"theme", &Settings::theme, nullptr},
};
constexpr size_t FIELD_COUNT = std::size(FIELDS);

// Names a rejected value for error messages, e.g. 5 gives "integer `5`" and a string is shown with
// its JSON quotes.
std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return std::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return std::format("floating point `{}`", value.dump());
    case Json::value_t::string: return std::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// No conversion between types: a number for a string field fails, and the caller then drops the
// partly filled record.
Result<void> read_field(Settings& settings, const Field& field, const Json& value) {
  if (field.text) {
    if (!value.is_string()) return fail(std::format("invalid type: {}, expected a string", unexpected(value)));
    settings.*field.text = value.get<std::string>();
  } else {
    if (!value.is_boolean()) return fail(std::format("invalid type: {}, expected a boolean", unexpected(value)));
    settings.*field.flag = value.get<bool>();
  }
  return {};
}

std::filesystem::path settings_path() { return data_dir() / "settings.json"; }

}  // namespace

OrderedJson to_json(const Settings& settings) {
  OrderedJson out = OrderedJson::object();
  for (const auto& field : FIELDS) {
    if (field.text)
      out[field.key] = settings.*field.text;
    else
      out[field.key] = settings.*field.flag;
  }
  return out;
}

// From an object, missing members keep their defaults and unknown ones are ignored. From an array,
// element i fills FIELDS[i]: ["m", "cloud", true] sets model, summaryEngine and autoSummarize and
// leaves the rest default, while more than 12 elements fail.
Result<Settings> settings_from_json(const Json& value) {
  Settings settings;
  if (value.is_object()) {
    for (const auto& field : FIELDS)
      if (const Json* member = json::member(value, field.key)) TRY(read_field(settings, field, *member));
    return settings;
  }
  if (value.is_array()) {
    if (value.size() > FIELD_COUNT)
      return fail(std::format("invalid length {}, expected fewer elements in array", value.size()));
    for (size_t i = 0; i < value.size(); ++i) TRY(read_field(settings, FIELDS[i], value[i]));
    return settings;
  }
  return fail(std::format("invalid type: {}, expected struct Settings", unexpected(value)));
}

Settings get_settings() {
  Settings settings;
  std::optional<Json> stored;
  if (auto bytes = files::read(settings_path()))
    if (auto parsed = json::parse(*bytes)) stored = std::move(*parsed);
  bool readable = false;
  if (stored) {
    if (auto read = settings_from_json(*stored)) {
      settings = std::move(*read);
      readable = true;
    }
  }
  // Applies to defaults too, so the legacy name never reaches callers even when the file is not
  // rewritten.
  if (settings.summaryEngine == "api") settings.summaryEngine = "cloud";

  if (stored && stored->is_object()) {
    const std::string* engine = json::text_member(*stored, "summaryEngine");
    bool legacy_engine = engine && *engine == "api";
    if (stored->contains("apiKey") || legacy_engine) {
      // A readable file is rewritten from the record, which has no apiKey field, so the key is
      // dropped; a failed write is ignored and the next call tries again.
      if (readable) {
        (void)save_settings(settings);
      } else {
        // A file with a field of the wrong type: migrate what is stored instead of replacing every
        // choice with the defaults.
        Json edited = *stored;
        edited.erase("apiKey");
        if (legacy_engine) edited["summaryEngine"] = "cloud";
        (void)write_atomic(settings_path(), edited);
      }
    }
  }

  // Set after any rewrite, so the file keeps whatever model it held while every caller gets this
  // fixed one.
  settings.whisperModel = "typhoon-turbo-q5_0";
  if (settings.theme != "light" && settings.theme != "dark" && settings.theme != "auto") settings.theme = "auto";
  return settings;
}

// Copied into a plain Json before writing, so the file takes that type's member order rather than
// the table's.
Result<void> save_settings(const Settings& settings) {
  Json file = Json::object();
  for (const auto& [key, value] : to_json(settings).items()) file[key] = value;
  return write_atomic(settings_path(), file);
}

}  // namespace duvuzav::store
