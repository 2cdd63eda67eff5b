// The native half of the workspace list benchmark (bench/workspace_list.mjs): makes a data folder of
// hour-long meetings, or answers page commands through the real dispatcher, one per input line.
//
//   bench_list_answer DIR make COUNT   writes COUNT meetings of about 1,200 lines each into DIR
//   bench_list_answer DIR serve        reads "name<TAB>arguments JSON" lines, writes one line per call:
//                                      "ok<TAB>" and the answer text as it is (compact JSON holds no line
//                                      feed), or "error<TAB>" and the error as a JSON string; and the
//                                      call's native time in ms on stderr
#include <chrono>
#include <cstdio>
#include <format>
#include <iostream>
#include <string>

#include "app/dispatcher.h"
#include "store/data_dir.h"
#include "store/meetings.h"

using namespace duvuzav;

static int make(size_t count) {
  static const char* const says[] = {
      "ตอนนี้เรากำลังคุยเรื่องงบประมาณไตรมาสสามและแผนงานของทีม",
      "ผมคิดว่าเราควรเลื่อนการเปิดตัวออกไปอีกหนึ่งสัปดาห์",
      "ลูกค้าถามเรื่องราคาและกำหนดส่งของรอบถัดไป",
      "Let us check the budget numbers before Friday",
  };
  for (size_t m = 0; m < count; ++m) {
    Json entries = Json::array();
    for (int line = 0; line < 1200; ++line)
      entries.push_back({{"id", std::format("{}-{}", line * 3000, line + 1)},
                         {"speaker", line % 2 ? "ฉัน" : "ผู้เข้าประชุม"},
                         {"t", line * 3000},
                         {"text", says[(line + m) % 4]}});
    Json meeting = {{"id", std::format("desktop-{:06}", m)},
                    {"title", std::format("ประชุมทีม {}", m)},
                    {"platform", m % 2 ? "zoom" : "meet"},
                    {"startedAt", 1700000000000 + m * 3 * 3600000},
                    {"endedAt", 1700000000000 + m * 3 * 3600000 + 3600000},
                    {"status", "ended"},
                    {"entries", std::move(entries)},
                    {"tags", m % 7 ? Json::array() : Json::array({"ลูกค้า"})},
                    {"summary", "## สรุป\n- งบประมาณไตรมาสสาม"}};
    if (!store::save_meeting(meeting)) return 1;
  }
  return 0;
}

static int serve() {
  app::Shell shell{nullptr, std::make_shared<AppState>()};
  shell.runtime.task = [](std::function<void()> work) { work(); };
  shell.runtime.blocking = [](std::function<void()> work) { work(); };
  std::string line;
  while (std::getline(std::cin, line)) {
    auto tab = line.find('\t');
    std::string name = line.substr(0, tab);
    Json args = tab == std::string::npos ? Json::object() : Json::parse(line.substr(tab + 1));
    auto start = std::chrono::steady_clock::now();
    // The answer goes out as it is: escaping a long answer as a JSON string, and reading it back, would
    // add a cost the shell's bridge does not have.
    std::string reply;
    bool known = app::dispatch(shell, name, args, [&](app::Answer answer) {
      reply = answer ? "ok\t" + *answer : "error\t" + Json(answer.error()).dump();
    });
    if (!known) reply = "error\t" + Json("unknown command").dump();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cerr << std::format("[bench] {} {:.1f} ms\n", name, ms);
    std::cout << reply << '\n' << std::flush;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_list_answer DIR make COUNT | DIR serve\n");
    return 2;
  }
  if (!store::init_with_dir(argv[1])) return 1;
  std::string mode = argv[2];
  if (mode == "make" && argc == 4) return make(std::stoul(argv[3]));
  if (mode == "serve") return serve();
  return 2;
}
