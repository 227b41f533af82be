// The import rules (text names, MIME types, tags) and the single, bulk and folder commands.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "app/vault_files.hpp"
#include "app/vault_tags.hpp"
#include "app_vault_fixture.hpp"
#include "storage/file_io.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::write_text;
using vault_testing::Json;
using vault_testing::this_year;

// Checks importing at two levels: the rule functions for names, types, checksums, tags and folder
// walks are called directly, and the import commands run through the dispatcher on real temporary
// files. Name and content decide whether a file becomes a note or an encrypted attachment,
// automatic tags are merged in unless switched off, and the vault is saved. Imports need unlock()
// first, while listing a folder works without it. Settings and documents carry over between the
// steps of a test. The byte views made here borrow their text, which must outlive the call that
// uses them.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ImportRules, TextNamesByExtensionOrWholeName) {
  // Both the extension and the whole name can match, in any case: "notes.Makefile" passes by its
  // extension and "Makefile" by its name. Of several extensions only the last counts, and
  // ".gitignore" has none, because its dot begins the name.
  const std::pair<const char*, bool> cases[] = {
      {"notes.TXT", true},  {"a/b/readme.md", true},  {"Makefile", true},   {"README", true},
      {"LICENSE", true},    {"notes.Makefile", true}, {"x.tar.json", true}, {".gitignore", false},
      {"photo.png", false}, {"noext", false},         {"dir/", false},      {"", false},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(app::is_text_file_extension(path), text) << path;
  // U+212A KELVIN SIGN lower-cases to "k", so "a.\u212AT" has the text extension "kt".
  EXPECT_TRUE(app::is_text_file_extension("a.\xE2\x84\xAAT"));
  // The byte 0xFF never occurs in UTF-8. Such an extension matches nothing, and must not make the
  // call fail.
  EXPECT_FALSE(app::is_text_file_extension("a.\xff"));
}

TEST(ImportRules, NamesAndExtensions) {
  using Opt = std::optional<std::string_view>;
  // An empty extension and no extension are different answers: "foo." has an empty one,
  // ".gitignore" has none. A trailing slash is ignored, so "dir/sub/" gives "sub", while "/" and a
  // final ".." give no name at all.
  const std::tuple<const char*, Opt, Opt> cases[] = {
      {"a/b/c.txt", "c.txt", "txt"},
      {"a.tar.gz", "a.tar.gz", "gz"},
      {"foo.", "foo.", ""},
      {".gitignore", ".gitignore", std::nullopt},
      {"dir/sub/", "sub", std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"a/..", std::nullopt, std::nullopt},
  };
  for (const auto& [path, name, ext] : cases) {
    EXPECT_EQ(app::last_component(path), name) << path;
    // The extension is asked of the expected name, not of the one returned, so a wrong
    // last_component does not blur this second check. Paths without a name have nothing to ask
    // about.
    if (name) {
      EXPECT_EQ(app::file_extension(*name), ext) << path;
    }
  }
}

TEST(ImportRules, TextContentNeedsUtf8AndNoZeroByteInTheFirst8192) {
  // Empty input is text of length zero. It must differ from the empty optional, which means "not
  // text".
  EXPECT_EQ(app::try_read_as_text({}), std::optional<std::string>(""));
  EXPECT_EQ(app::try_read_as_text(bytes_of("h\xc3\xa9")), std::optional<std::string>("h\xc3\xa9"));
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
  EXPECT_FALSE(app::try_read_as_text(bytes_of("\xc3\x28")));
  EXPECT_FALSE(app::try_read_as_text(bytes_of("\xed\xa0\x80")));  // a surrogate
  std::string early(100, 'a');
  early[50] = '\0';
  // The view takes its length from the std::string, so the bytes after the zero are passed on as
  // well.
  EXPECT_FALSE(app::try_read_as_text(bytes_of(early)));
  std::string late(9000, 'a');
  // Index 8192 is the first byte outside the searched range 0 to 8191, so this zero is accepted
  // and all 9000 bytes come back. The same byte at index 8191, the last one inside, is refused
  // below.
  late[8192] = '\0';
  auto text = app::try_read_as_text(bytes_of(late));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 9000u);
  late[8191] = '\0';
  EXPECT_FALSE(app::try_read_as_text(bytes_of(late)));
}

TEST(ImportRules, MimeTypeByExtensionCaseInsensitiveWithFallback) {
  // Only the last extension is used, so "x.tar.gz" is gzip. A name with no extension, an empty
  // one, an unknown one or one that is not UTF-8 gets the general binary type instead of an error.
  const std::pair<const char*, const char*> cases[] = {
      {"a.png", "image/png"},
      {"A.PNG", "image/png"},
      {"doc.pdf", "application/pdf"},
      {"x.tar.gz", "application/gzip"},
      {"x.rar", "application/x-rar-compressed"},
      {".gitignore", "application/octet-stream"},
      {"foo.", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"a.unknownext", "application/octet-stream"},
      {"a.\xff", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(app::mime_type_for_name(name), mime) << name;
}

TEST(ImportRules, ChecksumIsLowerCaseSha256) {
  // No input still gives a full digest of 64 hex digits, so an empty file has a checksum like any
  // other.
  EXPECT_EQ(app::compute_checksum({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(app::compute_checksum(bytes_of("hello\n")),
            "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03");
}

TEST(AutoTags, KindTagsAndYear) {
  const std::string year = this_year();
  using Tags = std::vector<std::string>;
  // The flag for text wins over the MIME type: "image/png" stored as text is a "note". The type is
  // compared with its case, so "Application/PDF" falls through to "file", though the lower-case
  // form counts as a document. Without a type only the year is left.
  const std::tuple<std::optional<std::string_view>, bool, Tags> cases[] = {
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       false,
       {"document", year}},
      {"Application/PDF", false, {"file", year}},
      {std::nullopt, false, {year}},
      {"image/png", true, {"note", year}},
      {"image/png", false, {"image", year}},
      {"video/mp4", false, {"video", year}},
      {"audio/ogg", false, {"audio", year}},
      {"text/csv", false, {"text", year}},
      {"application/vnd.oasis.opendocument.text", false, {"document", year}},
      {"application/x-7z-compressed", false, {"archive", year}},
      {"application/octet-stream", false, {"file", year}},
  };
  for (const auto& [mime, is_text, want] : cases) {
    EXPECT_EQ(app::generate_auto_tags(mime, is_text), want) << mime.value_or("none");
  }
  // The merge is a union in byte order: "a" is in both lists and appears once, and the capital "C"
  // goes first.
  EXPECT_EQ(app::merge_tags({"b", "a"}, {"a", "C"}), (Tags{"C", "a", "b"}));
  EXPECT_EQ(app::merge_tags(app::generate_auto_tags(std::nullopt, true), {"work"}),
            (Tags{year, "note", "work"}));
  EXPECT_EQ(app::merge_tags({}, {}), Tags{});
}

TEST(FolderListing, DepthFirstWithHiddenFilesAndLoopsEnd) {
  testing_support::TempDir dir;
  fs::create_directories(dir / "sub" / "deeper");
  write_text(dir / "a.txt", "a");
  write_text(dir / ".hidden", "h");
  write_text(dir / "sub" / "b.txt", "b");
  write_text(dir / "sub" / "deeper" / "c.txt", "c");
  // Points back to the top folder; a walk that followed it without remembering where it had been
  // would not end.
  fs::create_directory_symlink(dir.path(), dir / "sub" / "loop");
  // The target is never created. Neither this link nor the pipe below is a regular file, so both
  // must be absent from the result.
  fs::create_symlink(dir / "missing", dir / "broken");
  ::mkfifo((dir / "pipe").c_str(), 0600);

  auto listed = app::collect_files_from_dir(dir.path());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  const auto& files = *listed;
  std::vector<std::string> want = {(dir / "a.txt").string(), (dir / ".hidden").string(),
                                   (dir / "sub" / "b.txt").string(),
                                   (dir / "sub" / "deeper" / "c.txt").string()};
  // Sets ignore the order in which the file system lists entries, but they also hide repeats; the
  // size check after this catches those.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            std::set<std::string>(want.begin(), want.end()));
  EXPECT_EQ(files.size(), want.size()) << "the loop is not entered again";
  // A sub-folder's files stand together where the sub-folder was met.
  auto b = std::find(files.begin(), files.end(), (dir / "sub" / "b.txt").string());
  auto c = std::find(files.begin(), files.end(), (dir / "sub" / "deeper" / "c.txt").string());
  // Either of the two may come first, but no file from the top folder may stand between them.
  EXPECT_LE(std::abs(std::distance(b, c)), 1);
}

class ImportTest : public vault_testing::VaultFixture {};

TEST_F(ImportTest, ImportsWhileLockedReadNothing) {
  // The path does not exist, so an import that touched the file first would answer a read error
  // here, and the bulk import below would skip it and succeed.
  EXPECT_EQ(error("add_file_attachment", R"({"title":"t","filePath":"/nonexistent","tags":[]})"),
            "Vault is locked");
  EXPECT_EQ(error("add_file_attachments_bulk", R"({"filePaths":["/nonexistent"]})"),
            "Vault is locked");
}

TEST_F(ImportTest, TextFileBecomesANoteWithMergedTags) {
  unlock();
  write_text(base() / "notes.TXT", "line\n");
  Json doc = add_file(base() / "notes.TXT", "My title", R"(["Trip","Trip"])");
  EXPECT_EQ(doc["title"], "My title");
  EXPECT_EQ(doc["document_type"].dump(), R"({"type":"TextNote","content":"line\n"})");
  // The repeated "Trip" is merged into one, and its capital T sorts before the small n of "note".
  EXPECT_EQ(doc["tags"], Json::array({this_year(), "Trip", "note"}));

  set_auto_tagging(false);
  doc = add_file(base() / "notes.TXT", "", R"(["Trip","Trip"])");
  // An empty title is kept and not replaced by the file name.
  EXPECT_EQ(doc["title"], "");
  EXPECT_EQ(doc["tags"], Json::array({"Trip", "Trip"}));
}

TEST_F(ImportTest, EmptyAndLateZeroTextFilesAreNotes) {
  unlock();
  write_text(base() / "empty.md", "");
  Json empty = add_file(base() / "empty.md");
  EXPECT_EQ(empty["document_type"].dump(), R"({"type":"TextNote","content":""})");
  std::string late(9000, 'a');
  late[8192] = '\0';
  write_text(base() / "late.txt", late);
  Json note = add_file(base() / "late.txt");
  // The zero byte has to survive the JSON reply as an escape. Comparing std::string values covers
  // the whole length, not just the part before the zero.
  EXPECT_EQ(note["document_type"]["content"].get<std::string>(), late);
  EXPECT_EQ(ok_json("get_document",
                    "{\"id\":" + q(note["id"].get<std::string>()) + "}")["document_type"]["content"]
                .get<std::string>(),
            late);
}

TEST_F(ImportTest, OtherFilesBecomeEncryptedAttachments) {
  unlock();
  const std::string content = "%PDF-1.4\x00\x01 binary";
  write_text(base() / "report.pdf", std::string(content.data(), 16));
  Json doc = add_file(base() / "report.pdf", "Report", R"(["x"])");
  const Json& type = doc["document_type"];
  EXPECT_EQ(type["type"], "FileAttachment");
  EXPECT_EQ(type["original_filename"], "report.pdf");
  EXPECT_EQ(type["mime_type"], "application/pdf");
  EXPECT_EQ(type["file_size"], 16);
  EXPECT_EQ(type["checksum"],
            app::compute_checksum(bytes_of(std::string_view(content.data(), 16))));
  EXPECT_EQ(doc["tags"], Json::array({this_year(), "document", "x"}));
  std::string stored = read_text(attachment_file(doc["id"].get<std::string>()));
  // The envelope adds 28 bytes to the content, so 16 bytes are stored as 44.
  EXPECT_EQ(stored.size(), 16u + 28u);
  EXPECT_EQ(stored.find("%PDF"), std::string::npos) << "stored encrypted";

  // Text names with content that is not clean text are attachments too.
  write_text(base() / "data.json", std::string("{\"a\":\x00}", 7));
  // The name alone would make this a note; the zero byte near the start turns it into an
  // attachment.
  EXPECT_EQ(add_file(base() / "data.json")["document_type"]["type"], "FileAttachment");
  write_text(base() / "bad.txt", "\xff\xfe");
  Json bad = add_file(base() / "bad.txt");
  EXPECT_EQ(bad["document_type"]["mime_type"], "text/plain");
  // The MIME type still follows the name, hence the tag "text". The tag "note" is given only to
  // content that was really stored as a note.
  EXPECT_EQ(bad["tags"], Json::array({this_year(), "text"}));
  write_text(base() / ".gitignore", "build/\n");
  Json hidden = add_file(base() / ".gitignore");
  EXPECT_EQ(hidden["document_type"]["mime_type"], "application/octet-stream");
  // The content is plain text, but the name is not a text name, so it is stored as an attachment
  // with the general type.
  EXPECT_EQ(hidden["tags"], Json::array({this_year(), "file"}));
}

TEST_F(ImportTest, SingleImportReadFailuresAreReportedAndChangeNothing) {
  unlock();
  std::string text =
      error("add_file_attachment",
            "{\"title\":\"t\",\"filePath\":" + q((base() / "missing").string()) + ",\"tags\":[]}");
  EXPECT_EQ(text, "Failed to read file: No such file or directory");
  // A named pipe would block a plain read forever.
  ASSERT_EQ(::mkfifo((base() / "pipe").c_str(), 0600), 0);
  text = error("add_file_attachment",
               "{\"title\":\"t\",\"filePath\":" + q((base() / "pipe").string()) + ",\"tags\":[]}");
  // Only the prefix is pinned for the pipe. What matters most is that the call returns at all.
  EXPECT_EQ(text.rfind("Failed to read file: ", 0), 0u);
  text = error("add_file_attachment",
               "{\"title\":\"t\",\"filePath\":" + q(base().string()) + ",\"tags\":[]}");
  EXPECT_EQ(text, "Failed to read file: Is a directory");
  // None of the three failed reads may have left a document behind.
  EXPECT_EQ(ok("list_documents"), "[]");
}

TEST_F(ImportTest, BulkSkipsWhatIsNotAFileAndSavesOnce) {
  unlock();
  write_text(base() / "a.md", "# a");
  write_text(base() / "b.png", "\x89PNG");
  fs::create_directory(base() / "folder");
  // The folder and the missing path are skipped without an error, whereas the single import
  // reports both. The remaining files are answered in the order they were given.
  Json docs = ok_json("add_file_attachments_bulk",
                      "{\"filePaths\":[" + q((base() / "folder").string()) + "," +
                          q((base() / "missing").string()) + "," + q((base() / "a.md").string()) +
                          "," + q((base() / "b.png").string()) + "]}");
  ASSERT_EQ(docs.size(), 2u);
  // This command takes no titles, so the file name serves as one.
  EXPECT_EQ(docs[0]["title"], "a.md");
  EXPECT_EQ(docs[0]["tags"], Json::array({this_year(), "note"}));
  EXPECT_EQ(docs[1]["title"], "b.png");
  EXPECT_EQ(docs[1]["document_type"]["original_filename"], "b.png");
  EXPECT_EQ(docs[1]["tags"], Json::array({this_year(), "image"}));

  set_auto_tagging(false);
  docs = ok_json("add_file_attachments_bulk",
                 "{\"filePaths\":[" + q((base() / "a.md").string()) + "]}");
  // It takes no tags either, so with automatic tags off the list is empty.
  EXPECT_EQ(docs[0]["tags"], Json::array());

  // Removed so that its return proves a save, as an empty import changes nothing else that could
  // be seen.
  fs::remove(vault_file());
  EXPECT_EQ(ok("add_file_attachments_bulk", R"({"filePaths":[]})"), "[]");
  EXPECT_TRUE(fs::exists(vault_file())) << "saved even for an empty list";
}

// The error answer leaves nothing behind that a retry would make a second time.
TEST_F(ImportTest, BulkStopsAtAFailedAttachmentWriteAndTakesEarlierDocumentsBack) {
  unlock();
  write_text(base() / "a.md", "a");
  write_text(base() / "b.bin", "\x01");
  fs::create_directories(data_dir() / "vault");
  // The note "a.md" needs no attachment file and is made first; "b.bin" then cannot be written.
  // That leaves exactly one earlier document to take back.
  write_text(data_dir() / "vault" / "attachments", "a file where the folder belongs");
  const std::string args = "{\"filePaths\":[" + q((base() / "a.md").string()) + "," +
                           q((base() / "b.bin").string()) + "]}";
  std::string text = error("add_file_attachments_bulk", args);
  EXPECT_EQ(text.rfind("IO error: ", 0), 0u) << text;
  EXPECT_EQ(ok_json("list_documents"), Json::array());
  fs::remove(data_dir() / "vault" / "attachments");
  // The same call again: had "a.md" stayed after the error, the list would now hold three
  // documents instead of two.
  ok("add_file_attachments_bulk", args);
  Json list = ok_json("list_documents");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["title"], "a.md");
  EXPECT_EQ(list[1]["title"], "b.bin");
}

TEST_F(ImportTest, FolderListingAnswersPathsAsText) {
  fs::create_directories(base() / "f" / "sub");
  write_text(base() / "f" / "a.txt", "a");
  // A file name may hold this byte on Linux, although it is not valid UTF-8.
  write_text(base() / "f" / "sub" / "b\xff.txt", "b");
  Json files =
      ok_json("get_files_from_folder", "{\"folderPath\":" + q((base() / "f").string()) + "}");
  ASSERT_EQ(files.size(), 2u);
  std::set<std::string> got(files.begin(), files.end());
  EXPECT_TRUE(got.count((base() / "f" / "a.txt").string()));
  // JSON text must be valid UTF-8, so the bad byte comes back as U+FFFD (EF BF BD). The answered
  // path therefore no longer equals the name on disk.
  EXPECT_TRUE(got.count((base() / "f" / "sub").string() + "/b\xef\xbf\xbd.txt"));
  // A picked path that is a plain file, or that does not exist, answers an empty list and not an
  // error.
  EXPECT_EQ(
      ok("get_files_from_folder", "{\"folderPath\":" + q((base() / "f" / "a.txt").string()) + "}"),
      "[]");
  EXPECT_EQ(ok("get_files_from_folder", R"({"folderPath":"/nonexistent/x"})"), "[]");
}

// Added as a folder (its listing, then the several-file import of that list), a batch lands in
// the byte order of its names, whatever order the file system lists them in.
TEST_F(ImportTest, AFolderIsListedAndImportedInByteOrderOfItsNames) {
  unlock();
  const fs::path folder = base() / "batch";
  for (const auto& name : vault_testing::kNamesAsCreated) {
    fs::create_directories((folder / name).parent_path());
    write_text(folder / name, name);
  }
  Json listed = ok_json("get_files_from_folder", "{\"folderPath\":" + q(folder.string()) + "}");
  std::vector<std::string> want_paths;
  std::vector<std::string> want_titles;
  for (const auto& name : vault_testing::kNamesInByteOrder) {
    want_paths.push_back((folder / name).string());
    // Titles are bare file names: "m/10.txt" becomes "10.txt" but keeps the place of its folder,
    // after "doc2.txt" and before "z.bin".
    want_titles.push_back(fs::path(name).filename().string());
  }
  EXPECT_EQ(listed.get<std::vector<std::string>>(), want_paths);
  // The listing is passed on unchanged, so the order of the documents depends on both commands:
  // the first must sort and the second must keep the order.
  ok("add_file_attachments_bulk", "{\"filePaths\":" + listed.dump() + "}");
  std::vector<std::string> titles;
  for (const auto& doc : ok_json("list_documents")) titles.push_back(doc["title"]);
  EXPECT_EQ(titles, want_titles);
}

// A folder of links, each level holding two links to the next: 2^20 paths lead to the last
// level, and the last links back to the top. Every file is listed once.
TEST_F(ImportTest, FolderListingEntersEachFolderOnceHoweverManyLinksLeadToIt) {
  const fs::path top = base() / "picked";
  constexpr int kLevels = 20;
  for (int i = 0; i <= kLevels; ++i) {
    const fs::path level = top / ("n" + std::to_string(i));
    fs::create_directories(level);
    write_text(level / ("f" + std::to_string(i) + ".txt"), "x");
    if (i < kLevels) {
      // The target is made only in the next round; a link may be created before the folder it
      // points to exists.
      fs::create_directory_symlink(top / ("n" + std::to_string(i + 1)), level / "a");
      fs::create_directory_symlink(top / ("n" + std::to_string(i + 1)), level / "b");
    }
  }
  fs::create_directory_symlink(top, top / ("n" + std::to_string(kLevels)) / "loop");
  fs::create_directory_symlink(top, top / "self");
  Json files = ok_json("get_files_from_folder", "{\"folderPath\":" + q(top.string()) + "}");
  std::map<std::string, int> names;
  // Counted by file name, because the same file reached through different links would appear under
  // different paths. The names f0.txt to f20.txt are unique, so a count above one means a folder
  // was entered twice.
  for (const auto& f : files) ++names[fs::path(f.get<std::string>()).filename().string()];
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kLevels + 1));
  for (const auto& [name, times] : names) EXPECT_EQ(times, 1) << name;
}

TEST_F(ImportTest, FolderListingPastItsDepthBoundAnswersAnError) {
  // Built from the same constants as the bounds, so changing a limit does not break this text.
  const std::string too_large = "Folder too large to import: more than " +
                                std::to_string(app::kMaxFolderEntries) + " files or " +
                                std::to_string(app::kMaxFolderLevels) + " levels";
  struct Case {
    int folders;  // nested folders below the picked one, a file in the deepest
    bool listed;
  };
  // The picked folder is itself a level: kMaxFolderLevels - 1 folders below it just reach the
  // bound, and one more passes it.
  for (const Case c : {Case{app::kMaxFolderLevels - 1, true}, Case{app::kMaxFolderLevels, false}}) {
    SCOPED_TRACE(c.folders);
    const fs::path top = base() / ("deep" + std::to_string(c.folders));
    fs::path deepest = top;
    for (int i = 0; i < c.folders; ++i) deepest /= "d";
    fs::create_directories(deepest);
    write_text(deepest / "f.txt", "x");
    const std::string args = "{\"folderPath\":" + q(top.string()) + "}";
    if (c.listed) {
      EXPECT_EQ(ok_json("get_files_from_folder", args),
                Json::array({(deepest / "f.txt").string()}));
    } else {
      // Past the bound the whole call fails; it does not answer a shortened list that could pass
      // for complete.
      EXPECT_EQ(error("get_files_from_folder", args), too_large);
    }
  }
}

// A command that creates documents and answers an error leaves none of them behind, whichever
// file operation failed, so that the retry makes each exactly once; and every attachment the
// vault on disk names keeps its file.
TEST_F(ImportTest, AFailedCreateAtAnyFileOperationThenARetryMakesExactlyOne) {
  write_text(base() / "a.pdf", "%PDF-1.4 a");
  write_text(base() / "b.md", "# b");
  // The titles are those expected once the command has gone through, on the first try or on the
  // retry.
  struct Case {
    const char* command;
    std::string args;
    std::set<std::string> titles;
  };
  const Case cases[] = {
      {"create_text_note", R"({"title":"n","content":"c","tags":[]})", {"n"}},
      {"add_file_attachment",
       "{\"title\":\"a\",\"filePath\":" + q((base() / "a.pdf").string()) + ",\"tags\":[]}",
       {"a"}},
      {"add_file_attachments_bulk",
       "{\"filePaths\":[" + q((base() / "a.pdf").string()) + "," + q((base() / "b.md").string()) +
           "]}",
       {"a.pdf", "b.md"}},
  };
  // Collects titles into a set and reports one that is already there, which is how a document made
  // twice by the retry shows up.
  const auto titles = [](const std::vector<models::Document>& docs) {
    std::set<std::string> out;
    for (const auto& d : docs) EXPECT_TRUE(out.insert(d.title).second) << d.title << " twice";
    return out;
  };
  for (const auto& c : cases) {
    // Ends at the first n that the command no longer reaches, not at the first success. A command
    // may get past a failed operation and still answer ok, and the operations after it need their
    // turn too.
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 100) << c.command << " never succeeded";
      SCOPED_TRACE(std::string(c.command) + ", failed operation " + std::to_string(n));
      fs::remove_all(data_dir());
      unlock();
      // The sealed bytes before the command; comparing them later tells whether a failed save
      // replaced the file all the same.
      const std::string vault_before = read_text(vault_file());
      storage::fault::fail_nth(n, EIO);
      auto reply = call(c.command, c.args);
      const bool failed_one = storage::fault::operations() >= n;
      storage::fault::clear();
      if (!reply.ok) {
        EXPECT_EQ(ok_json("list_documents"), Json::array());
        // Taken back from a vault file left as it was, nothing is unsaved: a lock locks.
        if (read_text(vault_file()) == vault_before) {
          EXPECT_FALSE(state_.vault_unsaved());
        }
        // Repeated only after an error. After a success the documents already exist, and a second
        // call would rightly make them twice.
        ok(c.command, c.args);
      }
      // The same expectation holds for memory and then for disk, so neither a leftover from the
      // failed try nor an unsaved document can go unnoticed.
      EXPECT_EQ(titles(state_.lock_vault().value()->documents), c.titles);
      EXPECT_EQ(titles(vault_on_disk().documents), c.titles);
      // Catches a clean-up that deletes an attachment file still named by the vault on disk.
      expect_named_attachments_readable();
      if (!failed_one) break;
    }
  }
}

}  // namespace
