/*
 * Runs update checks and installs on pool threads and hands their results to the callers'
 * responders, mostly as JSON text. A check stores the offer it found, and start_install accepts
 * only that offer's version. The install queues its progress on the current job; a poll takes what
 * is queued, or waits inside the job until something comes. One mutex guards the offer and the
 * job, and answers carrying a job's news are sent after it is released.
 */
#include "shell/update/update_service.hpp"

#include <exception>

#include "support/json.hpp"
#include "support/utf8.hpp"

namespace shell::update {

namespace {

std::string offer_json(const UpdateOffer& offer, const SemVer& current) {
  support::JsonWriter w;
  w.begin_object();
  w.key("version");
  w.string(offer.version);
  w.key("currentVersion");
  w.string(current.to_string());
  w.key("notes");
  w.string(offer.notes);
  w.key("date");
  w.optional_string(offer.pub_date);
  w.end_object();
  return w.take();
}

// A chunk of 4096 bytes becomes {"event":"Progress","data":{"chunkLength":4096}}; Finished has no
// data object.
std::string report_json(const ProgressReport& report) {
  support::JsonWriter w;
  w.begin_object();
  w.key("event");
  switch (report.kind) {
    case ProgressReport::Kind::Started:
      w.string("Started");
      w.key("data");
      w.begin_object();
      w.key("contentLength");
      w.optional_unsigned(report.content_length);
      w.end_object();
      break;
    case ProgressReport::Kind::Chunk:
      w.string("Progress");
      w.key("data");
      w.begin_object();
      w.key("chunkLength");
      w.unsigned_integer(report.chunk_length);
      w.end_object();
      break;
    case ProgressReport::Kind::Finished:
      w.string("Finished");
      break;
  }
  w.end_object();
  return w.take();
}

// A poll's answer: the progress events as they were written, whether the job is done, and its
// error text or null.
template <class Events>
std::string poll_json(const Events& events, bool done, const std::optional<std::string>& error) {
  support::JsonWriter w;
  w.begin_object();
  w.key("events");
  w.begin_array();
  // The events are finished JSON texts, so they go in raw; written as strings they would be quoted
  // a second time.
  for (const std::string& event : events) w.raw(event);
  w.end_array();
  w.key("done");
  w.boolean(done);
  w.key("error");
  // An error text can come from the system or an exception and hold bytes that are not UTF-8,
  // which JSON cannot carry; a fixed text then takes its place.
  if (error && !support::is_valid_utf8(*error)) {
    w.string("Internal error");
  } else {
    w.optional_string(error);
  }
  w.end_object();
  return w.take();
}

// Runs work on a pool thread; whatever happens, the responder answers.
template <class F>
void answer_with(app::Responder& responder, F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    if (!responder.answered()) responder.reject(e.what());
  } catch (...) {
    if (!responder.answered()) responder.reject("Internal error");
  }
}

}  // namespace

UpdateService::UpdateService(UpdaterSettings settings) : updater_(std::move(settings)) {}

UpdateService::~UpdateService() = default;

void UpdateService::check(app::Responder responder) {
  auto shared = std::make_shared<app::Responder>(std::move(responder));
  pool_.post([this, shared] {
    answer_with(*shared, [&] {
      auto found = updater_.check();
      if (!found) return shared->reject(std::move(found.error()));
      if (!*found) return shared->resolve("null");
      // Built before the offer is moved into offer_, which leaves the local one unusable.
      std::string json = offer_json(**found, updater_.settings().current);
      {
        // Stored before the answer goes out, so a start_install sent in reply finds it. A check
        // that fails or finds nothing leaves the earlier offer in place.
        std::lock_guard lock(mutex_);
        offer_ = std::move(**found);
      }
      shared->resolve(std::move(json));
    });
  });
}

void UpdateService::start_install(std::string version, app::Responder responder) {
  std::shared_ptr<Job> job;
  UpdateOffer offer;
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock that sets job_ below, so two starts at once cannot both pass. A
    // finished job is replaced, and polls for its number are then rejected.
    if (job_ && !job_->done) return responder.reject(std::string(kInstallRunning));
    if (!offer_ || offer_->version != version) return responder.reject(std::string(kNoSuchOffer));
    // A copy, so that a later check can replace offer_ without touching the running install.
    offer = *offer_;
    job = std::make_shared<Job>();
    job->id = next_job_++;
    job_ = job;
  }
  responder.resolve(std::to_string(job->id));
  pool_.post([this, job, offer = std::move(offer)] {
    std::optional<std::string> error;
    // Exceptions must end up in finish() too: a job never marked done would make each later
    // start_install fail.
    try {
      auto done = updater_.download_and_install(
          offer, [&](const ProgressReport& report) { push_event(job, report_json(report)); });
      if (!done) error = std::move(done.error());
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "Internal error";
    }
    finish(job, std::move(error));
  });
}

void UpdateService::poll(std::uint64_t id, app::Responder responder) {
  std::optional<app::Responder> superseded;
  std::optional<std::pair<app::Responder, std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    if (!job_ || job_->id != id) return responder.reject(std::string(kNoSuchJob));
    // One poll waits at a time; an older one is answered with no news.
    if (job_->waiting) superseded.emplace(std::move(*job_->waiting));
    job_->waiting.emplace(std::move(responder));
    // Undelivered events or a finished job answer at once; otherwise the responder stays in the
    // job for push_event or finish. A finished job keeps its error, so polling it again gives the
    // same result.
    if (!job_->events.empty() || job_->done) take_answer(*job_, answer);
  }
  if (superseded) superseded->resolve(poll_json(std::vector<std::string>{}, false, std::nullopt));
  if (answer) answer->first.resolve(std::move(answer->second));
}

void UpdateService::push_event(const std::shared_ptr<Job>& job, std::string event_json) {
  std::optional<std::pair<app::Responder, std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    job->events.push_back(std::move(event_json));
    // With no poll waiting this does nothing, and the event stays queued for the next one.
    take_answer(*job, answer);
  }
  if (answer) answer->first.resolve(std::move(answer->second));
}

void UpdateService::finish(const std::shared_ptr<Job>& job, std::optional<std::string> error) {
  std::optional<std::pair<app::Responder, std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    job->done = true;
    job->error = std::move(error);
    take_answer(*job, answer);
  }
  if (answer) answer->first.resolve(std::move(answer->second));
}

void UpdateService::take_answer(Job& job,
                                std::optional<std::pair<app::Responder, std::string>>& answer) {
  if (!job.waiting) return;
  // The text is made before the queue is cleared: with two events queued the answer holds both,
  // and the next poll starts from an empty queue, so each event is delivered once.
  std::string out = poll_json(job.events, job.done, job.error);
  job.events.clear();
  answer.emplace(std::move(*job.waiting), std::move(out));
  job.waiting.reset();
}

}  // namespace shell::update
