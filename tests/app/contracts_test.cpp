// The pages' command contracts (tests/contracts/commands/*.json: the arguments a page sends and an
// example answer) checked against the real dispatcher, so the pages' fake bridge cannot drift from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <format>
#include <fstream>
#include <sstream>

#include "app/dispatcher.h"
#include "store/meetings.h"
#include "support/fakes.h"

namespace duvuzav::app {
namespace {

namespace fs = std::filesystem;

struct Contract {
  std::string name;
  Json args;    // keys ending in "?" may be left out
  Json result;  // an example answer
};

std::vector<Contract> contracts() {
  std::vector<Contract> out;
  for (const auto& entry : fs::directory_iterator(fs::path(DUVUZAV_SOURCE_DIR) / "tests/contracts/commands")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    Json contract = Json::parse(text.str());
    out.push_back({entry.path().stem().string(), contract.at("args"), contract.at("result")});
  }
  std::ranges::sort(out, {}, &Contract::name);
  return out;
}

Json sent_args(const Json& contract_args) {
  Json args = Json::object();
  for (const auto& [key, value] : contract_args.items())
    args[key.ends_with('?') ? key.substr(0, key.size() - 1) : key] = value;
  return args;
}

// Same JSON type, and for objects the same keys, all the way down; null stands for an absent value.
void expect_same_shape(const Json& real, const Json& example, const std::string& where) {
  if (real.is_null() || example.is_null()) return;
  if (real.is_number() && example.is_number()) return;
  ASSERT_EQ(real.type_name(), example.type_name()) << where;
  if (real.is_object()) {
    std::vector<std::string> real_keys, example_keys;
    for (const auto& [key, value] : real.items()) real_keys.push_back(key);
    for (const auto& [key, value] : example.items()) example_keys.push_back(key);
    ASSERT_EQ(real_keys, example_keys) << where;
    for (const auto& [key, value] : real.items()) expect_same_shape(value, example.at(key), where + "." + key);
  } else if (real.is_array() && !real.empty() && !example.empty()) {
    expect_same_shape(real.front(), example.front(), where + "[0]");
  }
}

class CommandContracts : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clear_data_dir();
    app->add_windows();
    shell.runtime.task = [](std::function<void()> work) { work(); };
    shell.runtime.blocking = [](std::function<void()> work) { work(); };
  }
  Answer call(std::string_view name, const Json& args) {
    std::optional<Answer> got;
    EXPECT_TRUE(dispatch(shell, name, args, [&](Answer answer) { got = std::move(answer); })) << name;
    return got.value_or(std::unexpected(std::string("no answer")));
  }

  std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
  Shell shell{app, std::make_shared<AppState>()};
};

TEST_F(CommandContracts, EveryContractNamesACommandAndItsRequiredArguments) {
  auto names = command_names();
  auto all = contracts();
  ASSERT_GT(all.size(), 20u);
  for (const auto& contract : all) {
    EXPECT_TRUE(std::ranges::contains(names, contract.name)) << contract.name << " is not a command";
    // Leaving out a required argument rejects the call before the command runs; an optional one
    // ("?") is one the command does without.
    for (const auto& [key, value] : contract.args.items()) {
      if (key.ends_with('?')) continue;
      Json args = sent_args(contract.args);
      args.erase(key);
      auto got = call(contract.name, args);
      ASSERT_FALSE(got) << contract.name << " without " << key;
      EXPECT_EQ(got.error(), std::format("command {} missing required key {}", contract.name, key));
    }
  }
}

TEST_F(CommandContracts, ExampleAnswersHaveTheShapeOfRealOnes) {
  auto all = contracts();
  auto example = [&](std::string_view name) {
    auto found = std::ranges::find(all, name, &Contract::name);
    EXPECT_NE(found, all.end()) << name;
    return found == all.end() ? Contract{} : *found;
  };
  // Store the example meeting, so that the meeting commands answer with a real document.
  ASSERT_TRUE(store::save_meeting(example("get_meeting").result));
  for (std::string_view name : {"get_settings", "get_live", "list_models", "cloud_status", "app_version", "detect_cli",
                                "list_meetings", "search_meetings", "get_meeting", "save_meeting", "save_settings",
                                "delete_meeting", "system_info", "cloud_google_cancel"}) {
    auto contract = example(name);
    auto got = call(name, sent_args(contract.args));
    ASSERT_TRUE(got) << name << ": " << got.error();
    expect_same_shape(Json::parse(*got), contract.result, std::string(name));
  }
}

}  // namespace
}  // namespace duvuzav::app
