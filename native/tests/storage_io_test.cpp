// The file seam: atomic whole-file writes under injected failures, reads, folder creation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "hang_guard.hpp"
#include "storage/file_io.hpp"

namespace fs = std::filesystem;
using storage::AtomicFile;
using storage::IoError;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "coffernook-io-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    storage::fault::clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

using Writer = std::function<std::expected<void, IoError>(const fs::path&, const std::string&)>;

std::expected<void, IoError> write_whole(const fs::path& target, const std::string& content) {
  return storage::write_file_atomic(target, bytes_of(content));
}

// Several write calls on one AtomicFile, as the encrypted writers do.
std::expected<void, IoError> write_in_pieces(const fs::path& target, const std::string& content) {
  auto file = AtomicFile::create(target);
  if (!file) return std::unexpected(file.error());
  const auto all = bytes_of(content);
  const std::size_t piece = all.size() / 3 + 1;
  for (std::size_t at = 0; at < all.size(); at += piece) {
    auto w = file->write(std::span(all).subspan(at, std::min(piece, all.size() - at)));
    if (!w) return w;
  }
  return file->commit();
}

// An export: a place the person chose, written through an unnamed file.
std::expected<void, IoError> write_export(const fs::path& target, const std::string& content) {
  return storage::write_file_atomic(target, bytes_of(content), storage::Access::Ordinary);
}

struct FaultCase {
  const char* name;
  Writer writer;
  int code;
  const char* text;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class AtomicWriteFaults : public TempDir, public ::testing::WithParamInterface<FaultCase> {};

// Every single operation of a write fails in turn. Before the rename the old file must survive
// byte for byte; the folder flush comes after it, so there the new content is complete. Never a
// torn file, never a temporary left behind, and the error is the injected one.
TEST_P(AtomicWriteFaults, EachStepFailingKeepsAWholeFile) {
  const FaultCase& c = GetParam();
  const fs::path target = dir_ / "vault.enc";
  const std::string old_content(1000, 'o');
  const std::string new_content(3000, 'n');

  ASSERT_TRUE(c.writer(target, old_content));
  storage::fault::clear();
  ASSERT_TRUE(c.writer(target, new_content));
  const int clean_ops = storage::fault::operations();
  ASSERT_GE(clean_ops, 7);  // open, write(s), fsync, close, folder open, rename, folder fsync

  bool succeeded = false;
  int k = 1;
  for (; k <= clean_ops + 1; ++k) {
    SCOPED_TRACE("failing operation " + std::to_string(k));
    storage::fault::clear();
    ASSERT_TRUE(c.writer(target, old_content));
    storage::fault::fail_nth(k, c.code);
    auto result = c.writer(target, new_content);
    const int ops = storage::fault::operations();
    storage::fault::clear();
    if (result) {
      EXPECT_LT(ops, k) << "a failed step was reported as success";
      succeeded = true;
      break;
    }
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message(), c.text);
    EXPECT_EQ(listing(dir_), std::set<std::string>{"vault.enc"});
    auto reread = storage::read_file(target);
    ASSERT_TRUE(reread);
    const std::string now(reread->begin(), reread->end());
    EXPECT_EQ(now, k < clean_ops ? old_content : new_content);
  }
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(k, clean_ops + 1);
  EXPECT_EQ(slurp(target), new_content);

  ASSERT_TRUE(c.writer(target, "after"));
  EXPECT_EQ(slurp(target), "after");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, AtomicWriteFaults,
    ::testing::Values(FaultCase{"WholeEio", write_whole, EIO, "Input/output error"},
                      FaultCase{"WholeEnospc", write_whole, ENOSPC, "No space left on device"},
                      FaultCase{"PiecesEio", write_in_pieces, EIO, "Input/output error"},
                      FaultCase{"PiecesEnospc", write_in_pieces, ENOSPC, "No space left on device"},
                      FaultCase{"ExportEio", write_export, EIO, "Input/output error"},
                      FaultCase{"ExportEnospc", write_export, ENOSPC, "No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

// An interrupted call is repeated, not reported: operation 1 is the open, 2 the first write.
TEST_F(TempDir, InterruptedOpenAndWriteAreRetried) {
  const fs::path target = dir_ / "f";
  for (int k : {1, 2}) {
    storage::fault::fail_nth(k, EINTR);
    ASSERT_TRUE(write_whole(target, "content " + std::to_string(k))) << k;
    EXPECT_EQ(slurp(target), "content " + std::to_string(k));
  }
}

// Each write has a temporary of its own: a stale one (an older version's fixed name, or
// another writer's) is neither reused nor touched; the start-up tidy removes leftovers.
TEST_F(TempDir, StaleTemporaryIsLeftAlone) {
  const fs::path target = dir_ / "vault.enc";
  spit(dir_ / ".vault.enc.tmp", std::string(10000, 'x'));
  ASSERT_TRUE(write_whole(target, "new"));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(listing(dir_), (std::set<std::string>{".vault.enc.tmp", "vault.enc"}));
  EXPECT_EQ(slurp(dir_ / ".vault.enc.tmp"), std::string(10000, 'x'));
}

// Two writers of one target at once (two processes once did this) never share a temporary:
// each commit puts one whole content in place, and nothing is left beside it.
TEST_F(TempDir, TwoWritersOfOneTargetHaveTemporariesOfTheirOwn) {
  const fs::path target = dir_ / "vault.enc";
  auto first = AtomicFile::create(target);
  auto second = AtomicFile::create(target);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->write(bytes_of(std::string(5000, 'a'))));
  ASSERT_TRUE(second->write(bytes_of("b")));
  ASSERT_TRUE(first->write(bytes_of(std::string(5000, 'a'))));
  ASSERT_TRUE(second->commit());
  EXPECT_EQ(slurp(target), "b");
  ASSERT_TRUE(first->commit());
  EXPECT_EQ(slurp(target), std::string(10000, 'a'));
  EXPECT_EQ(listing(dir_), std::set<std::string>{"vault.enc"});
}

// A link planted at a temporary name must not redirect the write to another file.
TEST_F(TempDir, LinkAtTemporaryNameIsNotFollowed) {
  const fs::path victim = dir_ / "victim";
  spit(victim, "keep");
  fs::create_symlink(victim, dir_ / ".f.tmp");
  ASSERT_TRUE(write_whole(dir_ / "f", "mine"));
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(slurp(dir_ / "f"), "mine");
  EXPECT_TRUE(fs::is_symlink(dir_ / ".f.tmp"));
}

// An export killed half-way must not leave a hidden plaintext copy in the person's folder,
// where nothing would ever remove it: the file has no name until it is whole.
TEST_F(TempDir, AnExportHasNoNameUntilItIsWhole) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over an existing file" : "a new file");
    const fs::path target = dir_ / "export.pdf";
    if (replacing) spit(target, "old");
    const std::set<std::string> before = listing(dir_);
    {
      auto file = AtomicFile::create(target, storage::Access::Ordinary);
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->write(bytes_of("secret half")));
      EXPECT_EQ(listing(dir_), before) << "a name while the export is written";
    }
    EXPECT_EQ(listing(dir_), before);
    ASSERT_TRUE(write_export(target, "whole"));
    EXPECT_EQ(slurp(target), "whole");
    EXPECT_EQ(listing(dir_), std::set<std::string>{"export.pdf"});
    fs::remove(target);
  }
}

// Where the folder refuses a new name (made here by failing the first operation, the unnamed
// file's open, as a folder without write permission does), a file the person may write is
// written in place: the same file, truncated to the new content, its mode kept. A link, a
// file with other names, a named pipe or a missing file keep the refusal and stay as they were;
// a failure of any other kind is answered as it is.
TEST_F(TempDir, AnExportWhoseFolderRefusesNewNamesWritesTheFileItselfOrNothing) {
  const std::string old_content = "an older and longer content";
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Case {
    const char* what;
    int refusal;
    std::function<void(const fs::path&)> place;
    int code;  // 0: written in place
  };
  const Case cases[] = {
      {"a file of one name", EACCES, [&](const fs::path& t) { spit(t, old_content); }, 0},
      {"a file of one name, EPERM", EPERM, [&](const fs::path& t) { spit(t, old_content); }, 0},
      {"a symbolic link", EACCES,
       [&](const fs::path& t) {
         spit(elsewhere, old_content);
         fs::create_symlink(elsewhere, t);
       },
       EACCES},
      {"a file with another name", EACCES,
       [&](const fs::path& t) {
         spit(elsewhere, old_content);
         fs::create_hard_link(elsewhere, t);
       },
       EACCES},
      {"a named pipe", EACCES, [&](const fs::path& t) { ::mkfifo(t.c_str(), 0600); }, EACCES},
      {"a folder", EPERM, [&](const fs::path& t) { fs::create_directory(t); }, EPERM},
      {"nothing", EACCES, [&](const fs::path&) {}, EACCES},
      {"a full disk", ENOSPC, [&](const fs::path& t) { spit(t, old_content); }, ENOSPC},
  };
  testing_support::HangGuard guard("an export over what is not a regular file");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir_ / "export.pdf";
    c.place(target);
    ::chmod(target.c_str(), 0640);  // where it is a file, its mode is kept
    struct stat before {};
    const bool existed = ::lstat(target.c_str(), &before) == 0;
    const std::set<std::string> names = listing(dir_);

    storage::fault::fail_nth(1, c.refusal);
    auto written = storage::write_chosen_file(target, bytes_of("new"));
    storage::fault::clear();

    EXPECT_EQ(listing(dir_), names);
    struct stat after {};
    EXPECT_EQ(::lstat(target.c_str(), &after) == 0, existed);
    if (c.code == 0) {
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_EQ(slurp(target), "new");
      EXPECT_EQ(after.st_ino, before.st_ino) << "not the same file";
      EXPECT_EQ(mode_of(target), 0640u);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().code, c.code);
      if (existed) {
        EXPECT_EQ(after.st_ino, before.st_ino);
      }
      if (fs::is_regular_file(fs::symlink_status(target))) {
        EXPECT_EQ(slurp(target), old_content);
      }
      if (fs::exists(elsewhere)) {
        EXPECT_EQ(slurp(elsewhere), old_content);
      }
    }
    fs::remove_all(target);
    fs::remove(elsewhere);
  }
}

TEST(TemporaryNames, AreKnownByTheirFormOnly) {
  const struct {
    const char* name;
    const char* target;
    bool is_temporary;
  } cases[] = {
      {".vault.enc.tmp", "vault.enc", true},
      {".vault.enc.0123456789ab.tmp", "vault.enc", true},
      {".vault.enc.0123456789AB.tmp", "vault.enc", false},
      {".vault.enc.0123456789a.tmp", "vault.enc", false},
      {".vault.enc.0123456789abc.tmp", "vault.enc", false},
      {".vault.enc.0123456789ab.tmp", "header.json", false},
      {"vault.enc.0123456789ab.tmp", "vault.enc", false},
      {".vault.enc.0123456789ab", "vault.enc", false},
      {"..tos_accepted.0123456789ab.tmp", ".tos_accepted", true},
      {".vault.enc", "vault.enc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storage::is_temporary_name_for(c.name, c.target), c.is_temporary) << c.name;
  }
}

TEST_F(TempDir, UncommittedFileIsRemovedAndTargetKept) {
  const fs::path target = dir_ / "f";
  spit(target, "old");
  {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("half")));
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(listing(dir_), std::set<std::string>{"f"});
}

TEST_F(TempDir, MovedFileCommitsOnceAndMovedFromRemovesNothing) {
  const fs::path target = dir_ / "f";
  auto file = AtomicFile::create(target);
  ASSERT_TRUE(file);
  AtomicFile moved(std::move(*file));
  {
    AtomicFile gone(std::move(moved));
    moved = std::move(gone);
  }
  ASSERT_TRUE(moved.write(bytes_of("moved")));
  ASSERT_TRUE(moved.commit());
  EXPECT_EQ(slurp(target), "moved");
  EXPECT_EQ(listing(dir_), std::set<std::string>{"f"});
}

TEST_F(TempDir, ObstaclesGiveTheSystemError) {
  spit(dir_ / "file", "x");
  fs::create_directory(dir_ / "folder");
  struct Case {
    fs::path target;
    int code;
    const char* text;
  } cases[] = {
      {dir_ / "file" / "f", ENOTDIR, "Not a directory"},
      {dir_ / "missing" / "f", ENOENT, "No such file or directory"},
      {dir_ / "folder", EISDIR, "Is a directory"},
  };
  for (const auto& c : cases) {
    auto result = write_whole(c.target, "x");
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error().code, c.code) << c.target;
    EXPECT_EQ(result.error().message(), c.text) << c.target;
  }
  EXPECT_EQ(listing(dir_), (std::set<std::string>{"file", "folder"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

class UmaskTest : public TempDir {
 protected:
  void TearDown() override {
    ::umask(saved_);
    TempDir::TearDown();
  }
  mode_t saved_ = ::umask(022);
};

// What the store creates is private whatever the umask (even one that takes the owner's own
// bits); what the person places elsewhere follows the umask as any program's files do.
TEST_F(UmaskTest, PrivateModesWhateverTheUmaskOrdinaryModesFollowIt) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{0277}}) {
    ::umask(mask);
    const std::string tag = std::to_string(mask);
    const fs::path priv = dir_ / ("p" + tag);
    ASSERT_TRUE(storage::create_dirs(priv / "inner"));
    EXPECT_EQ(mode_of(priv), 0700u) << mask;
    EXPECT_EQ(mode_of(priv / "inner"), 0700u) << mask;
    ASSERT_TRUE(write_whole(priv / "f", "x"));
    EXPECT_EQ(mode_of(priv / "f"), 0600u) << mask;
    // A temporary left by an older version with a loose mode is reused, not trusted.
    spit(priv / ".g.tmp", "stale");
    ::chmod((priv / ".g.tmp").c_str(), 0644);
    ASSERT_TRUE(write_whole(priv / "g", "y"));
    EXPECT_EQ(mode_of(priv / "g"), 0600u) << mask;

    if ((mask & 0700) != 0) continue;  // ordinary folders the owner could not write into
    const fs::path open = dir_ / ("o" + tag);
    ASSERT_TRUE(storage::create_dirs(open / "inner", storage::Access::Ordinary));
    EXPECT_EQ(mode_of(open), 0777 & ~mask);
    EXPECT_EQ(mode_of(open / "inner"), 0777 & ~mask);
    ASSERT_TRUE(storage::write_file_atomic(open / "f", bytes_of("x"), storage::Access::Ordinary));
    EXPECT_EQ(mode_of(open / "f"), 0666 & ~mask);
  }
}

TEST_F(TempDir, CreateDirsCases) {
  spit(dir_ / "file", "x");
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  struct Case {
    fs::path dir;
    int code;  // 0: success
    const char* text;
  } cases[] = {
      {dir_ / "a" / "b" / "c", 0, ""},
      {dir_ / "a" / "b" / "c", 0, ""},  // already there
      {dir_ / "d" / "e" / "", 0, ""},
      {dir_ / "real", 0, ""},
      {dir_ / "link", 0, ""},
      {dir_ / "link" / "sub", 0, ""},
      {dir_ / "file", EEXIST, "File exists"},
      {dir_ / "dangling", EEXIST, "File exists"},
      {dir_ / "file" / "sub", ENOTDIR, "Not a directory"},
      {dir_ / "file" / "sub" / "leaf", ENOTDIR, "Not a directory"},
  };
  for (const auto& c : cases) {
    auto result = storage::create_dirs(c.dir);
    if (c.code == 0) {
      EXPECT_TRUE(result) << c.dir << ": " << result.error().message();
      EXPECT_TRUE(fs::is_directory(c.dir)) << c.dir;
    } else {
      ASSERT_FALSE(result) << c.dir;
      EXPECT_EQ(result.error().code, c.code) << c.dir;
      EXPECT_EQ(result.error().message(), c.text) << c.dir;
    }
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "real" / "sub"));
}

TEST_F(TempDir, CreateDirsReportsAFailingMkdirAndRecovers) {
  const fs::path deep = dir_ / "x" / "y" / "z";
  for (int k = 1; k <= 6; ++k) {
    storage::fault::fail_nth(k, ENOSPC);
    auto result = storage::create_dirs(deep);
    const int ops = storage::fault::operations();
    storage::fault::clear();
    if (result) {
      EXPECT_LT(ops, k);
      break;
    }
    EXPECT_EQ(result.error().message(), "No space left on device");
    EXPECT_FALSE(fs::exists(deep));
  }
  EXPECT_TRUE(fs::is_directory(deep));
}

TEST_F(TempDir, ReadFileReturnsEveryByte) {
  std::string big(5 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 4096);
  for (const std::string& content : {std::string(), std::string("a\0b", 3), big}) {
    spit(dir_ / "r", content);
    auto got = storage::read_file(dir_ / "r");
    ASSERT_TRUE(got);
    EXPECT_TRUE(std::string(got->begin(), got->end()) == content) << content.size();
  }
  // No further than the size the file had at the open: a file that claims no size (as the
  // kernel's own files do) reads as empty, however much it would give.
  auto status = storage::read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->empty());
}

// A reader holds what the file was when it was opened: what is appended later, as by a writer
// that never stops, is not read, front to back or at an offset.
TEST_F(TempDir, FileReaderReadsNoFurtherThanTheSizeAtTheOpen) {
  spit(dir_ / "r", "0123456789");
  auto reader = storage::FileReader::open(dir_ / "r");
  ASSERT_TRUE(reader);
  {
    std::ofstream more(dir_ / "r", std::ios::binary | std::ios::app);
    more << std::string(5000, 'x');
  }
  std::vector<std::uint8_t> out(100);
  auto at = reader->read_at(4, out);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, 6u);
  EXPECT_EQ(reader->read_at(10, out).value_or(99), 0u);
  std::string front;
  for (;;) {
    auto n = reader->read(std::span(out).first(3));
    ASSERT_TRUE(n);
    if (*n == 0) break;
    front.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(front, "0123456789");
}

// What stands in place of a stored file may be a named pipe with no writer, a link to an
// endless device or a folder: each is answered at once, nothing of it is read, and a folder
// keeps its own text. The guard ends the run should a read hang.
TEST_F(TempDir, ReadsRefuseWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_directory(dir_ / "folder");
  const struct {
    const char* name;
    int code;
    const char* text;
  } cases[] = {
      {"pipe", IoError::kNotRegularFile, "Not a regular file"},
      {"zero", IoError::kNotRegularFile, "Not a regular file"},
      {"folder", EISDIR, "Is a directory"},
  };
  testing_support::HangGuard guard("a read of what is not a regular file");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto whole = storage::read_file(dir_ / c.name);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().code, c.code);
    EXPECT_EQ(whole.error().message(), c.text);
    auto reader = storage::FileReader::open(dir_ / c.name);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().code, c.code);
    EXPECT_EQ(reader.error().message(), c.text);
  }
  auto device = storage::read_file("/dev/null");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message(), "Not a regular file");
}

TEST_F(TempDir, ReadFileErrors) {
  spit(dir_ / "r", "data");
  fs::create_directory(dir_ / "d");

  auto missing = storage::read_file(dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");

  auto folder = storage::read_file(dir_ / "d");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory");

  storage::fault::fail_nth(2, EINTR);  // the first read call: repeated
  auto interrupted = storage::read_file(dir_ / "r");
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(std::string(interrupted->begin(), interrupted->end()), "data");

  storage::fault::fail_nth(2, EIO);
  auto failed = storage::read_file(dir_ / "r");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Input/output error");
}

TEST(IoErrorTest, MessageIsTheSystemText) {
  EXPECT_EQ(IoError{ENOSPC}.message(), "No space left on device");
  EXPECT_EQ(IoError{EACCES}.message(), "Permission denied");
  EXPECT_EQ(IoError{ENOTDIR}.message(), "Not a directory");
}

}  // namespace
