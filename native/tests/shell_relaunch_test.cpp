// The start of a new instance: the recorded path with the recorded arguments, no inherited
// descriptor beyond the standard three, a failed start as its text, and the test recorder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/relaunch.hpp"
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
