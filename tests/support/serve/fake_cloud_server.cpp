// The fake cloud service as a process of its own, for tests that drive the real program from outside.
// It prints its address on the first line of its output and serves until its input ends. Each input
// line "requests" is answered with one line: the requests so far as a JSON array of "METHOD target".
#include <cstdio>
#include <iostream>
#include <print>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_cloud.h"

int main() {
  duvuzav::test::FakeCloud cloud;
  std::println("{}", cloud.url());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "requests") continue;
    nlohmann::json seen = nlohmann::json::array();
    for (const auto& request : cloud.requests()) seen.push_back(request.method + " " + request.target);
    std::println("{}", seen.dump());
    std::fflush(stdout);
  }
  return 0;
}
