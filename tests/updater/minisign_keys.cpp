/*
 * Provides minisign key pairs and signatures for the update tests by running the minisign tool
 * quietly in a child process, and base64-encodes its key and signature files with libsodium. A
 * MinisignKeys keeps its files in dir_, and every signing call overwrites the same data and
 * data.minisig files there.
 */
#include "minisign_keys.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

#include <sodium.h>

#include "core/files.h"

extern char** environ;

namespace duvuzav::test {

// Spawns argv with a PATH search and all three standard streams on /dev/null. Returns the exit
// status, or -1 when spawning fails or the child does not exit normally.
int run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int code = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (code != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool minisign_available() {
  // Runs minisign -v once per process; the function static caches the result.
  static const bool available = run_quietly({"minisign", "-v"}) == 0;
  return available;
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignKeys::MinisignKeys() {
  // -W creates the secret key without a password, so signing needs no input.
  if (run_quietly({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()}) != 0)
    throw std::runtime_error("minisign -G failed");
}

// Encodes the whole public key file, comment line included, not just the key.
std::string MinisignKeys::public_key() const { return base64(files::read(dir_ / "key.pub").value()); }

std::string MinisignKeys::signature_text(std::string_view data, std::string_view trusted_comment, bool legacy) const {
  auto file = dir_ / "data";
  if (!files::write(file, data)) throw std::runtime_error("cannot write the data to sign");
  std::vector<std::string> argv = {"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(),
                                   "-x", (dir_ / "data.minisig").string(), "-t", std::string(trusted_comment)};
  // -l makes a legacy signature, which the install tests expect to be refused.
  if (legacy) argv.push_back("-l");
  if (run_quietly(argv) != 0) throw std::runtime_error("minisign -S failed");
  return files::read(dir_ / "data.minisig").value();
}

std::string MinisignKeys::signature(std::string_view data, bool legacy) const {
  return base64(signature_text(data, "test installer", legacy));
}

}  // namespace duvuzav::test
