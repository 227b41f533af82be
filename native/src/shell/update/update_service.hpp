#pragma once
// The update operations as the host bridge offers them to the page. Each call answers through
// its responder from a worker thread; the GTK main thread never waits on the network.
//
//   check()                  -> {"version","currentVersion","notes","date"} or null
//   start_install(version)   -> a job number; the install of the last offer found with that
//                               version runs in the background
//   poll(job)                -> {"events":[...],"done":bool,"error":text|null}, answered as
//                               soon as there is something new; events are
//                               {"event":"Started","data":{"contentLength":n|null}},
//                               {"event":"Progress","data":{"chunkLength":n}},
//                               {"event":"Finished"}
//
// The page learns progress only by asking, through the same checked channel as every other
// call, so no other origin can receive it.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/answer.hpp"
#include "app/task_pool.hpp"
#include "shell/update/updater.hpp"

namespace shell::update {

inline constexpr std::string_view kInstallRunning = "An update is already being installed";
inline constexpr std::string_view kNoSuchOffer =
    "This update is no longer offered; check for updates again";
inline constexpr std::string_view kNoSuchJob = "No such update is being installed";

class UpdateService {
 public:
  explicit UpdateService(UpdaterSettings settings);
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;
  ~UpdateService();  // lets running work finish

  void check(app::Responder responder);
  void start_install(std::string version, app::Responder responder);
  void poll(std::uint64_t job, app::Responder responder);

 private:
  struct Job {
    std::uint64_t id = 0;
    std::deque<std::string> events;  // JSON texts not yet delivered
    bool done = false;
    std::optional<std::string> error;
    std::optional<app::Responder> waiting;  // a poll held until there is news
  };
  void push_event(const std::shared_ptr<Job>& job, std::string event_json);
  void finish(const std::shared_ptr<Job>& job, std::optional<std::string> error);
  // Takes the job's waiting poll, if any, with its answer: the news so far. Called with the
  // lock held; the caller answers after releasing it.
  static void take_answer(Job& job, std::optional<std::pair<app::Responder, std::string>>& answer);

  Updater updater_;
  std::mutex mutex_;
  std::optional<UpdateOffer> offer_;  // the newest one a check found
  std::shared_ptr<Job> job_;          // the running or the last install
  std::uint64_t next_job_ = 1;
  // Last member: destroyed first, so queued work finishes while the rest is intact.
  app::TaskPool pool_{2, "nook-update"};
};

}  // namespace shell::update
