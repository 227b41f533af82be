// The start of a new instance: the recorded path with the recorded arguments, no inherited
// descriptor beyond the standard three, a failed start as its text, and the test recorder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "shell/relaunch.hpp"
#include "storage/folder_lock.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// Waits (bounded) until `file` holds a complete line.
std::string wait_for_line(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = testing_support::read_text(file);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(Relaunch, StartsTheRecordedPathWithTheRecordedArguments) {
  testing_support::TempDir dir;
  const fs::path out = dir / "started.txt";
  // A descriptor this process holds open without close-on-exec must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const std::string script =
      "printf '%s|%s|' \"$0\" \"$1\" > \"$1.tmp\"; ls /proc/self/fd | sort -n | tr '\\n' ' ' "
      ">> \"$1.tmp\"; echo >> \"$1.tmp\"; mv \"$1.tmp\" \"$1\"";
  shell::record_launch({"/bin/sh", {"sh", "-c", script, "first arg", out.string()}});
  auto started = shell::start_recorded_launch();
  ::close(leaked);
  ASSERT_TRUE(started) << started.error();
  std::string line = wait_for_line(out);
  ASSERT_FALSE(line.empty()) << "the new instance did not start";
  // $0 is the first argument after the script, as sh -c defines it.
  EXPECT_TRUE(line.starts_with("first arg|" + out.string() + "|")) << line;
  // 0, 1, 2 and the descriptor ls itself opens to list the folder.
  EXPECT_EQ(line.substr(line.rfind('|') + 1), "0 1 2 3 \n") << line;
}

TEST(Relaunch, AFailedStartIsTheRejection) {
  shell::record_launch({"/nonexistent/coffernook", {"coffernook"}});
  auto started = shell::start_recorded_launch();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Failed to relaunch: No such file or directory");
}

// The old instance is still quitting when the new one starts: it gives the data folder's lock
// up first, so the new one can take it; a start that failed takes it back.
TEST(Relaunch, TheDataFolderIsHandedOnBeforeTheNewInstanceStarts) {
  testing_support::TempDir dir;
  const fs::path out = dir / "lock.txt";
  std::optional<storage::FolderLock> held;
  auto take = [&] {
    auto lock = storage::FolderLock::take(dir.path());
    if (lock) held = std::move(*lock);
  };
  take();
  ASSERT_TRUE(held && held->held());
  int gave_up = 0;
  int took_back = 0;
  shell::set_relaunch_hand_over(
      [&] {
        ++gave_up;
        held.reset();
      },
      [&] {
        ++took_back;
        take();
      });
  const std::string script =
      "if flock -n \"$0\" true; then r=free; else r=held; fi; echo $r > \"$1.tmp\"; "
      "mv \"$1.tmp\" \"$1\"";
  shell::record_launch(
      {"/bin/sh", {"sh", "-c", script, (dir / storage::kLockFileName).string(), out.string()}});
  ASSERT_TRUE(shell::start_recorded_launch());
  EXPECT_EQ(wait_for_line(out), "free\n");
  EXPECT_EQ(gave_up, 1);
  EXPECT_EQ(took_back, 0);

  take();
  shell::record_launch({"/nonexistent/coffernook", {"coffernook"}});
  ASSERT_FALSE(shell::start_recorded_launch());
  EXPECT_EQ(took_back, 1);
  ASSERT_TRUE(held && held->held()) << "the failed relaunch keeps the folder";
  EXPECT_FALSE(storage::FolderLock::take(dir.path()));
  shell::set_relaunch_hand_over(nullptr, nullptr);
}

TEST(Relaunch, TheTestRecorderWritesWhatWouldStart) {
  testing_support::TempDir dir;
  const fs::path record = dir / "relaunches.jsonl";
  shell::record_launch({"/opt/app/coffernook", {"./coffernook", "--automation"}});
  shell::testing::record_launches_to(record);
  ASSERT_TRUE(shell::start_recorded_launch());
  ASSERT_TRUE(shell::start_recorded_launch());
  auto text = testing_support::read_text(record);
  auto first = nlohmann::json::parse(text.substr(0, text.find('\n')));
  EXPECT_EQ(first, nlohmann::json({{"executable", "/opt/app/coffernook"},
                                   {"args", {"./coffernook", "--automation"}}}));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
