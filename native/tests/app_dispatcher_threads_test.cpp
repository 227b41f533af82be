// Where the dispatcher runs synchronous commands: one serial worker, never the caller's
// thread, one command at a time in arrival order, every call answered exactly once (also when
// a body throws and when the dispatcher ends with calls still queued), and the drain that lets
// the queued commands finish before a final step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

using app::Answer;
using app::AppState;
using app::CommandResult;
using nlohmann::ordered_json;
using testing_support::TempDir;

// A door a body waits at; the deadline keeps a broken test from hanging.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct Answered {
  std::string id;
  app::Reply reply;
};

// `get_document` bound to a body that records what ran, where and whether two bodies ever
// overlapped. The id "wait" waits at the gate; an id starting with "throw" throws.
class SerialWorkerTest : public ::testing::Test {
 protected:
  SerialWorkerTest() { make(app::SyncThread::SerialWorker); }

  void make(app::SyncThread mode) {
    dispatcher_ = std::make_unique<app::Dispatcher>(state_, 2, mode);
    dispatcher_->bind<std::string>("get_document",
                                   [this](std::string id, AppState&) -> CommandResult {
                                     const int inside = ++in_flight_;
                                     {
                                       std::lock_guard lock(mutex_);
                                       ran_.push_back(id);
                                       body_threads_.insert(std::this_thread::get_id());
                                       if (inside > 1) overlapped_ = true;
                                     }
                                     if (id == "wait") {
                                       EXPECT_TRUE(gate_.wait());
                                     }
                                     --in_flight_;
                                     if (id.starts_with("throw"))
                                       throw std::runtime_error("body threw: " + id);
                                     return Answer{app::RawJson{ordered_json(id).dump()}};
                                   });
  }

  void send(const std::string& id) {
    auto payload = app::payload_from_json_text(ordered_json{{"id", id}}.dump());
    ASSERT_TRUE(payload.has_value());
    app::Invocation inv{"get_document", std::move(*payload),
                        app::Responder([this, id](app::Reply r) {
                          std::lock_guard lock(mutex_);
                          answers_.push_back({id, std::move(r)});
                        })};
    EXPECT_TRUE(dispatcher_->dispatch(std::move(inv)));
  }

  std::vector<std::string> answered_ids() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& a : answers_) ids.push_back(a.id);
    return ids;
  }

  TempDir dir_;
  AppState state_{storage::Storage(dir_.path() / "data")};
  std::unique_ptr<app::Dispatcher> dispatcher_;
  Gate gate_;
  std::atomic<int> in_flight_{0};
  std::mutex mutex_;
  std::vector<std::string> ran_;
  std::vector<Answered> answers_;
  std::set<std::thread::id> body_threads_;
  bool overlapped_ = false;
};

TEST_F(SerialWorkerTest, ConcurrentCallsRunOneAtATimeInArrivalOrderAndAnswerOnce) {
  constexpr int kSenders = 4;
  constexpr int kCallsEach = 100;
  std::mutex arrival_mutex;
  std::vector<std::string> arrived;
  std::set<std::thread::id> sender_threads{std::this_thread::get_id()};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kCallsEach; ++i) {
        // Every seventh body throws: its call must still be answered, and the next one run.
        std::string id =
            (i % 7 == 3 ? "throw-" : "call-") + std::to_string(s) + "-" + std::to_string(i);
        // Arrival order is the order of dispatch; the lock makes it one order to compare to.
        std::lock_guard lock(arrival_mutex);
        arrived.push_back(id);
        sender_threads.insert(std::this_thread::get_id());
        send(id);
      }
    });
  }
  for (auto& t : senders) t.join();
  dispatcher_->wait_for_tasks();

  EXPECT_EQ(ran_, arrived);
  EXPECT_EQ(answered_ids(), arrived) << "one answer per call, in the order of the calls";
  for (const auto& a : answers_) {
    SCOPED_TRACE(a.id);
    if (a.id.starts_with("throw")) {
      EXPECT_FALSE(a.reply.ok);
      EXPECT_EQ(a.reply.payload, "body threw: " + a.id);
    } else {
      EXPECT_TRUE(a.reply.ok);
      EXPECT_EQ(a.reply.payload, ordered_json(a.id).dump());
    }
  }
  EXPECT_FALSE(overlapped_);
  ASSERT_EQ(body_threads_.size(), 1u) << "one serial worker";
  EXPECT_FALSE(sender_threads.contains(*body_threads_.begin()))
      << "a synchronous command never runs on the caller's thread";
}

TEST_F(SerialWorkerTest, DrainRunsItsStepAfterTheQueuedCommandsAndBeforeLaterOnes) {
  send("wait");
  send("queued");
  std::vector<std::string> answered_before_step;
  AppState* step_state = nullptr;
  int in_flight_at_step = -1;
  // Returns at once although a command is still running: the caller is never held up.
  dispatcher_->drain([&](AppState& s) {
    step_state = &s;
    in_flight_at_step = in_flight_;
    answered_before_step = answered_ids();
    std::lock_guard lock(mutex_);
    ran_.push_back("final step");
  });
  send("later");
  dispatcher_->drain([](AppState&) { throw std::runtime_error("a failing step"); });
  send("after a failing step");
  gate_.open();
  dispatcher_->wait_for_tasks();

  EXPECT_EQ(ran_, (std::vector<std::string>{"wait", "queued", "final step", "later",
                                            "after a failing step"}));
  EXPECT_EQ(answered_before_step, (std::vector<std::string>{"wait", "queued"}));
  EXPECT_EQ(in_flight_at_step, 0);
  EXPECT_EQ(step_state, &state_);
  EXPECT_EQ(answered_ids(),
            (std::vector<std::string>{"wait", "queued", "later", "after a failing step"}));
}

TEST_F(SerialWorkerTest, EndingTheDispatcherStillRunsAndAnswersQueuedCalls) {
  send("wait");
  send("queued");
  send("throw-queued");
  // The gate opens once the first call has started, in a race with the end of the
  // dispatcher: mostly the others are still queued behind it when the destructor starts.
  std::thread opener([this] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (in_flight_ == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    gate_.open();
  });
  dispatcher_.reset();
  opener.join();
  ASSERT_EQ(answered_ids(), (std::vector<std::string>{"wait", "queued", "throw-queued"}));
  EXPECT_TRUE(answers_[1].reply.ok);
  EXPECT_FALSE(answers_[2].reply.ok);
}

TEST_F(SerialWorkerTest, CallerModeAnswersBeforeDispatchReturns) {
  make(app::SyncThread::Caller);
  send("a");
  EXPECT_EQ(answered_ids(), std::vector<std::string>{"a"});
  bool stepped = false;
  dispatcher_->drain([&](AppState&) { stepped = true; });
  EXPECT_TRUE(stepped);
  EXPECT_EQ(body_threads_, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
