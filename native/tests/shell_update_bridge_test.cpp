// The update and relaunch operations as the page reaches them through the host bridge: the
// permission check, the check's record, an install followed by asking for its news until it
// has ended, and a relaunch that locks the vault before the new instance starts.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "app_vault_fixture.hpp"
#include "shell/bridge.hpp"
#include "shell/update/update_service.hpp"
#include "shell_fakes.hpp"
#include "stderr_capture.hpp"
#include "storage/file_io.hpp"
#include "update_feed.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
// Drives the update and relaunch operations with real bridge messages against a local feed, and
// judges the JSON answers, the files left on disk and the state of the vault at the moment of the
// relaunch. send turns the bridge's callback into a plain return value, and follow builds on it to
// gather an install's events until it is done. A check has to come before an install, since only a
// version that a check has offered is accepted. bridge_ has an update service and bare_ has none;
// both share one dispatcher, context and platform.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class UpdateBridgeTest : public vault_testing::VaultFixture {
 protected:
  // Members are built in the order of their declaration, so bridge_ must stay below feed_, key_
  // and old_exe_: make_service reads them while bridge_ is being built.
  UpdateBridgeTest()
      : key_(work_.path(), "release"),
        context_(*shell::generate_app_context()),
        bridge_(dispatcher_, context_, platform_, kToken, make_service()),
        bare_(dispatcher_, context_, platform_, kToken) {}

  std::shared_ptr<shell::update::UpdateService> make_service() {
    fs::create_directories(work_ / "app");
    testing_support::write_text(exe(), old_exe_);
    return std::make_shared<shell::update::UpdateService>(
        testing_support::updater_settings(feed_, key_, exe()));
  }
  fs::path exe() const { return work_ / "app" / "coffernook"; }

  app::Reply send(shell::Bridge& bridge, std::string_view name, const Json& args = Json::object(),
                  std::string label = "main") {
    // The responder holds a share of the promise, so an answer that comes after the wait below has
    // given up still finds it alive.
    auto promise = std::make_shared<std::promise<app::Reply>>();
    auto future = promise->get_future();
    bridge.handle(testing_support::bridge_message(kToken, "shell", name, args.dump()),
                  shell::BridgeCaller{true, std::move(label)},
                  app::Responder([promise](app::Reply r) { promise->set_value(std::move(r)); }));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " got no answer";
      return {};
    }
    return future.get();
  }
  app::Reply send(std::string_view name, const Json& args = Json::object()) {
    return send(bridge_, name, args);
  }

  // Asks for news until the install has ended; answers the events and the last answer.
  std::pair<std::vector<Json>, Json> follow(std::uint64_t job) {
    std::vector<Json> events;
    for (int i = 0; i < 10'000; ++i) {
      auto r = send("updater.events", {{"job", job}});
      EXPECT_TRUE(r.ok) << r.payload;
      if (!r.ok) break;
      auto news = Json::parse(r.payload);
      // Events are appended in the order of the answers; the byte sum checked later fits only if
      // no answer repeats an event of an earlier one.
      for (auto& e : news["events"]) events.push_back(e);
      if (news["done"].get<bool>()) return {events, news};
    }
    // Reached after a refused request too. The null answer returned here reads as "no error" to
    // the callers, so this failure is what marks the test as failed.
    ADD_FAILURE() << "the install did not end";
    return {events, Json()};
  }

  testing_support::TrustTheFeed trust_;
  testing_support::TempDir work_;
  testing_support::MinisignKeyPair key_;
  testing_support::FakeFeed feed_;
  const std::string old_exe_ = testing_support::fake_executable("1.17.11", 40'000);
  const std::string new_exe_ = testing_support::fake_executable("1.18.0", 700'000);
  shell::AppContext context_;
  testing_support::FakePlatform platform_;
  shell::Bridge bridge_;
  shell::Bridge bare_;  // a build without an update feed
};

TEST_F(UpdateBridgeTest, AnInstallReportsItsProgressUntilItEnds) {
  feed_.publish("1.18.0", new_exe_, key_, work_.path());
  auto check = send("updater.check");
  ASSERT_TRUE(check.ok) << check.payload;
  // Compared as a whole object, so a further field in the answer, such as the package address,
  // would fail here.
  EXPECT_EQ(Json::parse(check.payload), Json({{"version", "1.18.0"},
                                              {"currentVersion", "1.17.11"},
                                              {"notes", "Fixes and speed"},
                                              {"date", "2025-05-01T12:00:00Z"}}));

  auto started = send("updater.download_and_install", {{"version", "1.18.0"}});
  ASSERT_TRUE(started.ok) << started.payload;
  auto [events, last] = follow(Json::parse(started.payload).get<std::uint64_t>());
  EXPECT_EQ(last["error"], nullptr);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            Json({{"event", "Started"}, {"data", {{"contentLength", new_exe_.size()}}}}));
  EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
  std::uint64_t sum = 0;
  // Skips the first and the last event, which are checked above: of five events, 1 to 3 are
  // summed.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, new_exe_.size());
  EXPECT_EQ(testing_support::read_text(exe()), new_exe_);
  EXPECT_EQ(testing_support::read_text(work_ / "app" / "coffernook.previous"), old_exe_);
}

TEST_F(UpdateBridgeTest, OneInstallAtATimeAndOnlyOfAnOfferedRelease) {
  feed_.publish("1.18.0", new_exe_, key_, work_.path());
  // The package is held back until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  feed_.on("/packages/coffernook-1.18.0", [&](const auto&, auto& res) {
    std::unique_lock lock(m);
    // The 20 seconds end before the 30 that send waits, and keep the feed's handler from blocking
    // for ever if the test stops early.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return go; });
    res.status = 503;
  });
  EXPECT_EQ(send("updater.download_and_install", {{"version", "1.18.0"}}).payload,
            shell::update::kNoSuchOffer);  // nothing checked yet
  ASSERT_TRUE(send("updater.check").ok);
  EXPECT_EQ(send("updater.download_and_install", {{"version", "1.17.0"}}).payload,
            shell::update::kNoSuchOffer);
  auto first = send("updater.download_and_install", {{"version", "1.18.0"}});
  ASSERT_TRUE(first.ok);
  // The first install cannot have ended: its package request is held until go is set, so this one
  // meets it while it runs.
  auto second = send("updater.download_and_install", {{"version", "1.18.0"}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.payload, shell::update::kInstallRunning);
  EXPECT_EQ(send("updater.events", {{"job", 999}}).payload, shell::update::kNoSuchJob);
  {
    // go changes under the mutex, so the handler cannot test it, miss the notification and then
    // sleep on.
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  auto [events, last] = follow(Json::parse(first.payload).get<std::uint64_t>());
  // The 503 is judged before any progress is reported, so not even a Started event is there.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(last["error"], "The update server answered 503 Service Unavailable");
  EXPECT_EQ(testing_support::read_text(exe()), old_exe_);
  // Failed: a retry may start.
  feed_.on("/packages/coffernook-1.18.0", nullptr);
  // With the handler removed, the published package is served again. No new check is made: the
  // offer outlives the failed install.
  auto retry = send("updater.download_and_install", {{"version", "1.18.0"}});
  ASSERT_TRUE(retry.ok) << retry.payload;
  EXPECT_EQ(follow(Json::parse(retry.payload).get<std::uint64_t>()).second["error"], nullptr);
}

TEST_F(UpdateBridgeTest, UpdateOperationsPassThePermissionCheck) {
  for (const char* op : {"updater.check", "updater.download_and_install", "updater.events"}) {
    // The arguments are empty, yet the answer is about the permission: the label is judged before
    // a missing version or job is.
    auto other = send(bridge_, op, Json::object(), "other");
    EXPECT_FALSE(other.ok) << op;
    EXPECT_NE(other.payload.find("not allowed"), std::string::npos) << other.payload;
    auto none = send(bare_, op);
    EXPECT_EQ(none.payload, "This build offers no application updates") << op;
  }
  EXPECT_TRUE(feed_.paths().empty());
}

TEST_F(UpdateBridgeTest, ARelaunchLocksTheVaultBeforeTheNewInstanceStarts) {
  unlock();
  ASSERT_TRUE(state_.is_unlocked());
  bool locked_at_start = false;
  // The fake platform runs this inside the relaunch call, so it sees the vault as the new instance
  // would find it.
  platform_.on_relaunch = [&] { locked_at_start = !state_.is_unlocked(); };
  auto r = send("process.restart");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_TRUE(locked_at_start);
  EXPECT_EQ(platform_.relaunches, 1);
  // lock_vault gives access to the open vault and does not close it; an empty result means that
  // the vault is locked.
  EXPECT_FALSE(state_.lock_vault().has_value());

  // A change that no save reached is saved once more; when that fails too, the lock still
  // goes ahead before the new instance starts (which is the only writer from then on), and
  // stderr says what was lost.
  unlock();
  // Added straight to the open vault, so no operation saves it; the flag on the next line tells
  // the restart that a save is due.
  state_.lock_vault()->add_document(models::Document::new_text_note("unsaved", "", {}));
  state_.set_vault_unsaved(true);
  // Still true from the first restart, so without the reset the later check would pass by itself.
  locked_at_start = false;
  {
    testing_support::StderrCapture capture;
    storage::fault::fail_nth(1, ENOSPC);
    auto lost = send("process.restart");
    // Cleared before the assertion, which may leave the test and would otherwise leave the fault
    // set for later file operations.
    storage::fault::clear();
    ASSERT_TRUE(lost.ok) << lost.payload;
    EXPECT_EQ(capture.text(),
              "[STORE] The latest changes could not be saved (IO error: No space left on "
              "device); they are lost\n");
  }
  EXPECT_TRUE(locked_at_start);
  EXPECT_EQ(platform_.relaunches, 2);

  // A start that fails is the page's rejection.
  platform_.relaunch_error = "Failed to relaunch: No such file or directory";
  auto failed = send("process.restart");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.payload, "Failed to relaunch: No such file or directory");
}

}  // namespace
