// The data folder's lock: one holder at a time, other folders free, and a killed holder's lock
// released by the kernel.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/folder_lock.hpp"
#include "test_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using storage::FolderLock;
using testing_support::TempDir;

// A second open of the lock file conflicts with the first even within one process (flock
// locks belong to the open file), so one process can play both copies.
TEST(FolderLock, OneHolderPerFolderAndOtherFoldersAreFree) {
  TempDir one;
  TempDir two;
  auto first = FolderLock::take(one.path());
  ASSERT_TRUE(first && first->held()) << (first ? first->unlocked_reason() : "refused");
  auto second = FolderLock::take(one.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), FolderLock::Refusal::HeldElsewhere);
  auto other = FolderLock::take(two.path());
  ASSERT_TRUE(other && other->held());

  first->release();
  auto after = FolderLock::take(one.path());
  ASSERT_TRUE(after && after->held()) << "a released lock is free again";
  EXPECT_TRUE(fs::is_regular_file(one / storage::kLockFileName));
}

TEST(FolderLock, AKilledHoldersLockIsFreeAgain) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = FolderLock::take(dir.path());
    const char answer = lock && lock->held() ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(answer, 'y');
  EXPECT_FALSE(FolderLock::take(dir.path())) << "held by the other process";

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto lock = FolderLock::take(dir.path());
  ASSERT_TRUE(lock && lock->held());
}

// A descriptor of the lock never reaches a program this process starts (the web view's
// processes, a relaunched copy): such a program would keep the folder locked after the end.
TEST(FolderLock, IsNotInheritedByStartedPrograms) {
  TempDir dir;
  auto lock = FolderLock::take(dir.path());
  ASSERT_TRUE(lock && lock->held());
  pid_t sleeper = 0;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
  lock->release();
  auto again = FolderLock::take(dir.path());
  EXPECT_TRUE(again && again->held()) << "the started program still holds the lock";
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
}

}  // namespace
