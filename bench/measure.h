// What the speech benchmarks share: the fixture folder, a child process measured from outside (wall
// time, CPU time, peak memory, its standard output), the word error rate of a transcript against a
// known text, and the numbers' summaries.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

extern char** environ;

namespace duvuzav::bench {

inline std::filesystem::path fixtures() {
  const char* dir = std::getenv("DUVUZAV_FIXTURES");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : "/var/cache/duvuzav/fixtures";
}

// The program's own executable, built beside the benchmarks; DUVUZAV_PROGRAM names another build of
// it (to compare before and after a change in one sitting).
inline std::filesystem::path duvuzav_executable() {
  if (const char* other = std::getenv("DUVUZAV_PROGRAM"); other != nullptr && *other != '\0') return other;
#ifdef DUVUZAV_EXECUTABLE
  return DUVUZAV_EXECUTABLE;
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "duvuzav";
#endif
}

struct Measured {
  bool ok = false;
  double wall = 0;     // seconds from start to exit
  double cpu = 0;      // user + system seconds of the process and its threads
  double peak_mb = 0;  // peak resident memory
  std::string out;     // what it wrote on stdout
};

// The OpenMP settings a benchmark gives the programs it compares: none, so that both run with the
// runtime's default, or the wait policy named on its command line, for both. Whatever the benchmark's
// own environment holds is taken out, so the comparison does not depend on the shell it ran from.
inline std::vector<std::string> wait_policy_changes(const char* policy) {
  if (policy != nullptr && *policy != '\0') return {std::string("OMP_WAIT_POLICY=") + policy, "GOMP_SPINCOUNT"};
  return {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"};
}

// Runs argv[0] with the arguments and the environment changed by `changes` ("NAME=value" sets,
// "NAME" removes); its stderr is dropped. The child's own resource usage comes from wait4, so
// earlier children do not count.
inline Measured run_measured(const std::vector<std::string>& argv, const std::vector<std::string>& changes = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view name = *entry;
    name = name.substr(0, name.find('='));
    bool changed = std::ranges::any_of(changes, [&](const std::string& change) {
      return change == name || change.starts_with(std::string(name) + "=");
    });
    if (!changed) environment.emplace_back(*entry);
  }
  for (const std::string& change : changes)
    if (change.find('=') != std::string::npos) environment.push_back(change);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto began = std::chrono::steady_clock::now();
  pid_t child = 0;
  int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Measured run;
  if (spawned != 0) {
    close(out[0]);
    return run;
  }
  char buffer[4096];
  for (;;) {
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got > 0) {
      run.out.append(buffer, size_t(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.peak_mb = double(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The words of a text for scoring: lower case, punctuation dropped (so "3.0" is "3 0" and
// "en.wikipedia.org" three words), then cut into words by ICU's dictionary word breaker, which also
// splits Thai, written without spaces between words.
inline std::vector<std::string> score_words(std::string_view text) {
  std::string plain;
  for (char32_t c : text::decode(text::to_lower(text))) {
    if (text::is_alphanumeric(c) || c == U'\'' || (c >= 0x0E00 && c <= 0x0E7F))
      text::append(plain, c);
    else
      plain += ' ';
  }
  std::vector<std::string> words;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaker(icu::BreakIterator::createWordInstance(icu::Locale("th"), status));
  if (U_FAILURE(status)) return words;
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(plain);
  breaker->setText(unicode);
  for (int32_t start = breaker->first(), end = breaker->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaker->next()) {
    if (breaker->getRuleStatus() == UBRK_WORD_NONE) continue;  // spaces
    std::string word;
    unicode.tempSubStringBetween(start, end).toUTF8String(word);
    if (!text::trim(word).empty()) words.push_back(std::move(word));
  }
  return words;
}

// Word error rate: word-level edit distance (substitutions, insertions, deletions) over the number
// of reference words.
inline double word_error_rate(std::string_view reference, std::string_view hypothesis) {
  std::vector<std::string> ref = score_words(reference), hyp = score_words(hypothesis);
  if (ref.empty()) return hyp.empty() ? 0.0 : 1.0;
  std::vector<size_t> row(hyp.size() + 1), next(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    next[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j)
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
    std::swap(row, next);
  }
  return double(row[hyp.size()]) / double(ref.size());
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median (min–max)" of the values.
inline std::string spread(const std::vector<double>& values, int decimals = 2) {
  if (values.empty()) return "-";
  auto [low, high] = std::ranges::minmax(values);
  return std::format("{:.{}f} ({:.{}f}-{:.{}f})", median(values), decimals, low, decimals, high, decimals);
}

}  // namespace duvuzav::bench
