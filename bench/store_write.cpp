// What one file write of the store costs now that its folder is synced after the rename, against the
// same steps without that sync (the temporary file written and flushed, then renamed): wall time per
// write of a mark (a hundred bytes) and of a meeting file (500 lines, about 60 KB), the two kinds
// taking turns write by write so that both see the same disk and the same load. Prints the median
// and the 90th percentile of each, and what the sync adds. The folder is a new one under $TMPDIR
// (or /tmp), or the one named on the command line: run it on the disk the data folder lives on.
//
//   bench_store_write [folder] [writes]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <string>
#include <vector>

#include "store/data_dir.h"
#include "support/fakes.h"

using namespace duvuzav;

namespace {

// The steps of a write before folders were synced.
bool write_unsynced(const std::filesystem::path& target, const std::string& bytes) {
  const auto temporary = store::temporary_path(target);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  ::fdatasync(fd) == 0 && ::rename(temporary.c_str(), target.c_str()) == 0;
  ::close(fd);
  return ok;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
  double median = 0;
  double p90 = 0;
};

Figures figures(std::vector<double> times) {
  std::ranges::sort(times);
  return {times[times.size() / 2], times[times.size() * 9 / 10]};
}

std::string meeting_text(size_t lines) {
  std::string text = "{\n  \"entries\": [\n";
  for (size_t n = 0; n < lines; ++n)
    text += std::format("    {{\"id\": \"{}\", \"speaker\": \"ฉัน\", \"t\": {}, \"text\": \"and this is what was said in "
                        "line {} of the meeting\"}}{}\n",
                        n, n * 3000, n, n + 1 < lines ? "," : "");
  return text + "  ]\n}";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<test::TempDir> own;
  std::filesystem::path folder;
  if (argc > 1) {
    folder = argv[1];
  } else {
    own.emplace();
    folder = own->path();
  }
  const size_t writes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
  const std::pair<const char*, std::string> kinds[] = {
      {"mark (100 B)", R"({"attempts": 0, "lines": "3f2a", "tailFrom": {"mic": 61000, "others": 52000}})"},
      {"meeting (500 lines)", meeting_text(500)},
  };
  std::printf("%-22s %22s %22s %12s\n", "", "without: median / p90", "with: median / p90", "added");
  for (const auto& [name, bytes] : kinds) {
    std::vector<double> without, with;
    const auto target = folder / "written.json";
    for (size_t i = 0; i < writes; ++i) {
      auto start = std::chrono::steady_clock::now();
      if (!write_unsynced(target, bytes)) return 1;
      without.push_back(ms_since(start));
      start = std::chrono::steady_clock::now();
      if (!store::write_atomic_text(target, bytes)) return 1;
      with.push_back(ms_since(start));
    }
    const Figures a = figures(without), b = figures(with);
    std::printf("%-22s %10.2f / %6.2f ms %10.2f / %6.2f ms %9.2f ms\n", name, a.median, a.p90, b.median, b.p90,
                b.median - a.median);
  }
  return 0;
}
