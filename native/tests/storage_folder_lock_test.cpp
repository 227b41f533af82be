// The data folder's lock: one holder at a time, other folders free, and a killed holder's lock
// released by the kernel.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "storage/folder_lock.hpp"
#include "test_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using storage::FolderLock;
using testing_support::TempDir;
using Kind = FolderLock::Refusal::Kind;

// A second open of the lock file conflicts with the first even within one process (flock
// locks belong to the open file), so one process can play both copies.
TEST(FolderLock, OneHolderPerFolderAndOtherFoldersAreFree) {
  TempDir one;
  TempDir two;
  auto first = FolderLock::take(one.path());
  ASSERT_TRUE(first && first->held()) << (first ? first->unlocked_reason() : "refused");
  auto second = FolderLock::take(one.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, FolderLock::Refusal::Kind::HeldElsewhere);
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

// The lock runs unlocked only where nothing could write the folder anyway (read-only, no
// permission to create the lock file) or where the file system has no locks; every other
// failure refuses the start, naming what failed on which path, instead of running a copy that
// nothing keeps from writing beside another. Failures of the system come through the I/O
// seam: the open of the lock file is its first operation, the flock the next.
TEST(FolderLock, RunsUnlockedOnlyWhereNothingCanLockAndRefusesEveryOtherFailure) {
  enum class Outcome { Held, Unlocked, Failed };
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock_file)> prepare;
    Outcome outcome;
    std::string text;  // the unlocked reason or the refusal, "%" standing for the lock file
  };
  const auto fault = [](int n, int code) {
    return [n, code](const fs::path&) { storage::fault::fail_nth(n, code); };
  };
  const auto with_lock_file_then = [](int n, int code) {
    return [n, code](const fs::path& lock_file) {
      testing_support::write_text(lock_file, "");
      storage::fault::fail_nth(n, code);
    };
  };
  const Case cases[] = {
      {"a new lock file", [](const fs::path&) {}, Outcome::Held, ""},
      {"a folder at the name", [](const fs::path& p) { fs::create_directory(p); }, Outcome::Failed,
       "% is not a regular file"},
      {"a link to a regular file",
       [](const fs::path& p) {
         testing_support::write_text(p.parent_path() / "elsewhere", "");
         fs::create_symlink("elsewhere", p);
       },
       Outcome::Failed, "% is not a regular file"},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("missing", p); },
       Outcome::Failed, "% is not a regular file"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       Outcome::Failed, "% is not a regular file"},
      {"no space to create it", fault(1, ENOSPC), Outcome::Failed,
       "cannot open % (No space left on device)"},
      {"no descriptor left", fault(1, EMFILE), Outcome::Failed,
       "cannot open % (Too many open files)"},
      {"an I/O error", fault(1, EIO), Outcome::Failed, "cannot open % (Input/output error)"},
      {"flock fails otherwise", fault(2, EIO), Outcome::Failed,
       "cannot lock % (Input/output error)"},
      {"a file system without locks", fault(2, ENOLCK), Outcome::Unlocked, "No locks available"},
      {"flock not supported", fault(2, EOPNOTSUPP), Outcome::Unlocked, "Operation not supported"},
      {"a read-only folder without a lock file", fault(1, EROFS), Outcome::Unlocked,
       "Read-only file system"},
      {"no permission to create the lock file", fault(1, EACCES), Outcome::Unlocked,
       "Permission denied"},
      {"not permitted to create the lock file", fault(1, EPERM), Outcome::Unlocked,
       "Operation not permitted"},
      // An earlier run's lock file locks as well when it can only be read.
      {"a read-only folder with a lock file", with_lock_file_then(1, EROFS), Outcome::Held, ""},
      {"no write permission on the lock file", with_lock_file_then(1, EACCES), Outcome::Held, ""},
      {"a read-only folder with a FIFO at the name",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         storage::fault::fail_nth(1, EROFS);
       },
       Outcome::Failed, "% is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path lock_file = dir / storage::kLockFileName;
    c.prepare(lock_file);
    auto lock = FolderLock::take(dir.path());
    storage::fault::clear();
    std::string text = c.text;
    if (const auto at = text.find('%'); at != std::string::npos) {
      text.replace(at, 1, lock_file.string());
    }
    switch (c.outcome) {
      case Outcome::Held:
        ASSERT_TRUE(lock) << lock.error().what;
        EXPECT_TRUE(lock->held()) << lock->unlocked_reason();
        break;
      case Outcome::Unlocked:
        ASSERT_TRUE(lock) << lock.error().what;
        EXPECT_FALSE(lock->held());
        EXPECT_EQ(lock->unlocked_reason(), text);
        break;
      case Outcome::Failed:
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().kind, Kind::Failed);
        EXPECT_EQ(lock.error().what, text);
        break;
    }
  }
}

}  // namespace
