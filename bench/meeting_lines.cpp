// What a recording's native side spends per transcript line as the meeting grows: the recorder writing
// the meeting file (the generic patch with every line, as before, and the meeting writer, which keeps
// the file's text and adds only the new line's), and what the main window's refresh asks per line
// (list_meetings and get_meeting of the live meeting). Prints the time per line at 100, 500, 1,000
// and 2,000 lines, and the heap the lines hold (the live list, the writer's copy), per line.
#include <malloc.h>

#include <time.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <format>
#include <functional>
#include <vector>

#include "store/data_dir.h"
#include "store/listing.h"
#include "store/meeting_writer.h"
#include "store/meetings.h"
#include "support/fakes.h"

using namespace duvuzav;

namespace {

store::Entry line(size_t n) {
  return {std::format("{}-{}", n * 3000, n + 1), n % 2 ? "ฉัน" : "อีกฝ่าย",
          std::format("and this is what was said in line {} of the meeting, about the budget", n), n * 3000};
}

Json whole() {
  return {{"app", "Zoom"},      {"entries", Json::array()}, {"platform", "zoom"}, {"source", "desktop"},
          {"startedAt", 1700000000000}, {"status", "live"}, {"title", "Zoom 1/2 09:30"}, {"url", ""}};
}

// CPU time of this thread: the file writes' waits for the disk are not the program's work.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

constexpr size_t CHECKPOINTS[] = {100, 500, 1000, 2000};
constexpr size_t TIMED = 20;  // lines timed before each checkpoint

// Lines 0..1999; each line runs the recorder's step, then the window's refresh (list_meetings and
// get_meeting of the meeting), and prints the CPU time of each per line near each checkpoint.
void run(const char* name, const std::string& id,
         const std::function<void(const std::vector<store::Entry>&)>& recorder) {
  std::vector<store::Entry> lines;
  std::string rows[3] = {std::format("{:<36}", std::format("{}: recorder", name)),
                         std::format("{:<36}", "  window: list_meetings"),
                         std::format("{:<36}", "  window: get_meeting")};
  double spent[3] = {0, 0, 0};
  for (size_t n = 1; n <= 2000; ++n) {
    lines.push_back(line(n - 1));
    const bool timed = std::any_of(std::begin(CHECKPOINTS), std::end(CHECKPOINTS),
                                   [&](size_t at) { return n <= at && n + TIMED > at; });
    double start = cpu_ms();
    recorder(lines);
    double after_recorder = cpu_ms();
    if (!store::list_listings()) std::abort();
    double after_list = cpu_ms();
    if (!store::get_meeting_text(id)) std::abort();
    double after_get = cpu_ms();
    if (timed) {
      spent[0] += after_recorder - start;
      spent[1] += after_list - after_recorder;
      spent[2] += after_get - after_list;
    }
    if (std::find(std::begin(CHECKPOINTS), std::end(CHECKPOINTS), n) != std::end(CHECKPOINTS))
      for (int i = 0; i < 3; ++i) {
        rows[i] += std::format(" {:9.3f}", spent[i] / TIMED);
        spent[i] = 0;
      }
  }
  for (const auto& row : rows) std::printf("%s\n", row.c_str());
}

}  // namespace

int main() {
  test::TempDir folder;
  if (!store::init_with_dir(folder / "data")) return 1;
  std::printf("%-36s %9s %9s %9s %9s   (CPU ms per line, at lines)\n", "", "100", "500", "1000", "2000");

  if (!store::patch_meeting("generic", whole(), whole())) return 1;
  run("generic patch (before)", "generic", [](const std::vector<store::Entry>& lines) {
    Json entries = Json::array();
    for (const auto& entry : lines) entries.push_back(store::to_document_json(entry));
    if (!store::patch_meeting("generic", Json{{"entries", std::move(entries)}}, whole())) std::abort();
  });
  if (!store::delete_meeting("generic")) return 1;

  if (!store::patch_meeting("writer", whole(), whole())) return 1;
  store::MeetingWriter writer("writer", whole());
  run("meeting writer", "writer", [&](const std::vector<store::Entry>& lines) {
    if (!writer.append(lines.back())) std::abort();
  });
  if (!store::delete_meeting("writer")) return 1;

  // The heap that 2,000 lines hold: the live list and the writer's copies of them.
  if (!store::patch_meeting("held", whole(), whole())) return 1;
  malloc_trim(0);
  const size_t before = mallinfo2().uordblks;
  {
    std::vector<store::Entry> lines;
    store::MeetingWriter held("held", whole());
    for (size_t n = 0; n < 2000; ++n) {
      lines.push_back(line(n));
      if (!held.append(lines.back())) return 1;
    }
    const size_t after = mallinfo2().uordblks;
    std::printf("heap held by 2000 lines (list + writer): %.0f bytes per line (file %zu bytes)\n",
                static_cast<double>(after - before) / 2000.0,
                static_cast<size_t>(std::filesystem::file_size(store::meeting_path("held").value())));
  }
  return 0;
}
