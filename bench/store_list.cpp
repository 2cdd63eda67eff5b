// The meeting list over 100 and 1,000 meetings whose transcripts are one hour long (about 1,200 lines
// each): store::list_meeting_texts (every document whole, the generic reader) and store::list_listings
// (what the list_meetings command answers: the documents without their lines, the fast reader). The
// main window asks every 10 s. Prints the time per call, first (cold) and then with the files unchanged.
#include <chrono>
#include <cstdio>
#include <format>

#include "store/data_dir.h"
#include "store/listing.h"
#include "store/meetings.h"
#include "support/fakes.h"

using namespace duvuzav;

static void make_meetings(size_t count) {
  for (size_t m = 0; m < count; ++m) {
    Json entries = Json::array();
    for (int line = 0; line < 1200; ++line)
      entries.push_back({{"id", std::format("{}-{}", line * 3000, line + 1)},
                         {"speaker", line % 2 ? "ฉัน" : "ผู้เข้าประชุม"},
                         {"t", line * 3000},
                         {"text", "ตอนนี้เรากำลังคุยเรื่องงบประมาณไตรมาสสามและแผนงานของทีม"}});
    Json meeting = {{"id", std::format("desktop-{:06}", m)},     {"title", "Zoom 1/2 09:30"},
                    {"startedAt", 1700000000000 + m * 3600000}, {"status", "ended"},
                    {"entries", std::move(entries)},            {"summary", "## สรุป\n- งบประมาณ"}};
    if (!store::save_meeting(meeting)) std::abort();
  }
}

int main() {
  test::TempDir folder;
  if (!store::init_with_dir(folder / "data")) return 1;
  size_t made = 0;
  for (size_t count : {100, 1000}) {
    make_meetings(count);  // rewrites the first ones, adds the rest
    made = count;
    // Both read files just written (in the system's file cache); "first" is the first call in the process.
    for (int round = 0; round < 4; ++round) {
      auto start = std::chrono::steady_clock::now();
      auto list = store::list_listings();
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!list || list->size() != made) return 1;
      std::printf("list_listings,      %4zu one-hour meetings, %s call: %9.2f ms\n", count,
                  round == 0 ? "first " : "repeat", ms);
    }
    for (int round = 0; round < 4; ++round) {
      auto start = std::chrono::steady_clock::now();
      auto list = store::list_meeting_texts();
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!list || list->size() != made) return 1;
      std::printf("list_meeting_texts, %4zu one-hour meetings, %s call: %9.2f ms\n", count,
                  round == 0 ? "first " : "repeat", ms);
    }
  }
  return 0;
}
