// No core file: the limit is 0, the process is not dumpable, and a program it starts inherits
// the limit (the web view's processes).
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shell/core_dumps.hpp"

namespace {

TEST(CoreDumps, AreTurnedOffForTheProcessAndWhatItStarts) {
  // In a child, so that the test process keeps its own settings.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit generous{RLIM_INFINITY, RLIM_INFINITY};
    (void)::setrlimit(RLIMIT_CORE, &generous);
    if (!shell::forbid_core_dumps()) std::_Exit(10);
    rlimit now{};
    if (::getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 0 || now.rlim_max != 0) {
      std::_Exit(11);
    }
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) std::_Exit(12);
    // A started program may not raise its limit again.
    if (std::system("ulimit -c 0 && ! ulimit -c 1 2>/dev/null") != 0) std::_Exit(13);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
