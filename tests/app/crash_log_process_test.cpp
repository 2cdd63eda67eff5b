// Where the real program writes its crash record when it cannot tell where its executable is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/crash.h"
#include "core/files.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

TEST(CrashLogPath, BesideTheExecutableOrNowhere) {
  EXPECT_EQ(crash::log_path_beside("/opt/duvuzav/duvuzav"), "/opt/duvuzav/crash.log");
  EXPECT_EQ(crash::log_path_beside("/duvuzav"), "/crash.log");
  EXPECT_EQ(crash::log_path_beside("/"), "");
  EXPECT_EQ(crash::log_path_beside(""), "");
  EXPECT_EQ(crash::log_path_beside("duvuzav"), "");  // the working folder is never the place
}

TEST(CrashLogPath, WithoutItsExecutablesFolderTheProgramWritesNoRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc from a child";
  // A copy of its own, so that a record beside it would be this test's.
  test::TempDir temp;
  std::filesystem::path built = DUVUZAV_EXECUTABLE;
  std::string folder = (built.parent_path() / "crash-test-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(folder.data()));
  auto program = std::filesystem::path(folder) / "duvuzav";
  std::filesystem::copy_file(built, program);
  auto output = temp / "stderr.txt";

  pid_t child = ::fork();
  if (child == 0) {
    // /proc hidden in a mount namespace of the child's own: /proc/self/exe cannot be read.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    bool private_root = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    bool private_proc = ::mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!private_root && !private_proc) ::_exit(77);
    if (::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self/exe", F_OK) == 0) ::_exit(78);
    if (::chdir(temp.path().c_str()) != 0) ::_exit(79);
    int err = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::unsetenv("DUVUZAV_DATA");
    // A usage error ends the program as a fatal failure: exit code 101 and a record, if it can.
    ::execl(program.c_str(), program.c_str(), "--transcribe", nullptr);
    ::_exit(80);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string logged = files::read(output).value_or("");
  bool beside = std::filesystem::exists(std::filesystem::path(folder) / "crash.log");
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 101) << logged;
  EXPECT_NE(logged.find("usage: --transcribe"), std::string::npos) << logged;
  EXPECT_FALSE(std::filesystem::exists(temp / "crash.log")) << "a record in the working folder";
  EXPECT_FALSE(beside);
}

}  // namespace
}  // namespace duvuzav
