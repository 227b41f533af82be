// Ledger changes queued behind one another on the serial worker share one save: each answers
// after the save that holds its change, a failed save fails each of them, and what ends a run
// (any other command, a lock, hiding a category) saves what came before it. The saves reuse
// the text of unchanged rows, and the file stays a fresh rendering of the ledger.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/vault_common.hpp"
#include "crypto/crypto.hpp"
#include "finance_fixture.hpp"
#include "storage/file_io.hpp"

namespace {

namespace fs = std::filesystem;
using finance_testing::FinanceFixture;

struct Call {
  std::string name;
  std::string args;
};

class SharedSave : public FinanceFixture {
 protected:
  void SetUp() override {
    FinanceFixture::SetUp();
    add_account("a", "A");
    for (int i = 0; i < 300; ++i) {
      add_transaction("a", "t" + std::to_string(i), 1000 + i, "-1.00", "SHOP " + std::to_string(i));
    }
    ASSERT_TRUE(app::save_finance_db(state_).has_value());
  }

  // Sends the calls while the serial worker is held, so that they wait behind one another as
  // calls sent together do, then lets it go; answers the replies in order and counts the file
  // operations the calls made.
  std::vector<app::Reply> queued(const std::vector<Call>& calls, int* operations = nullptr) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    dispatcher_.drain([open](app::AppState&) { open.wait(); });
    std::vector<std::future<app::Reply>> replies;
    for (const Call& c : calls) {
      auto promise = std::make_shared<std::promise<app::Reply>>();
      replies.push_back(promise->get_future());
      auto payload = app::payload_from_json_text(c.args);
      EXPECT_TRUE(payload.has_value()) << c.args;
      EXPECT_TRUE(dispatcher_.dispatch(app::Invocation{
          c.name, *payload,
          app::Responder([promise](app::Reply r) { promise->set_value(std::move(r)); })}));
    }
    const int before = storage::fault::operations();
    gate.set_value();
    std::vector<app::Reply> out;
    for (auto& r : replies) out.push_back(r.get());
    if (operations != nullptr) *operations = storage::fault::operations() - before;
    return out;
  }

  // The file operations of one save of this ledger.
  int one_save() {
    storage::fault::clear();
    int operations = 0;
    queued({notes("t0", "one")}, &operations);
    return operations;
  }

  void upsert_category(const std::string& name) {
    ok("upsert_custom_category",
       R"({"name":")" + name + R"(","color":null,"sortOrder":0,"parentName":null})");
  }
  static Call notes(const std::string& id, const std::string& text) {
    return {"set_transaction_notes",
            R"({"accountId":"a","transactionId":")" + id + R"(","notes":")" + text + "\"}"};
  }
  // The five fields the transaction dialog saves.
  static std::vector<Call> five_fields(const std::string& id) {
    const std::string who = R"({"accountId":"a","transactionId":")" + id + "\",";
    return {{"set_transaction_category", who + R"("category":"Travel - Hotels"})"},
            {"set_transaction_tags", who + R"("tags":["trip"]})"},
            {"set_transaction_notes", who + R"("notes":"a note"})"},
            {"set_transaction_reviewed", who + R"("reviewed":true})"},
            {"set_transaction_excluded", who + R"("excluded":true})"}};
  }
  std::string fields_of(const std::string& id) {
    return scalar(
        "SELECT category || '|' || tags || '|' || notes || '|' || reviewed || "
        "excluded_from_reports FROM transactions WHERE id = '" +
        id + "'");
  }
  // The saved plaintext of the ledger file.
  std::string saved_text() {
    auto bytes = storage::read_file(ledger_path());
    EXPECT_TRUE(bytes.has_value());
    auto plain = crypto::open_envelope(finance_testing::test_key(), *bytes);
    EXPECT_TRUE(plain.has_value());
    return plain ? std::string(plain->begin(), plain->end()) : "";
  }
  std::string fresh_text() {
    auto db = state_.lock_finance_db();
    auto text = db->build_script();
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }
};

TEST_F(SharedSave, QueuedChangesShareOneSaveAndEachAnswersAfterIt) {
  const int single = one_save();
  ASSERT_GT(single, 0);
  int operations = 0;
  const auto replies = queued(five_fields("t7"), &operations);
  for (const auto& r : replies) EXPECT_TRUE(r.ok && r.payload == "null") << r.payload;
  EXPECT_EQ(operations, single) << "five changes, one save";
  EXPECT_FALSE(state_.ledger_unsaved());
  EXPECT_EQ(saved_text(), fresh_text());
  relock_and_unlock();
  EXPECT_EQ(fields_of("t7"), "Travel - Hotels|trip|a note|11");
}

// A shared save that fails fails every change of its run with its text, and all of them stay
// marked unsaved: the file keeps what it held, a lock refuses to drop them while the disk
// still fails, and once it takes them the lock saves them all.
// The page's calls of one dialog reach the worker a little apart: a change that comes while
// the one before it waits for its save joins that save; one that comes after the wait has its
// own.
TEST_F(SharedSave, AChangeThatFollowsWithinTheWaitJoinsTheSaveOfTheOneBefore) {
  const int single = one_save();
  ASSERT_GT(single, 0);
  auto send = [&](const Call& c) {
    auto promise = std::make_shared<std::promise<app::Reply>>();
    auto reply = promise->get_future();
    auto payload = app::payload_from_json_text(c.args);
    EXPECT_TRUE(payload.has_value());
    EXPECT_TRUE(dispatcher_.dispatch(app::Invocation{
        c.name, *payload,
        app::Responder([promise](app::Reply r) { promise->set_value(std::move(r)); })}));
    return reply;
  };
  const struct {
    const char* what;
    std::chrono::milliseconds grace;
    int saves;
  } table[] = {
      {"within the wait", std::chrono::seconds(10), 1},
      {"after the wait", std::chrono::milliseconds(0), 2},
  };
  for (const auto& row : table) {
    dispatcher_.set_ledger_run_grace(row.grace);
    const int before = storage::fault::operations();
    auto first = send(notes("t1", std::string("first ") + row.what));
    if (row.saves == 1) {
      // Long after the first change ran: it still waits for its save.
      EXPECT_EQ(first.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    } else {
      first.wait();
    }
    auto second = send(notes("t2", std::string("second ") + row.what));
    auto read = send({"get_hidden_categories", "{}"});  // ends the run without waiting
    EXPECT_TRUE(read.get().ok) << row.what;
    EXPECT_TRUE(first.get().ok) << row.what;
    EXPECT_TRUE(second.get().ok) << row.what;
    EXPECT_EQ(storage::fault::operations() - before, row.saves * single) << row.what;
    EXPECT_EQ(saved_text(), fresh_text()) << row.what;
  }
}

TEST_F(SharedSave, AFailedSharedSaveFailsEachChangeAndTheLockKeepsThem) {
  const std::string file_before = testing_support::read_text(ledger_path());
  storage::fault::fail_nth(1, ENOSPC);
  const auto replies = queued(five_fields("t3"));
  storage::fault::clear();
  for (const auto& r : replies) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "IO error: No space left on device");
  }
  EXPECT_TRUE(state_.ledger_unsaved());
  EXPECT_EQ(testing_support::read_text(ledger_path()), file_before) << "nothing was saved";
  EXPECT_EQ(fields_of("t3"), "Travel - Hotels|trip|a note|11") << "the changes stay in memory";

  // The finance folder replaced by a file: every save fails until it is back.
  const fs::path folder = ledger_path().parent_path();
  fs::rename(folder, folder.string() + ".away");
  testing_support::write_text(folder, "not a folder");
  const std::string refused = error("lock_vault");
  EXPECT_EQ(refused.rfind("IO error: ", 0), 0u) << refused;
  ASSERT_TRUE(state_.is_unlocked()) << "the lock dropped unsaved changes";
  fs::remove(folder);
  fs::rename(folder.string() + ".away", folder);
  EXPECT_EQ(ok("lock_vault"), "null");
  unlock();
  EXPECT_EQ(fields_of("t3"), "Travel - Hotels|trip|a note|11");
}

// The walks from a run: a command of the run that fails answers its own error while the others
// save; a read, a hidden category or a lock right behind the run ends it, and the run's changes
// are saved before it.
TEST_F(SharedSave, WhatEndsARunAndWhatEachCommandOfItAnswers) {
  const int single = one_save();
  upsert_category("A");
  upsert_category("B");
  const Call clash{"rename_category", R"({"oldName":"A","newName":"B"})"};
  const Call read{"get_custom_categories", "{}"};
  const Call hide{"hide_category", R"({"name":"Gifts"})"};
  const struct {
    const char* what;
    std::vector<Call> calls;
    std::vector<const char*> answers;  // "null", or the start of the error text
    int saves;
  } cases[] = {
      {"a failing command inside the run",
       {notes("t1", "x"), clash, notes("t2", "y")},
       {"null", "Database error: UNIQUE constraint failed", "null"},
       1},
      {"only failing commands: nothing to save",
       {clash, clash},
       {"Database error", "Database error"},
       0},
      {"a read between two changes",
       {notes("t1", "p"), read, notes("t2", "q")},
       {"null", "[", "null"},
       2},
      {"a hidden category between two changes (its own write)",
       {notes("t1", "r"), hide, notes("t2", "s")},
       {"null", "null", "null"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    storage::fault::clear();
    int operations = 0;
    const auto replies = queued(c.calls, &operations);
    ASSERT_EQ(replies.size(), c.answers.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      const std::string& got = replies[i].payload;
      EXPECT_EQ(got.rfind(c.answers[i], 0), 0u) << i << ": " << got;
      EXPECT_EQ(replies[i].ok, std::string_view(c.answers[i]) == "null" || c.answers[i][0] == '[');
    }
    EXPECT_EQ(operations, c.saves * single);
    EXPECT_EQ(saved_text(), fresh_text());
  }
  // A lock queued right behind a run whose save fails: the lock saves the changes once more.
  storage::fault::fail_nth(1, EIO);
  const auto replies = queued({notes("t8", "kept"), notes("t9", "kept"), {"lock_vault", "{}"}});
  storage::fault::clear();
  EXPECT_EQ(replies[0].payload, "IO error: Input/output error");
  EXPECT_EQ(replies[1].payload, "IO error: Input/output error");
  EXPECT_EQ(replies[2].payload, "null");
  EXPECT_FALSE(state_.is_unlocked());
  unlock();
  EXPECT_EQ(scalar("SELECT group_concat(notes) FROM transactions WHERE id IN ('t8', 't9')"),
            "kept,kept");
}

// Random edits through the commands, some queued together, some with a failing save: the
// ledger file always holds a fresh rendering of what the last good save saw, and the lock's
// save makes it the whole ledger.
// The end of the run (the window closed, a signal) may come while a run of ledger changes
// waits for its one save, its changes made in memory and each of them still unanswered (the
// page has moved on, as the review queue does). The end's last save writes them, instead of
// taking the ledger for saved and losing them with the process.
TEST_F(SharedSave, TheEndOfTheRunSavesTheChangesOfARunStillWaitingForItsSave) {
  // The bodies run on this thread, inside the run as the serial worker holds it.
  app::Dispatcher here(state_, app::Dispatcher::kDefaultTaskThreads, app::SyncThread::Caller);
  app::register_commands(here);
  {
    app::LedgerSaveShare run;
    for (const Call& c : {notes("t5", "five"), notes("t6", "six")}) {
      ASSERT_TRUE(testing_support::call(here, c.name, c.args).ok) << c.name;
    }
    ASSERT_EQ(saved_text().find("five"), std::string::npos) << "the run's save is still to come";
    app::save_before_exit(state_);  // the end of the run, on the main thread meanwhile
  }
  const std::string saved = saved_text();
  EXPECT_NE(saved.find("'five'"), std::string::npos);
  EXPECT_NE(saved.find("'six'"), std::string::npos);
  EXPECT_TRUE(saved == fresh_text()) << "the saved ledger is a fresh rendering";
}

TEST_F(SharedSave, FilesAfterRandomCommandsAreFreshRenderings) {
  std::mt19937 rng(7);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto id = [&] { return "t" + std::to_string(pick(320)); };
  const auto who = [&] { return R"({"accountId":"a","transactionId":")" + id() + "\","; };
  const std::vector<std::function<Call()>> makers = {
      [&] {
        return Call{"set_transaction_category", who() + R"("category":"Food - Coffee"})"};
      },
      [&] {
        return Call{"set_transaction_category", who() + R"("category":null})"};
      },
      [&] {
        return Call{"set_transaction_tags", who() + R"("tags":["a","b'c"]})"};
      },
      [&] {
        return Call{"set_transaction_notes", who() + R"("notes":"it's \n new"})"};
      },
      [&] {
        return Call{"set_transaction_reviewed", who() + R"("reviewed":true})"};
      },
      [&] {
        return Call{"set_transaction_excluded", who() + R"("excluded":false})"};
      },
      [&] {
        return Call{"set_account_hidden", R"({"accountId":"a","hidden":true})"};
      },
      [&] {
        return Call{"upsert_custom_category", R"({"name":"Food","color":"#abc","sortOrder":)" +
                                                  std::to_string(pick(5)) +
                                                  R"(,"parentName":null})"};
      },
      [&] {
        return Call{"rename_category", R"({"oldName":"Food","newName":"Meals"})"};
      },
      [&] {
        return Call{"rename_category", R"({"oldName":"Meals","newName":"Food"})"};
      },
      [&] {
        return Call{"delete_custom_category", R"({"name":"Meals"})"};
      },
      [&] {
        return Call{"hide_category", R"({"name":"Gifts"})"};
      },
      [&] {
        return Call{"unhide_category", R"({"name":"Gifts"})"};
      },
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<Call> calls;
    for (int i = 0, n = 1 + pick(5); i < n; ++i) calls.push_back(makers[pick(13)]());
    if (round % 10 == 9) {
      exec("DELETE FROM transactions WHERE rowid % 17 = " + std::to_string(pick(17)));
      for (int i = 0; i < 5; ++i) {
        add_transaction("a", "n" + std::to_string(round * 10 + i), 5000 + round, "-2", "NEW");
      }
    }
    const bool fails = pick(6) == 0;
    if (fails) storage::fault::fail_nth(1 + pick(3), EIO);
    queued(calls);
    storage::fault::clear();
    if (!state_.ledger_unsaved()) {
      EXPECT_EQ(saved_text(), fresh_text()) << "round " << round;
    }
  }
  const std::string last = fresh_text();
  EXPECT_EQ(ok("lock_vault"), "null");
  EXPECT_EQ(saved_text(), last);
}

}  // namespace
