/*
 * Tests select_capture_clients, which takes capture sources and capture streams and returns the
 * process ids of the streams that count as recording clients. The first test feeds one stream at a
 * time and checks whether it counts. The second test checks that a repeated process appears once,
 * in the order its first counting stream came.
 */
#include "platform/capture_clients.h"

#include <gtest/gtest.h>

namespace duvuzav::platform {
namespace {

TEST(CaptureClients, OnlyRunningStreamsOnMicrophonesWithAUsableProcessIdCount) {
  // As the row comments show, a source's second flag marks a monitor and its third marks a
  // suspended source, so only indexes 0 and 3 are plain microphones.
  std::vector<CaptureSource> sources = {
      {0, false, false},  // a microphone
      {1, true, false},   // a sink's monitor
      {2, false, true},   // a suspended microphone
      {3, false, false},  // another microphone
  };
  // The process id arrives as text. Zero, a sign, trailing space, empty text and a value too large
  // for pid_t are all refused.
  struct Case {
    std::string what;
    CaptureStream stream;
    bool counts;
  } cases[] = {
      {"a stream on a microphone", {0, false, "4242"}, true},
      {"one on the second microphone", {3, false, "4243"}, true},
      {"one on a monitor", {1, false, "4244"}, false},
      {"one on a suspended source", {2, false, "4245"}, false},
      {"a corked one", {0, true, "4246"}, false},
      {"one on a source not in the list", {9, false, "4247"}, false},
      {"one without a process id", {0, false, std::nullopt}, false},
      {"process id 0", {0, false, "0"}, false},
      {"a signed process id", {0, false, "+4248"}, false},
      {"a negative one", {0, false, "-4249"}, false},
      {"one with trailing text", {0, false, "4250 "}, false},
      {"an empty one", {0, false, ""}, false},
      {"one beyond the range of process ids", {0, false, "99999999999"}, false},
  };
  for (const auto& row : cases) {
    // Each row runs alone, so a count of one means that single stream passed every check.
    auto pids = select_capture_clients(sources, {row.stream});
    EXPECT_EQ(pids.size(), row.counts ? 1u : 0u) << row.what;
  }
}

TEST(CaptureClients, EachProcessOnceInTheServersOrder) {
  std::vector<CaptureSource> sources = {{0, false, false}, {5, false, false}};
  std::vector<CaptureStream> streams = {
      {5, false, "30"}, {0, false, "20"}, {0, false, "30"}, {5, true, "10"}, {0, false, "10"},
  };
  // Trace: 30 on source 5 counts first, then 20; the second 30 is a repeat; the corked 10 is
  // dropped; the last 10 on source 0 counts, giving 30, 20, 10.
  EXPECT_EQ(select_capture_clients(sources, streams), (std::vector<pid_t>{30, 20, 10}));
  // With no sources, no stream can match one, so nothing counts.
  EXPECT_TRUE(select_capture_clients({}, streams).empty());
}

}  // namespace
}  // namespace duvuzav::platform
