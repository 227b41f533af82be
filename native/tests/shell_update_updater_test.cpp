// The updater against a fake HTTPS feed: what a check finds, and a download-and-install that
// replaces the executable only with a verified package, keeps the old one as `.previous`,
// reports progress that sums exactly, and never touches the data or inbox folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "app_vault_fixture.hpp"
#include "shell/update/manifest.hpp"
#include "shell/update/minisign.hpp"
#include "shell/update/progress.hpp"
#include "shell/update/staged_file.hpp"
#include "shell/update/updater.hpp"
#include "update_feed.hpp"

namespace {

namespace fs = std::filesystem;
using shell::update::ProgressReport;
using testing_support::read_text;

// Runs the updater end to end: a local feed publishes a signed package, check reads its manifest,
// and download_and_install swaps the executable in a scratch app folder. UpdaterTest puts data and
// inbox folders beside that executable and takes a snapshot of them, so that a test can compare
// names and bytes afterwards. check_and_install joins the two calls and collects the progress
// reports. The rules for manifests, the timing of progress and the removal of staged files are
// tested without a feed. gzip packs a body in one deflate call, for packages that must be unpacked
// before they are installed.
std::string gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the largest size the packed data can have, so a single Z_FINISH call has
  // room to reach the end of the stream.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class UpdaterTest : public testing::Test {
 protected:
  UpdaterTest() : key_(dir_.path(), "release") {
    fs::create_directories(app_dir() / "data" / "vault");
    fs::create_directories(app_dir() / "inbox");
    fs::create_directories(dir_ / "work");
    testing_support::write_text(exe(), old_exe_);
    // Set outright, so that the mode compared after an install does not depend on the umask of the
    // test run.
    fs::permissions(exe(), fs::perms(0755));
    testing_support::write_text(app_dir() / "data" / "header.json", R"({"version":1})");
    testing_support::write_text(app_dir() / "data" / "vault" / "vault.enc", "sealed");
    testing_support::write_text(app_dir() / "inbox" / "note.txt", "to import");
    // Taken last, once the files above exist; later comparisons are made against this state.
    data_before_ = snapshot({"data", "inbox"});
  }

  fs::path app_dir() const { return dir_ / "app"; }
  fs::path exe() const { return app_dir() / "coffernook"; }
  fs::path previous() const { return app_dir() / "coffernook.previous"; }

  shell::update::UpdaterSettings settings() const {
    return testing_support::updater_settings(feed_, key_, exe());
  }

  // Every file under the given folders of the app folder, with its bytes.
  std::map<std::string, std::string> snapshot(std::initializer_list<const char*> folders) const {
    std::map<std::string, std::string> out;
    for (const char* f : folders) {
      for (const auto& e : fs::recursive_directory_iterator(app_dir() / f)) {
        // Keys are relative, such as "data/vault/vault.enc". Folders get an entry of their own, so
        // an empty folder that appears or goes is noticed too.
        out[fs::relative(e.path(), app_dir()).string()] =
            e.is_regular_file() ? read_text(e.path()) : "<dir>";
      }
    }
    return out;
  }
  std::set<std::string> app_entries() const {
    std::set<std::string> out;
    // Names that start with a dot are listed as well, so a temporary file left beside the
    // executable shows up.
    for (const auto& e : fs::directory_iterator(app_dir())) out.insert(e.path().filename());
    return out;
  }

  struct Outcome {
    std::expected<void, std::string> result;
    std::vector<ProgressReport> reports;
  };
  Outcome check_and_install(const shell::update::UpdaterSettings& s) {
    shell::update::Updater updater(s);
    auto offer = updater.check();
    EXPECT_TRUE(offer) << offer.error();
    // A feed with nothing newer is no failed check, so it passes the expectation above and comes
    // back as the error "no offer" with no reports.
    if (!offer || !*offer) return {std::unexpected(std::string("no offer")), {}};
    Outcome out{{}, {}};
    out.result = updater.download_and_install(
        **offer, [&](const ProgressReport& r) { out.reports.push_back(r); });
    return out;
  }
  Outcome check_and_install() { return check_and_install(settings()); }

  void expect_untouched(const std::string& why) {
    EXPECT_EQ(read_text(exe()), old_exe_) << why;
    // The exact set also rules out coffernook.previous: a refused install must not leave a backup
    // behind.
    EXPECT_EQ(app_entries(), (std::set<std::string>{"coffernook", "data", "inbox"})) << why;
    EXPECT_EQ(snapshot({"data", "inbox"}), data_before_) << why;
  }

  // Declared first, so it is set up before the feed is built and lasts until the feed is gone.
  testing_support::TrustTheFeed trust_;
  testing_support::TempDir dir_;
  testing_support::MinisignKeyPair key_;
  testing_support::FakeFeed feed_;
  const std::string old_exe_ = testing_support::fake_executable("1.17.11", 150'000);
  // The size asked for lies above the 1 MiB cap (1'048'576 bytes) that a later test sets, so this
  // package serves there as the one that is too large.
  const std::string new_exe_ = testing_support::fake_executable("1.18.0", 1'200'000);
  std::map<std::string, std::string> data_before_;
};

TEST_F(UpdaterTest, ACheckFindsOnlyAStrictlyNewerRelease) {
  feed_.publish("1.18.0", new_exe_, key_, dir_ / "work");
  shell::update::Updater updater(settings());
  auto offer = updater.check();
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "1.18.0");
  EXPECT_EQ((*offer)->notes, "Fixes and speed");
  EXPECT_EQ((*offer)->pub_date, "2025-05-01T12:00:00Z");
  EXPECT_EQ((*offer)->url, feed_.origin() + "/packages/coffernook-1.18.0");

  // None of these is above 1.17.11: build metadata after "+" does not count, a pre-release ranks
  // below its release, and 1.9.99 is lower because 9 and 17 are compared as numbers, not as text.
  for (const char* same_or_older : {"1.17.11", "1.17.11+rebuilt", "1.17.11-rc.1", "1.9.99"}) {
    // The manifest has no packages at all and is still accepted, because they are looked at only
    // for a newer version.
    feed_.serve("/updates/latest.json", R"({"version":")" + std::string(same_or_older) + R"("})");
    auto none = updater.check();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << same_or_older;
  }
  // A 204 answer has no body to parse; it means that there is no update and is not an error.
  feed_.on("/updates/latest.json", [](const auto&, auto& res) { res.status = 204; });
  auto nothing = updater.check();
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(*nothing);
}

TEST_F(UpdaterTest, AFailedCheckSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(shell::update::UpdaterSettings&)> setup;
    std::string error_prefix;
  };
  testing_support::FakeFeed plain(false);
  // Offers a version that would count as newer, so a check that did follow the redirect would find
  // an update instead of failing.
  plain.serve("/updates/latest.json", R"({"version":"2.0.0"})");
  const std::string plain_url = plain.manifest_url();
  const Case cases[] = {
      {"not found", [](auto&) {}, "The update feed answered 404 Not Found"},
      {"not JSON", [&](auto&) { feed_.serve("/updates/latest.json", "<html>"); },
       "The update feed sent an invalid manifest: expected value at line 1 column 1"},
      {"too large",
       [&](auto& s) {
         s.limits.max_manifest_bytes = 1024;
         // Spaces before "{}" are valid JSON, so only the size of the 4098 bytes can be the reason
         // for the refusal.
         feed_.serve("/updates/latest.json", std::string(4096, ' ') + "{}");
       },
       "The update manifest is larger than 1024 bytes"},
      {"a plain http feed", [&](auto& s) { s.endpoint = plain_url; },
       "The address of the update feed is not an https URL"},
      {"a redirect to plain http",
       [&](auto&) {
         feed_.on("/updates/latest.json",
                  [&](const auto&, auto& res) { res.set_redirect(plain_url); });
       },
       "Cannot reach the update feed: "},
      {"nobody listening", [&](auto& s) { s.endpoint = "https://127.0.0.1:1/updates/latest.json"; },
       "Cannot reach the update feed: "},
  };
  for (const auto& c : cases) {
    auto s = settings();
    // Removes the handler of the case before; it must come ahead of setup, which may install a new
    // one. The "not found" case relies on this alone.
    feed_.on("/updates/latest.json", nullptr);
    c.setup(s);
    auto result = shell::update::Updater(s).check();
    ASSERT_FALSE(result) << c.name;
    // Only the start is compared, since the text after "Cannot reach the update feed: " comes from
    // the failed connection.
    EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << c.name << ": " << result.error();
  }
  // The plain feed was never asked: the redirect was refused before it was followed.
  EXPECT_TRUE(plain.paths().empty());
}

TEST(UpdateManifest, IsReadStrictlyAndJudgedByPrecedence) {
  const auto current = *shell::parse_semver("1.17.11");
  // Closes its own two objects but not the manifest's, so each case that uses it adds the last
  // brace. The short signature is accepted here: evaluating a manifest does not verify it.
  const std::string entry =
      R"("platforms":{"linux-x86_64":{"url":"https://example.org/p","signature":"c2ln"}})";
  struct Case {
    std::string manifest;
    std::optional<std::string> offered;  // the version offered, or none
    std::string error;                   // non-empty: the check fails with this text
  };
  const std::string invalid = "The update feed sent an invalid manifest: ";
  // The order of the judgement shows in the cases: 1.17.11 without "platforms" is simply no offer,
  // while 1.18.0 without it is an error. An unknown field is ignored, but a second "version" is
  // refused rather than one of the two being picked. The pre-release 1.17.12-alpha.1 is offered,
  // as it still ranks above 1.17.11.
  const Case cases[] = {
      {R"({"version":"1.18.0",)" + entry + "}", "1.18.0", ""},
      {R"({"version":"1.17.12-alpha.1",)" + entry + "}", "1.17.12-alpha.1", ""},
      {R"({"version":"2.0.0","future":[1,2],)" + entry + "}", "2.0.0", ""},
      {R"({"version":"1.17.11"})", std::nullopt, ""},
      {R"({"version":"1.17.11-rc.2"})", std::nullopt, ""},
      {R"({"version":"1.17.9"})", std::nullopt, ""},
      {R"({"version":"v1.18"})", std::nullopt, invalid + "expected major.minor.patch in \"v1.18\""},
      {R"({"notes":"x"})", std::nullopt, invalid + "no \"version\""},
      {R"({"version":1})", std::nullopt, invalid + "\"version\" is not text"},
      {R"({"version":"1.18.0","version":"1.0.0"})", std::nullopt, invalid + "\"version\" twice"},
      {R"([1])", std::nullopt, invalid + "not a JSON object"},
      {R"({"version":"1.18.0"})", std::nullopt, invalid + "no \"platforms\" object"},
      {R"({"version":"1.18.0","platforms":{"macos":{}}})", std::nullopt,
       invalid + "no package for linux-x86_64"},
      {R"({"version":"1.18.0","platforms":{"linux-x86_64":{"url":"https://example.org/p"}}})",
       std::nullopt, invalid + "the package needs a \"url\" and a \"signature\""},
      {R"({"version":"1.18.0","platforms":{"linux-x86_64":{"url":"http://example.org/p","signature":"c2ln"}}})",
       std::nullopt, invalid + "the package address is not an https URL"},
  };
  for (const auto& c : cases) {
    auto result = shell::update::evaluate_manifest(c.manifest, current);
    if (!c.error.empty()) {
      ASSERT_FALSE(result) << c.manifest;
      EXPECT_EQ(result.error(), c.error) << c.manifest;
      continue;
    }
    ASSERT_TRUE(result) << c.manifest << ": " << result.error();
    // Compares whether there is an offer before anything is read from it; with none expected, the
    // case ends here.
    ASSERT_EQ(result->has_value(), c.offered.has_value()) << c.manifest;
    if (c.offered) {
      EXPECT_EQ((*result)->version, *c.offered);
      EXPECT_EQ((*result)->notes, "");  // none given
      EXPECT_EQ((*result)->url, "https://example.org/p");
    }
  }
}

// One way of packing, signing and sending the package; name becomes the last part of the test's
// name.
struct InstallCase {
  const char* name;
  bool compressed;
  bool legacy;
  bool chunked;  // no announced length
};

class UpdaterInstall : public UpdaterTest, public testing::WithParamInterface<InstallCase> {};

TEST_P(UpdaterInstall, ReplacesTheExecutableWithTheVerifiedPackage) {
  const auto& c = GetParam();
  // The signature is made over the package as it is sent, so for a gzip package it covers the
  // packed bytes, while the installed file must equal the unpacked ones.
  const std::string package = c.compressed ? gzip(new_exe_) : new_exe_;
  feed_.publish("1.18.0", package, key_, dir_ / "work", std::nullopt, c.legacy);
  feed_.send_chunked(c.chunked);

  auto outcome = check_and_install();
  ASSERT_TRUE(outcome.result) << outcome.result.error();

  EXPECT_EQ(read_text(exe()), new_exe_);
  EXPECT_EQ(read_text(previous()), old_exe_);
  struct stat st {};
  ASSERT_EQ(::stat(exe().c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits in the comparison, so the new file must have exactly
  // the mode of the one it replaced.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Nothing else beside the executable: no temporary file left, the data as it was.
  EXPECT_EQ(app_entries(),
            (std::set<std::string>{"coffernook", "coffernook.previous", "data", "inbox"}));
  EXPECT_EQ(snapshot({"data", "inbox"}), data_before_);

  // One start report, chunk reports summing exactly to the bytes received, one finish.
  const auto& r = outcome.reports;
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r.front().kind, ProgressReport::Kind::Started);
  // A chunked answer announces no length, so the start report must leave it empty rather than give
  // 0.
  if (c.chunked) {
    EXPECT_FALSE(r.front().content_length);
  } else {
    EXPECT_EQ(r.front().content_length, package.size());
  }
  EXPECT_EQ(r.back().kind, ProgressReport::Kind::Finished);
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < r.size(); ++i) {
    ASSERT_EQ(r[i].kind, ProgressReport::Kind::Chunk) << i;
    EXPECT_GT(r[i].chunk_length, 0u);
    sum += r[i].chunk_length;
  }
  // Progress counts bytes received, not bytes installed: for the gzip forms the sum is the packed
  // size, which is also the announced length.
  EXPECT_EQ(sum, package.size());
}

INSTANTIATE_TEST_SUITE_P(Forms, UpdaterInstall,
                         testing::Values(InstallCase{"Prehashed", false, false, false},
                                         InstallCase{"PrehashedGzip", true, false, false},
                                         InstallCase{"LegacyGzip", true, true, false},
                                         InstallCase{"Chunked", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, NothingButAVerifiedExecutableIsInstalled) {
  testing_support::MinisignKeyPair stranger(dir_.path(), "stranger");
  const std::string package_path = "/packages/coffernook-1.18.0";
  struct Case {
    const char* name;
    std::function<void(shell::update::UpdaterSettings&)> setup;
    std::string error;
    // False where the signature in the manifest is enough to refuse: a foreign key or another
    // release's comment is found before the package is asked for.
    bool package_requested;
  };
  const Case cases[] = {
      {"one byte changed on the way",
       [&](auto&) {
         feed_.publish("1.18.0", new_exe_, key_, dir_ / "work");
         std::string tampered = new_exe_;
         tampered[5000] ^= 1;
         // Replaces only the package; the manifest keeps the signature of the good one, so the
         // mismatch appears once the bytes are in.
         feed_.serve(package_path, tampered);
       },
       std::string(shell::update::kBadFileSignature), true},
      {"signed by another key",
       [&](auto&) { feed_.publish("1.18.0", new_exe_, stranger, dir_ / "work"); },
       std::string(shell::update::kOtherKey), false},
      {"an older release's signature under a newer number",
       [&](auto&) {
         feed_.publish("1.18.0", new_exe_, key_, dir_ / "work",
                       shell::update::expected_trusted_comment("1.16.0"));
       },
       std::string(shell::update::kOtherRelease), false},
      {"a signed file that is no executable",
       [&](auto&) { feed_.publish("1.18.0", gzip("#!/bin/sh\necho hi\n"), key_, dir_ / "work"); },
       std::string(shell::update::kNotAnExecutable), true},
      {"a package over the cap",
       [&](auto& s) {
         s.limits.max_package_bytes = 1u << 20;
         feed_.publish("1.18.0", new_exe_, key_, dir_ / "work");
       },
       "The update package is larger than 1 MiB", true},
      {"a package that unpacks over the cap",
       [&](auto& s) {
         s.limits.max_package_bytes = 1u << 20;
         // Two MiB of one repeated letter pack into a few kilobytes, so the download stays under
         // the cap and only the unpacking can pass it.
         feed_.publish(
             "1.18.0",
             gzip(testing_support::fake_executable("1.18.0", 1000) + std::string(2u << 20, 'x')),
             key_, dir_ / "work");
       },
       "The update package unpacks to more than 1 MiB", true},
      {"the package is missing",
       [&](auto&) {
         feed_.publish("1.18.0", new_exe_, key_, dir_ / "work");
         feed_.on(package_path, [](const auto&, auto& res) { res.status = 404; });
       },
       "The update server answered 404 Not Found", true},
      {"the download breaks off",
       [&](auto&) {
         feed_.publish("1.18.0", new_exe_, key_, dir_ / "work");
         feed_.on(package_path, [&](const auto&, auto& res) {
           // Announces the full size but sends 100'000 bytes; the second call has an offset above
           // 0 and ends the transfer, so the updater sees a body shorter than promised.
           res.set_content_provider(new_exe_.size(), "application/octet-stream",
                                    [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset > 0) return false;  // closes the connection
                                      return sink.write(new_exe_.data(), 100'000);
                                    });
         });
       },
       "The download of the update broke off before its end", true},
  };
  for (const auto& c : cases) {
    feed_.on(package_path, nullptr);
    auto s = settings();
    c.setup(s);
    // The feed's list of requests grows over the cases, so the search below starts at this mark
    // and sees only the requests of this case.
    const std::size_t requests_before = feed_.paths().size();
    auto outcome = check_and_install(s);
    ASSERT_FALSE(outcome.result) << c.name;
    EXPECT_EQ(outcome.result.error(), c.error) << c.name;
    expect_untouched(c.name);
    auto paths = feed_.paths();
    const bool requested = std::find(paths.begin() + static_cast<long>(requests_before),
                                     paths.end(), package_path) != paths.end();
    EXPECT_EQ(requested, c.package_requested) << c.name;
  }
}

TEST_F(UpdaterTest, AFolderThatCannotTakeTheUpdateFailsBeforeTheDownload) {
  feed_.publish("1.18.0", new_exe_, key_, dir_ / "work");
  fs::create_directories(dir_ / "locked");
  testing_support::write_text(dir_ / "locked" / "coffernook", old_exe_);
  // Others may pass through the folder but not list it, which an unprivileged user needs to reach
  // "locked" inside. That folder is then readable but takes no new files.
  fs::permissions(dir_.path(), fs::perms(0711));
  fs::permissions(dir_ / "locked", fs::perms(0555));
  const std::pair<fs::path, std::string> cases[] = {
      {dir_ / "gone" / "coffernook",
       "Cannot write to " + (dir_ / "gone").string() + ": No such file or directory"},
      {dir_ / "locked" / "coffernook",
       "Cannot write to " + (dir_ / "locked").string() + ": Permission denied"},
  };
  for (const auto& [exe_path, error] : cases) {
    auto s = settings();
    s.executable = exe_path;
    // Permission bits do not bind the superuser; the check runs as "nobody" then.
    vault_testing::Unprivileged as_user(dir_ / "locked");
    ASSERT_TRUE(as_user.effective());
    auto outcome = check_and_install(s);
    ASSERT_FALSE(outcome.result) << exe_path;
    EXPECT_EQ(outcome.result.error(), error);
    // Not even a start report: the folder is tried before the transfer begins.
    EXPECT_TRUE(outcome.reports.empty());
  }
  EXPECT_EQ(read_text(dir_ / "locked" / "coffernook"), old_exe_);
  // Gives back the right to write, without which the file in it could not be deleted when the
  // temporary folder is cleaned up.
  fs::permissions(dir_ / "locked", fs::perms(0755));
  auto paths = feed_.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/packages/coffernook-1.18.0"), 0);
}

TEST_F(UpdaterTest, EachInstallKeepsTheExecutableItReplaced) {
  feed_.publish("1.18.0", new_exe_, key_, dir_ / "work");
  ASSERT_TRUE(check_and_install().result);
  // Smaller than the 1.18.0 file it replaces, so bytes left over from the longer one would show in
  // the comparison.
  const std::string newer = testing_support::fake_executable("1.19.0", 90'000);
  feed_.publish("1.19.0", newer, key_, dir_ / "work");
  auto outcome = check_and_install();
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  EXPECT_EQ(read_text(exe()), newer);
  EXPECT_EQ(read_text(previous()), new_exe_);
}

TEST_F(UpdaterTest, AStalledDownloadStillReportsWhatArrived) {
  // The feed sends half of the package, then waits until the updater has reported that half
  // (or a deadline passes) before it sends the rest: a bar frozen at the first piece during a
  // stall would keep it waiting.
  feed_.publish("1.18.0", new_exe_, key_, dir_ / "work");
  const std::size_t half = new_exe_.size() / 2;
  std::mutex mutex;
  std::condition_variable reported_half;
  std::uint64_t received = 0;
  bool seen_during_stall = false;
  feed_.on("/packages/coffernook-1.18.0", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        new_exe_.size(), "application/octet-stream",
        [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The provider is called again for the rest: the first call sends one half, and the
          // second, with an offset above 0, waits for the report.
          if (offset == 0) return sink.write(new_exe_.data(), half);
          std::unique_lock lock(mutex);
          seen_during_stall = reported_half.wait_for(lock, std::chrono::seconds(10),
                                                     [&] { return received >= half; });
          // Released before the write, so that the progress callback can take the mutex while the
          // second half is on its way.
          lock.unlock();
          return sink.write(new_exe_.data() + offset, new_exe_.size() - offset);
        });
  });
  shell::update::Updater updater(settings());
  auto offer = updater.check();
  ASSERT_TRUE(offer && *offer);
  auto result = updater.download_and_install(**offer, [&](const ProgressReport& r) {
    if (r.kind != ProgressReport::Kind::Chunk) return;
    std::lock_guard lock(mutex);
    received += r.chunk_length;
    reported_half.notify_all();
  });
  ASSERT_TRUE(result) << result.error();
  // The total below would be right even if the first half were reported late; only this flag
  // proves that it came out during the stall.
  EXPECT_TRUE(seen_during_stall);
  EXPECT_EQ(received, new_exe_.size());
  EXPECT_EQ(read_text(exe()), new_exe_);
}

TEST(UpdateProgress, CoalescesWithoutLosingAByte) {
  using namespace std::chrono_literals;
  shell::update::ProgressCoalescer coalescer(50ms);
  // Times are handed in, so nothing sleeps and the steps fall on exact milliseconds.
  const auto t0 = shell::update::ProgressCoalescer::Clock::time_point{} + 1h;
  struct Step {
    std::chrono::milliseconds at;
    std::uint64_t bytes;
    std::optional<std::uint64_t> reported;
  };
  // At 50ms the held 200 and 300 go out with the new 400, which makes 900. At 99ms only 49ms have
  // passed since that report, so the 5 is held; at 100ms the full 50ms are reached, and the limit
  // itself counts as passed.
  const Step steps[] = {
      {0ms, 100, 100},  // the first piece at once
      {10ms, 200, std::nullopt},
      {20ms, 300, std::nullopt},
      {50ms, 400, 900},  // the interval has passed: everything held so far
      {60ms, 0, std::nullopt},
      {99ms, 5, std::nullopt},
      {100ms, 0, 5},  // an empty piece still lets the held bytes out
      {400ms, 7, 7},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(coalescer.add(s.bytes, t0 + s.at), s.reported) << s.at.count();
  }
  EXPECT_EQ(coalescer.flush(), std::nullopt);
  // Only 10ms after the report at 400ms, so the 3 bytes are held, and flush gives them out without
  // waiting for the interval.
  EXPECT_EQ(coalescer.add(3, t0 + 410ms), std::nullopt);
  EXPECT_EQ(coalescer.flush(), 3u);  // the rest goes out before the finish report

  // While no byte arrives, a tick lets the held bytes out once the interval has passed.
  EXPECT_EQ(coalescer.add(11, t0 + 900ms), 11u);
  EXPECT_EQ(coalescer.add(13, t0 + 910ms), std::nullopt);
  // 40ms after the report at 900ms is too early; the next tick, at exactly 50ms, lets the 13 out.
  EXPECT_EQ(coalescer.tick(t0 + 940ms), std::nullopt);
  EXPECT_EQ(coalescer.tick(t0 + 950ms), 13u);
  EXPECT_EQ(coalescer.tick(t0 + 2000ms), std::nullopt);  // nothing held
  // Goes out at once, since the last report was at 950ms. The tick at 2000ms had nothing to give
  // and so does not start a new interval; otherwise these bytes would be held.
  EXPECT_EQ(coalescer.add(17, t0 + 2010ms), 17u);
}

// What a staged file leaves when its run ends: the end removes this process's unfinished ones,
// and a start removes what a killed run left, by their names alone, and nothing else.
TEST(StagedFiles, GoWithTheRunOrWithTheNextStart) {
  namespace fs = std::filesystem;
  testing_support::TempDir dir;
  const fs::path exe = dir / "coffernook";
  testing_support::write_text(exe, "the executable");
  auto staged = shell::update::StagedFile::create(exe);
  ASSERT_TRUE(staged.has_value()) << staged.error();
  ASSERT_TRUE(staged->write("half a download").has_value());
  const fs::path path = staged->path();
  // Called while staged is still in scope, so the file goes through this call and not through the
  // object's end.
  shell::update::StagedFile::remove_unfinished();
  EXPECT_FALSE(fs::exists(path)) << "the end left the download";

  // The names end in six letters or digits, and an unpacked file adds a second such ending to the
  // name of its download.
  const char* leftovers[] = {".coffernook.update-Ab3xY9",
                             ".coffernook.update-Ab3xY9.unpacked-0Zq7Kd",
                             ".coffernook.copy-q1W2e3"};
  // Near misses: an ending of five characters, something after the ending, another executable's
  // name, and "updater" in place of "update".
  const char* kept[] = {"coffernook.previous",           ".coffernook.update-Ab3xY",
                        ".coffernook.update-Ab3xY9.bak", ".other.update-Ab3xY9",
                        ".coffernook.updater-Ab3xY9",    "notes.txt"};
  for (const char* name : leftovers) testing_support::write_text(dir / name, "x");
  for (const char* name : kept) testing_support::write_text(dir / name, "x");
  // This name and the link's fit the pattern with six characters each, yet both must stay, because
  // neither is a regular file.
  fs::create_directory(dir / ".coffernook.update-Folder");
  fs::create_symlink(dir / "notes.txt", dir / ".coffernook.update-Link00");
  // The count covers the three leftovers only, so a removed folder or link would show here as well
  // as below.
  EXPECT_EQ(shell::update::StagedFile::remove_leftovers(exe), std::size(leftovers));
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / ".coffernook.update-Folder"));
  // is_symlink looks at the link itself; its target notes.txt is among the kept files checked
  // above.
  EXPECT_TRUE(fs::is_symlink(dir / ".coffernook.update-Link00"));
  EXPECT_TRUE(fs::exists(exe));
}

}  // namespace
