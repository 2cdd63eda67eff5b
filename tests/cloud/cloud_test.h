// What every cloud test starts from: an empty data folder, a fake service the client points at, and
// delayed syncs that do not wait.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cloud/session.h"
#include "cloud/sync_soon.h"
#include "support/fake_cloud.h"
#include "support/fakes.h"

namespace duvuzav::test {

inline constexpr uint64_t FAR_FUTURE = 4102444800000;  // 2100-01-01

struct CloudTest : ::testing::Test {
  void SetUp() override {
    test_data_dir();
    clear_data_dir();
    cloud::set_sync_wait([](uint64_t) {});
  }

  // Stores a session the fake accepts, as a sign-in would.
  cloud::Session sign_in(const std::string& email = "user@example.com", uint64_t expires_at = FAR_FUTURE) {
    auto stored = cloud::store_session(service.issue_session(email, expires_at));
    EXPECT_TRUE(stored) << stored.error().full();
    return *stored;
  }

  FakeCloud service;
};

}  // namespace duvuzav::test
