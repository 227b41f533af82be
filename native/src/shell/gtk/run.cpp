// The start-up: data folder, state, dispatcher, context thread, then the window's event loop.
#include "shell/run.hpp"

#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "shell/context_thread.hpp"
#include "shell/data_folder.hpp"
#include "shell/end_of_run.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/display_loss.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_loop_probe.hpp"
#include "shell/gtk/web_painting_gl.hpp"
#include "shell/pickers.hpp"
#include "shell/presence_service.hpp"
#include "shell/relaunch.hpp"
#include "shell/running_copy.hpp"
#include "shell/update/staged_file.hpp"
#include "simplefin/http_client.hpp"
#include "storage/tidy.hpp"
#include "support/diagnostics.hpp"

#ifdef COFFERNOOK_WEBDRIVER
#include <fstream>
#include <sstream>

#include "simplefin/client_testing.hpp"
#endif

namespace shell {

namespace {

constexpr int kStartupFailure = 101;

[[noreturn]] void fail(const std::string& lines) {
  std::fputs(lines.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(kStartupFailure);
}

#ifdef COFFERNOOK_WEBDRIVER
const char* test_setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// End-to-end builds only; a normal build has none of these paths.
// - COFFERNOOK_TEST_CA_FILE names a PEM file whose certificates every HTTPS connection of the
//   process trusts in place of the system store, so that the tests' own loopback servers
//   (bank data, update feed) can be reached. Verification stays on.
// - COFFERNOOK_TEST_UPDATE_FEED and COFFERNOOK_TEST_UPDATE_PUBKEY replace the build's update
//   feed address and public key (Base64 of the key file), so that a test feed signed with a
//   throw-away key can be used.
// - COFFERNOOK_TEST_RELAUNCH_RECORD names a file to which a relaunch appends what it would
//   start instead of starting it.
void apply_test_hooks() {
  if (const char* ca_file = test_setting("COFFERNOOK_TEST_CA_FILE")) {
    std::ifstream in(ca_file, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    if (!in || pem.str().empty())
      fail(std::string("cannot read COFFERNOOK_TEST_CA_FILE ") + ca_file + "\n");
    auto options = simplefin::client_options();
    options.trusted_ca_pem = pem.str();
    simplefin::testing::set_client_options(std::move(options));
  }
  if (const char* record = test_setting("COFFERNOOK_TEST_RELAUNCH_RECORD")) {
    testing::record_launches_to(record);
  }
}

void apply_test_update_settings(AppContext& context) {
  const char* feed = test_setting("COFFERNOOK_TEST_UPDATE_FEED");
  const char* key = test_setting("COFFERNOOK_TEST_UPDATE_PUBKEY");
  if (feed == nullptr && key == nullptr) return;
  if (feed != nullptr) context.config.updater.endpoints = {feed};
  if (key != nullptr) context.config.updater.pubkey = key;
  context.bridge_scripts = bridge_scripts(!context.config.updater.endpoints.empty());
}

// End-to-end builds only: COFFERNOOK_BENCH_SYNC_ON_MAIN_THREAD=1 runs the synchronous commands
// on the main thread inside the web view's callback, so that the window benchmarks can measure
// what that costs beside the serial worker in the same run.
app::SyncThread sync_thread_from_environment() {
  const char* flag = std::getenv("COFFERNOOK_BENCH_SYNC_ON_MAIN_THREAD");
  return flag != nullptr && std::string_view(flag) == "1" ? app::SyncThread::Caller
                                                          : app::SyncThread::SerialWorker;
}
#endif

// The data folder held for the run, on the main thread. Second starts of the same folder are
// answered from the main loop; the socket closes as soon as the run begins to end, and a
// relaunch hands the folder on before the new instance starts.
class HeldFolder {
 public:
  HeldFolder(std::filesystem::path data_dir, RunningCopy copy)
      : data_dir_(std::move(data_dir)), copy_(std::move(copy)) {
    if (!copy_.lock.held()) {
      support::diagnostic_line("[STORE] The data folder cannot be locked (" +
                               copy_.lock.unlocked_reason() +
                               "); nothing stops a second copy from using it");
    }
  }

  void answer_second_starts(gtk::GtkShell& shell) {
    shell_ = &shell;
    serve();
    set_relaunch_hand_over([this] { give_up(); }, [this] { take_back(); });
  }

  // A copy that has begun to quit answers no one any more: a start made from now on finds no
  // socket and waits for the lock instead of a reply that would never come.
  void close_socket() {
    service_.reset();
    copy_.listener.reset();
  }

 private:
  void serve() {
    if (!copy_.listener || shell_ == nullptr) return;
    service_ = std::make_unique<PresenceService>(copy_.listener->fd(),
                                                 [this] { shell_->present_window(); });
  }

  void give_up() {
    service_.reset();
    copy_.give_up();
  }

  void take_back() {
    // The new instance did not start, so nothing else should hold the folder: no waiting.
    auto copy = take_data_folder(data_dir_, std::chrono::milliseconds(0));
    if (!copy) {
      support::diagnostic_line(
          "[STORE] The data folder was taken by another copy while the relaunch failed");
      return;
    }
    copy_ = std::move(*copy);
    serve();
  }

  std::filesystem::path data_dir_;
  RunningCopy copy_;
  std::unique_ptr<PresenceService> service_;
  gtk::GtkShell* shell_ = nullptr;
};

}  // namespace

void run(int argc, char** argv) {
  // Names WebKit's own storage folder, where the page keeps its theme, whatever the
  // executable is called.
  g_set_prgname("coffernook");
  // A peer that closes its connection must end a request with an error, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  // The web view's painting, chosen while this process has no other thread to read the
  // environment it changes.
  gtk::choose_web_painting();
  simplefin::global_init();
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
  // How this run was started, kept before an update can replace the executable.
  if (auto exe = executable_path()) record_launch({*exe, args});
#ifdef COFFERNOOK_WEBDRIVER
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }
  apply_test_hooks();
#endif

  auto exe = executable_path();
  auto data = exe ? choose_data_folder(*exe) : std::unexpected(exe.error());
  if (!data) fail(init_failure_message(data.error()) + "\n");
  // One copy per data folder, decided before this process writes anything into it.
  auto copy = take_data_folder(*data);
  if (!copy) {
    if (copy.error().kind == NotTaken::Kind::Presented) {
      std::fflush(stdout);
      std::_Exit(0);
    }
    fail(copy.error().message + "\n");
  }
  auto* held = new HeldFolder(*data, std::move(*copy));
  // Before anything is written: no write of this process is in progress yet, and no other
  // process writes here while the lock is held.
  (void)storage::tidy_store(storage::Storage(*data));
  // And what an update's download, cut off by a killed run, left beside the executable.
  (void)update::StagedFile::remove_leftovers(*exe);

  // These live until the process ends; nothing tears them down (see EndOfRun).
  auto* state = new app::AppState(storage::Storage(*data));
  auto* end = new EndOfRun(*state);
  end->before_save([held] { held->close_socket(); });
  // A download the end cuts off leaves nothing beside the executable.
  end->after_save([] { update::StagedFile::remove_unfinished(); });
  end->on_signals();
  auto* dialogs = new gtk::GtkDialogFacility();
  app::SyncThread sync_thread = app::SyncThread::SerialWorker;
#ifdef COFFERNOOK_WEBDRIVER
  sync_thread = sync_thread_from_environment();
#endif
  auto* dispatcher = new app::Dispatcher(*state, app::Dispatcher::kDefaultTaskThreads, sync_thread);
  app::register_commands(*dispatcher);
  register_picker_commands(*dispatcher, *dialogs);
  // After the socket is closed, so that a start made meanwhile waits for this copy's lock.
  static_assert(kQueuedCommandsWait + std::chrono::seconds(5) <= kLockWait,
                "a start waits for the lock longer than the end waits for the commands and saves");
  end->before_save(
      [dispatcher] { (void)finish_queued_commands(*dispatcher, kQueuedCommandsWait); });

  auto context = build_app_context();
  if (!context) fail(context.error().report);
  auto* ctx = new AppContext(std::move(*context));
#ifdef COFFERNOOK_WEBDRIVER
  apply_test_update_settings(*ctx);
#endif
  if (ctx->config.updater.endpoints.empty()) {
    std::fputs("[UPDATE] This build names no update feed; it offers no update check\n", stderr);
  }

  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    fail(std::string("error while running the application: Gtk(InitFailed { display: \"") +
         (display != nullptr ? display : "") + "\" })\n");
  }
  auto* shell = new gtk::GtkShell(*ctx, *dispatcher, std::move(args), automation);
  end->after_save([shell] { shell->remove_run_files(); });
  if (auto started = shell->start(); !started) {
    shell->remove_run_files();
    fail("error while running the application: " + started.error() + "\n");
  }
  gtk::end_run_when_the_display_is_lost(*end);
  held->answer_second_starts(*shell);
  gtk::start_main_loop_probe_from_environment();
  gtk_main();
  end->now();
}

}  // namespace shell
