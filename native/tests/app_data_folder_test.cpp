// The terms marker and the data path, called by name as the page does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace {

using testing_support::CommandFixture;
using testing_support::read_text;

// Calls the terms marker and data path commands by name, then compares their JSON answers with
// what is on disk. The fixture tests share one data folder path, which they first fill with a
// link, a folder or a plain file where they need an obstacle. The last test builds its own state,
// because the folder name itself is its input.
class DataFolderCommands : public CommandFixture {};

TEST_F(DataFolderCommands, MarkerIsAbsentThenWrittenAsOneByte) {
  EXPECT_EQ(ok("check_tos_accepted"), "false");
  EXPECT_EQ(ok("accept_tos"), "null");  // creates the data folder first
  EXPECT_EQ(read_text(data_dir() / ".tos_accepted"), "1");
  EXPECT_EQ(ok("accept_tos"), "null");
  EXPECT_EQ(read_text(data_dir() / ".tos_accepted"), "1");
  EXPECT_EQ(ok("check_tos_accepted"), "true");
}

TEST_F(DataFolderCommands, AnyEntryCountsButADanglingLinkDoesNot) {
  std::filesystem::create_directories(data_dir());
  std::filesystem::create_symlink(data_dir() / "missing", data_dir() / ".tos_accepted");
  // The check follows the link, so a missing target counts as no marker.
  EXPECT_EQ(ok("check_tos_accepted"), "false");
  std::filesystem::remove(data_dir() / ".tos_accepted");
  std::filesystem::create_directory(data_dir() / ".tos_accepted");
  EXPECT_EQ(ok("check_tos_accepted"), "true");
  // A folder of that name cannot be replaced by the marker.
  EXPECT_EQ(error("accept_tos").rfind("IO error: ", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(data_dir() / ".tos_accepted"));
}

TEST_F(DataFolderCommands, FileInPlaceOfTheDataFolderFails) {
  testing_support::write_text(data_dir(), "not a folder");
  EXPECT_EQ(error("accept_tos").rfind("IO error: ", 0), 0u);
  // Nothing can exist below a plain file, so the check answers false instead of failing.
  EXPECT_EQ(ok("check_tos_accepted"), "false");
}

TEST_F(DataFolderCommands, DataPathIsTheDataFolderItself) {
  auto path = ok("get_data_path");
  // Only quotes are added, so this holds while the path has no character that JSON escapes.
  EXPECT_EQ(path, "\"" + data_dir().string() + "\"");
}

TEST(DataFolderPath, InvalidUtf8IsReplaced) {
  testing_support::TempDir dir;
  app::AppState state(storage::Storage(dir.path() / "d\xff\xfe" / "data"));
  app::Dispatcher d(state);
  app::register_commands(d);
  auto reply = testing_support::call(d, "get_data_path");
  ASSERT_TRUE(reply.ok);
  // Each bad byte gets its own U+FFFD (EF BF BD), so FF FE becomes two.
  EXPECT_NE(reply.payload.find("d\xEF\xBF\xBD\xEF\xBF\xBD/data"), std::string::npos) << reply.payload;
}

}  // namespace
