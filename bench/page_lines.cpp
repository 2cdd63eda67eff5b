// What a live line costs the two windows' web processes as a meeting grows: the real pages in the
// program's own shell (WebKitGTK windows, both shown, the main window on the live meeting), with a
// stand-in native side that answers the pages' commands from the command contracts and a meeting kept
// in memory, and sends live lines as a recording does: partial texts to the live window (two a line
// unless told otherwise), then the line to both windows. Lines come in bursts with a pause after each
// that is longer than the main window's wait for quiet, so that each burst is drawn (it draws nothing
// while lines keep coming).
// Prints, every 100 lines, the CPU time per line and the memory of each web process (resident, and of it
// the process's own: "anon", not the pages of its libraries and fonts), then the CPU per line over lines
// 100-200 against the last 100 and the memory growth per line past line 200 (a least-squares slope over
// the samples). The windows' script engine reads its options from the environment (e.g. JSC_logGC=1 prints
// each collection). With --gc, the pages collect their garbage before each sample, which tells memory they
// hold from garbage not collected yet (the CPU figures then count the collections too). Not a test: run it
// by hand on an X display, e.g.
//
//   scripts/dev exec scripts/test-services build/bench/bench_page_lines [lines 3000] [burst 10] [pause ms 1000] [partials 2] [--gc]
//
// BENCH_PAGES=DIR: the files in DIR take the place of the pages' files of the same name (e.g. a live.js
// bundled from a changed page), to compare a change without building the program.
//
// With --find, a long find session instead: the main window shows a meeting of that many lines, stored
// before the pages start, and a find whose marks lie one line in thirty apart is stepped through from the
// first to the last (Enter, as a person presses it), a mark every 400 ms. Prints, every ten marks, the
// main window's memory and the rows laid out, then the memory growth per line of transcript passed (a
// least-squares slope) and the most rows laid out at once.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <map>
#include <optional>
#include <print>
#include <sstream>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "core/json.h"
#include "platform/webview.h"
#include "recording/live.h"

namespace duvuzav {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view MEETING_ID = "desktop-bench";
constexpr int64_t STARTED_AT = 1'765'700'000'000;
constexpr int SAMPLE_EVERY = 100;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The example answer of every command, as the pages' tests have them.
std::map<std::string, Json, std::less<>> contract_answers() {
  std::map<std::string, Json, std::less<>> answers;
  const auto folder = std::filesystem::path(DUVUZAV_BENCH_DIR) / ".." / "tests" / "contracts" / "commands";
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    if (file.path().extension() != ".json") continue;
    auto parsed = json::parse(read_file(file.path()));
    if (parsed && parsed->contains("result")) answers[file.path().stem().string()] = (*parsed)["result"];
  }
  return answers;
}

// Sentences of the Thai and English passages, taken in turn as the lines' texts.
std::vector<std::string> sentences() {
  std::vector<std::string> out;
  for (const char* name : {"th-passage.txt", "en-passage.txt"}) {
    std::string text = read_file(std::filesystem::path(DUVUZAV_BENCH_DIR) / "texts" / name);
    std::string current;
    auto flush = [&] {
      if (current.size() > 20) out.push_back(current);
      current.clear();
    };
    for (char c : text) {
      if (c == '\n') {
        flush();
        continue;
      }
      current += c;
      // Thai has no full stops: a line ends at a space once it is long enough; English at a stop.
      if ((c == ' ' && current.size() > 150) || c == '.') flush();
    }
    flush();
  }
  return out;
}

struct ProcessSample {
  long ticks = 0;  // user + system CPU
  long rss_kib = 0;
  long anon_kib = 0;  // of the resident memory, what the process wrote itself (no library or font file)
};

std::optional<ProcessSample> sample(int pid) {
  std::string stat = read_file(std::format("/proc/{}/stat", pid));
  std::string status = read_file(std::format("/proc/{}/status", pid));
  auto close = stat.rfind(')');
  if (close == std::string::npos || status.empty()) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> parts;
  for (std::string part; fields >> part;) parts.push_back(part);
  if (parts.size() < 13) return std::nullopt;
  ProcessSample out;
  out.ticks = std::stol(parts[11]) + std::stol(parts[12]);
  auto at = status.find("VmRSS:");
  if (at != std::string::npos) out.rss_kib = std::stol(status.substr(at + 6));
  at = status.find("RssAnon:");
  if (at != std::string::npos) out.anon_kib = std::stol(status.substr(at + 8));
  return out;
}

// This process's web processes, in the order they started: the main window's view is made first.
std::vector<int> web_processes() {
  std::vector<std::pair<unsigned long long, int>> found;
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string stat = read_file(std::format("/proc/{}/stat", pid));
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (!stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    if (parts.size() < 20 || std::stoi(parts[1]) != getpid()) continue;
    found.emplace_back(std::stoull(parts[19]), pid);
  }
  closedir(proc);
  std::sort(found.begin(), found.end());
  std::vector<int> pids;
  for (auto& [start, pid] : found) pids.push_back(pid);
  return pids;
}

// Runs the shell's loop for a while.
void pump_for(double seconds) {
  platform::pump_until([] { return false; }, seconds);
}

// A script's answer in a page, waited for on the loop.
std::optional<std::string> in_page(platform::Webview& shell, std::string_view window, std::string body) {
  std::optional<std::string> answer;
  bool done = false;
  shell.run_script(window, std::move(body), [&](platform::CommandAnswer reply) {
    answer = reply ? *reply : "error: " + reply.error();
    done = true;
  });
  platform::pump_until([&] { return done; }, 300);
  return answer;
}

// Makes both pages' engines collect their garbage: WebKitGTK has no call for it any more, so each page
// briefly holds large buffers, which count as memory its heap owns (though pages of them never written
// take none), past the size at which the heap's next collection is a full one; then the freed memory
// is given time to go back.
constexpr std::string_view CROWD_HEAP = R"(
  let held = [];
  for (let i = 0; i < 16; i++) held.push(new ArrayBuffer(32 << 20));
  held = null;
  return true;)";

bool collect_garbage(platform::Webview& shell) {
  for (int round = 0; round < 3; ++round) {
    for (const char* window : {"main", "live"})
      if (in_page(shell, window, std::string(CROWD_HEAP)) != "true") return false;
    pump_for(0.3);
  }
  pump_for(2);
  return true;
}

struct Row {
  int lines;
  double seconds;
  ProcessSample main, live;
};

// Least-squares slope of memory (KiB) against lines, over the rows from `from` lines on.
double slope(const std::vector<Row>& rows, int from, long ProcessSample::*field, bool main) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& row : rows) {
    if (row.lines < from) continue;
    double x = row.lines, y = static_cast<double>((main ? row.main : row.live).*field);
    n++, sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  return n < 2 ? 0 : (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The find word, one line in this many carries it.
constexpr std::string_view FIND_WORD = "ม้าลาย";
constexpr int FIND_EVERY = 30;
constexpr int FIND_SAMPLE_EVERY = 10;  // marks

// The find session of --find, on the main window showing the whole meeting.
int find_session(platform::Webview& shell, int main_pid, int total, bool gc) {
  const int marks = total / FIND_EVERY;
  const std::string type = std::format(
      "const input = document.querySelector('#main .tr-find-in'); input.focus(); input.value = '{}';"
      "input.dispatchEvent(new Event('input', {{ bubbles: true }})); return true;",
      FIND_WORD);
  const std::string enter =
      "const input = document.querySelector('#main .tr-find-in');"
      "input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); return true;";
  const std::string state =
      "return [document.querySelector('#main .tr-find-n').textContent,"
      " document.querySelectorAll('#main .tr-list .row:not([hidden] .row)').length];";
  std::println("find session over {} lines: {} marks, one line in {}; main window's web process {}", total, marks, FIND_EVERY, main_pid);
  if (gc) std::println("memory read after the pages collected their garbage");
  std::println("{:>6} {:>10} {:>10} {:>10} {:>8}", "mark", "line", "main MiB", "main anon", "laid out");
  std::vector<Row> rows;
  int most = 0;
  const auto start = Clock::now();
  auto take = [&](int mark) {
    if (gc && !collect_garbage(shell)) return false;
    auto main = sample(main_pid);
    auto answer = in_page(shell, "main", state);
    std::optional<Json> now;
    if (answer)
      if (auto parsed = json::parse(*answer)) now = *parsed;
    if (!main || !now || !now->is_array() || now->size() != 2) return false;
    const int laid = (*now)[1].get<int>();
    most = std::max(most, laid);
    // The lines passed: the mark's line.
    const int line = mark * FIND_EVERY - FIND_EVERY / 2;
    rows.push_back({line, std::chrono::duration<double>(Clock::now() - start).count(), *main, {}});
    std::println("{:>6} {:>10} {:>10.1f} {:>10.1f} {:>8}  ({})", mark, line, main->rss_kib / 1024.0, main->anon_kib / 1024.0, laid,
                 (*now)[0].get<std::string>());
    std::fflush(stdout);
    return true;
  };
  if (in_page(shell, "main", type) != "true") return 1;
  pump_for(1);
  if (!take(1)) return 1;
  for (int mark = 2; mark <= marks; ++mark) {
    if (in_page(shell, "main", enter) != "true") return 1;
    pump_for(0.4);
    if (mark % FIND_SAMPLE_EVERY == 0 && !take(mark)) return 1;
  }
  // From the second sample on: the first is taken before the find has laid out anything far.
  const Row& first = rows[rows.size() > 2 ? 1 : 0];
  std::println("main window's web process over the find session: memory {:.1f} MiB at line {}, {:.1f} MiB at line {}, "
               "{:.2f} KiB per line passed ({:.2f} of it the process's own); at most {} rows laid out",
               first.main.rss_kib / 1024.0, first.lines, rows.back().main.rss_kib / 1024.0, rows.back().lines,
               slope(rows, first.lines, &ProcessSample::rss_kib, true), slope(rows, first.lines, &ProcessSample::anon_kib, true), most);
  return 0;
}

int run(int argc, char** argv) {
  bool gc = false, find = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--gc") gc = true;
    else if (std::string_view(argv[i]) == "--find") find = true;
    else args.push_back(argv[i]);
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  const int total = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int burst = argc > 2 ? std::atoi(argv[2]) : 10;
  const double pause = (argc > 3 ? std::atoi(argv[3]) : 1000) / 1000.0;
  // A recording sends a partial text at each decode of the speech not yet final: a couple a line on a
  // busy machine, many more on a free one.
  const int partials = argc > 4 ? std::atoi(argv[4]) : 2;
  if (total < 2 * SAMPLE_EVERY || burst < 1 || SAMPLE_EVERY % burst != 0 || pause <= 0 || partials < 0) {
    std::println(stderr, "usage: bench_page_lines [lines >= 200] [burst, dividing 100] [pause ms] [partial texts a line] [--gc] [--find]");
    return 2;
  }
  if (!std::getenv("DISPLAY")) {
    std::println(stderr, "no X display: run it under scripts/test-services");
    return 2;
  }
  ::setenv("NO_AT_BRIDGE", "1", 1);
  const long ticks_per_second = sysconf(_SC_CLK_TCK);

  auto answers = contract_answers();
  const std::string me = answers["get_settings"].value("meLabel", "ฉัน");
  for (auto& model : answers["list_models"]) model["downloaded"] = true;
  Json meeting = {{"id", MEETING_ID}, {"title", "Zoom 14/12 09:00"},  {"platform", "zoom"},
                  {"startedAt", STARTED_AT}, {"status", "live"}, {"entries", Json::array()}};
  Json status = {{"state", "listening"}, {"message", "กำลังฟัง Zoom"}};
  answers["get_live"] = {{"recording",
                          {{"meetingId", MEETING_ID}, {"startedAt", STARTED_AT}, {"label", "Zoom"},
                           {"entries", Json::array()}, {"status", status}}},
                         {"prompt", nullptr}};
  answers["search_meetings"] = Json::object();
  std::map<std::string, int, std::less<>> calls;

  const std::vector<std::string> texts = sentences();
  const std::vector<std::string> speakers = {me, "คุณเมย์", "Anna"};
  uint64_t t = 0;
  int speaker = 0;
  // Line `line` (from 1) of the meeting, said after the one before it.
  auto make_line = [&](int line) {
    // A speaker talks for a few lines in a row, as in a meeting.
    if (line % 3 == 1 || line % 7 == 0) speaker = (speaker + 1) % static_cast<int>(speakers.size());
    std::string text = texts[static_cast<size_t>(line) % texts.size()];
    if (find && line % FIND_EVERY == FIND_EVERY / 2) text += std::format(" {}", FIND_WORD);
    t += 3000 + static_cast<uint64_t>(line % 5) * 700;
    return Json{{"id", std::format("{}-{}", session::radix36(t), line)}, {"speaker", speakers[static_cast<size_t>(speaker)]}, {"text", text}, {"t", t}};
  };
  if (find) {
    // A meeting that ended, shown whole; nothing records.
    meeting["status"] = "ended";
    for (int line = 1; line <= total; ++line) meeting["entries"].push_back(make_line(line));
    answers["get_live"] = {{"recording", nullptr}, {"prompt", nullptr}};
  }

  platform::Webview::Options options;
  options.assets = app::ui_assets();
  if (const char* folder = std::getenv("BENCH_PAGES"); folder && *folder) {
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      if (!file.is_regular_file()) continue;
      options.assets["/" + file.path().filename().string()] = read_file(file.path());
      std::println("page file {} from {}", file.path().filename().string(), folder);
    }
  }
  auto created = platform::Webview::create(std::move(options));
  if (!created) {
    std::println(stderr, "{}", created.error().full());
    return 1;
  }
  platform::WebviewPtr shell = *created;
  shell->set_command_handler([&](std::string_view, std::string_view name, const Json&, platform::CommandReply reply) {
    calls[std::string(name)]++;
    if (name == "get_meeting") {
      // A whole read once the lines flow is what the windows should not need: told when it happens.
      if (!find && !meeting["entries"].empty()) std::println("  get_meeting at line {}", meeting["entries"].size());
      reply(json::compact(meeting));
    } else if (name == "list_meetings") {
      Json listed = meeting;
      const Json& entries = meeting["entries"];
      listed.erase("entries");
      listed["listing"] = {{"lines", entries.size()}, {"lastT", entries.empty() ? Json(0) : entries.back()["t"]}};
      reply(json::compact(Json::array({listed})));
    } else if (auto known = answers.find(name); known != answers.end()) {
      reply(json::compact(known->second));
    } else {
      reply(std::string("null"));
    }
    return true;
  });
  shell->show_window("main");
  shell->show_window("live");

  // Both pages up: the main window on the live meeting, the live window recording.
  bool ready = platform::pump_until(
      [&] {
        auto main = in_page(*shell, "main",
                            find ? std::format("return document.querySelectorAll('#main .tr-list .row').length === {};", total)
                                 : std::string("return Boolean(document.querySelector('#main .m-head'));"));
        auto live = find ? std::optional<std::string>("true") : in_page(*shell, "live", "return document.body.classList.contains('recording');");
        if (main == "true" && live == "true") return true;
        pump_for(0.2);
        return false;
      },
      60);
  std::vector<int> pids = web_processes();
  if (!ready || pids.size() < 2) {
    std::println(stderr, "the pages did not come up ({} web processes)", pids.size());
    return 1;
  }
  const int main_pid = pids[0], live_pid = pids[1];
  pump_for(2);
  // What the windows cost with no line at all (the recording dot, the clock, the main window's
  // periodic refresh), for comparison.
  constexpr double IDLE_SECONDS = 10;
  auto idle_main = sample(main_pid), idle_live = sample(live_pid);
  pump_for(IDLE_SECONDS);
  auto idled_main = sample(main_pid), idled_live = sample(live_pid);
  if (!idle_main || !idle_live || !idled_main || !idled_live) return 1;
  auto idle_rate = [&](const ProcessSample& a, const ProcessSample& b) {
    return 1000.0 * static_cast<double>(b.ticks - a.ticks) / static_cast<double>(ticks_per_second) / IDLE_SECONDS;
  };

  if (find) return find_session(*shell, main_pid, total, gc);
  std::vector<Row> rows;
  auto take = [&](int lines, Clock::time_point start) {
    if (gc && !collect_garbage(*shell)) {
      std::println(stderr, "a page did not collect its garbage");
      return false;
    }
    auto main = sample(main_pid), live = sample(live_pid);
    if (!main || !live) return false;
    rows.push_back({lines, std::chrono::duration<double>(Clock::now() - start).count(), *main, *live});
    return true;
  };
  std::println("{} lines in bursts of {}, {} ms apart, with {:.0f} ms of quiet after each, {} partial texts a line; web processes main {} and live {}",
               total, burst, 40, pause * 1000, partials, main_pid, live_pid);
  if (gc) std::println("memory read after the pages collected their garbage");
  std::println("without lines: main {:.1f} ms CPU a second, live {:.1f} ms", idle_rate(*idle_main, *idled_main),
               idle_rate(*idle_live, *idled_live));
  std::println("{:>6} {:>14} {:>10} {:>14} {:>10} {:>10} {:>10}", "lines", "main ms/line", "main MiB", "live ms/line",
               "live MiB", "main anon", "live anon");
  const auto start = Clock::now();
  take(0, start);
  for (int line = 1; line <= total; ++line) {
    Json entry = make_line(line);
    const std::string who = entry["speaker"], text = entry["text"];
    for (int partial = 1; partial <= partials; ++partial) {
      size_t cut = text.size() * static_cast<size_t>(partial) / static_cast<size_t>(partials + 1);
      while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
      shell->emit_passing_text("live", "transcript-partial",
                               json::compact(Json{{"speaker", who}, {"text", text.substr(0, cut)}, {"t", t}}));
      pump_for(0.005);
    }
    meeting["entries"].push_back(entry);
    shell->emit_text({}, "transcript", json::compact(entry));
    pump_for(line % burst == 0 ? pause : 0.03);
    if (line % SAMPLE_EVERY == 0) {
      if (!take(line, start)) {
        std::println(stderr, "a web process ended");
        return 1;
      }
      const Row& now = rows.back();
      const Row& before = rows[rows.size() - 2];
      auto per_line = [&](const ProcessSample& a, const ProcessSample& b) {
        return 1000.0 * static_cast<double>(b.ticks - a.ticks) / static_cast<double>(ticks_per_second) / SAMPLE_EVERY;
      };
      std::println("{:>6} {:>14.2f} {:>10.1f} {:>14.2f} {:>10.1f} {:>10.1f} {:>10.1f}", line,
                   per_line(before.main, now.main), now.main.rss_kib / 1024.0,
                   per_line(before.live, now.live), now.live.rss_kib / 1024.0, now.main.anon_kib / 1024.0,
                   now.live.anon_kib / 1024.0);
      std::fflush(stdout);
    }
  }

  // The same quiet time again, with every line shown.
  pump_for(2);
  auto end_main = sample(main_pid), end_live = sample(live_pid);
  pump_for(IDLE_SECONDS);
  auto ended_main = sample(main_pid), ended_live = sample(live_pid);
  if (end_main && end_live && ended_main && ended_live)
    std::println("without lines, after {} lines: main {:.1f} ms CPU a second, live {:.1f} ms", total,
                 idle_rate(*end_main, *ended_main), idle_rate(*end_live, *ended_live));
  auto shown_main = in_page(*shell, "main", "return document.querySelectorAll('#main .tr-list .row').length;");
  auto shown_live = in_page(*shell, "live", "return document.querySelectorAll('#list .row:not(.draft)').length;");
  // Rows far from the view are out of the layout (in hidden blocks) and cost their elements only.
  auto laid_main = in_page(*shell, "main", "return document.querySelectorAll('#main .tr-list .row:not([hidden] .row)').length;");
  auto laid_live = in_page(*shell, "live", "return document.querySelectorAll('#list .row:not(.draft):not([hidden] .row)').length;");
  std::println("rows shown at the end: main {} ({} laid out), live {} ({} laid out); commands: get_meeting {}, list_meetings {}",
               shown_main.value_or("?"), laid_main.value_or("?"), shown_live.value_or("?"), laid_live.value_or("?"),
               calls["get_meeting"], calls["list_meetings"]);

  auto window_cost = [&](int from, bool main) {
    const Row *a = nullptr, *b = nullptr;
    for (const auto& row : rows) {
      if (row.lines == from) a = &row;
      if (row.lines == from + SAMPLE_EVERY) b = &row;
    }
    if (!a || !b) return 0.0;
    const auto& x = main ? a->main : a->live;
    const auto& y = main ? b->main : b->live;
    return 1000.0 * static_cast<double>(y.ticks - x.ticks) / static_cast<double>(ticks_per_second) / SAMPLE_EVERY;
  };
  const int last = (total / SAMPLE_EVERY) * SAMPLE_EVERY - SAMPLE_EVERY;
  for (bool main : {true, false}) {
    double early = window_cost(100, main), late = window_cost(last, main);
    const Row& first = *std::find_if(rows.begin(), rows.end(), [](const Row& row) { return row.lines == 200; });
    const Row& end = rows.back();
    std::println("{} window's web process: CPU per line {:.2f} ms over lines 100-200, {:.2f} ms over lines {}-{} ({:.2f}x); "
                 "memory {:.1f} MiB at line 200, {:.1f} MiB at line {}, {:.1f} KiB per line past line 200 "
                 "({:.1f} of it the process's own, the rest pages of files)",
                 main ? "main" : "live", early, late, last, last + SAMPLE_EVERY, early > 0 ? late / early : 0.0,
                 (main ? first.main : first.live).rss_kib / 1024.0, (main ? end.main : end.live).rss_kib / 1024.0,
                 end.lines, slope(rows, 200, &ProcessSample::rss_kib, main),
                 slope(rows, 200, &ProcessSample::anon_kib, main));
  }
  return 0;
}

}  // namespace
}  // namespace duvuzav

int main(int argc, char** argv) { return duvuzav::run(argc, argv); }
