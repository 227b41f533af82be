// Writes the data folder that the window benchmarks start the application on: a vault under
// a PIN holding text notes of about 2 KB and file attachments, and a ledger of transactions
// over 20 accounts (ids ACT-<n>, transactions TRN-<n> on account ACT-<n % 20>).
//   coffernook_bench_world <data folder> <pin> <notes> <transactions> [<attachments> [<pdf bytes>]]
// With attachments, all but one are small binary files ("Scan <n>.bin", 16 KB); the last is
// "large.pdf", a valid one-page PDF padded to <pdf bytes> (default 100 MB). Everything is
// written through the application's own import and save code.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "app/finance_state.hpp"
#include "app/vault_common.hpp"
#include "app/vault_import.hpp"
#include "finance_db/finance_db_testing.hpp"

namespace {

// Shared by both loops in fill_ledger: one inserts ACT-0 to ACT-19, the other picks an account
// with i % kAccounts, so every transaction names an account that was inserted.
constexpr int kAccounts = 20;

// Because this never returns, callers can use a result straight after their check. std::exit does
// not unwind the callers' locals.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "coffernook_bench_world: %s\n", what.c_str());
  std::exit(1);
}

// SQLite may leave the message null, hence the "?" fallback. The message is not freed because die
// ends the process.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    die(sql + ": " + (error != nullptr ? error : "?"));
  }
}

// Each of the 34 characters is equally likely. Five are spaces, so about one byte in seven is a
// space and the text breaks into word-like runs.
std::string words(std::mt19937& rng, std::size_t bytes) {
  static constexpr std::string_view kLetters = "etaoinshrdlucmfwypvbgkqjxz     .,\n";
  std::string out(bytes, ' ');
  for (auto& c : out) c = kLetters[rng() % kLetters.size()];
  return out;
}

// Needs setup_pin to have run, otherwise there is no vault to lock. The lock lasts until return,
// and nothing is saved here; main does that once the attachments are in too.
void fill_vault(app::AppState& state, int notes, std::mt19937& rng) {
  auto vault = state.lock_vault();
  if (!vault.has_value()) die("no vault after set-up");
  for (int i = 0; i < notes; ++i) {
    // The second tag repeats every 40 notes: notes 3, 43 and 83 all carry "note3".
    vault->add_document(models::Document::new_text_note(
        "Note " + std::to_string(i), words(rng, 2'000), {"2025", "note" + std::to_string(i % 40)}));
  }
}

void fill_ledger(app::AppState& state, int transactions, std::mt19937& rng) {
  static const char* const kShops[] = {"CORNER GROCER", "CITY TRANSIT", "RIVER CAFE #",
                                       "BOOK NOOK",     "FUEL STOP ",   "POS HARDWARE ",
                                       "STREAMING CO",  "PAYROLL ACME"};
  auto db = state.lock_finance_db();
  if (!db.has_value()) die("no ledger after set-up");
  sqlite3* h = finance_db::testing::connection(*db);
  // One transaction around all the inserts spares SQLite a commit per row, which would dominate
  // the run time for large counts.
  exec(h, "BEGIN");
  exec(h,
       "INSERT INTO institutions (id, name, domain, url, sfin_url) VALUES ('bank', 'Bank', "
       "'bank.example', 'https://bank.example', NULL)");
  for (int a = 0; a < kAccounts; ++a) {
    exec(h,
         "INSERT INTO accounts (id, institution_id, name, currency, balance, "
         "available_balance, balance_date, last_sync_at) VALUES ('ACT-" +
             std::to_string(a) + "', 'bank', 'Account " + std::to_string(a) +
             "', 'USD', '100.00', NULL, 1700000000, 1700000000)");
  }
  for (int i = 0; i < transactions; ++i) {
    finance_db::StoredTransaction t;
    t.id = "TRN-" + std::to_string(i);
    t.account_id = "ACT-" + std::to_string(i % kAccounts);
    // Postings are 157 seconds apart, so TRN-1000 lands at 1600157000. The cast comes before the
    // multiplication because an int product would overflow past about 13.6 million rows.
    t.posted = 1'600'000'000 + static_cast<std::int64_t>(i) * 157;
    // The cents run from 10 to 99, so they always have two digits without padding; amounts range
    // from -0.10 to -499.99.
    t.amount = "-" + std::to_string(rng() % 500) + "." + std::to_string(10 + rng() % 90);
    t.description = std::string(kShops[rng() % std::size(kShops)]) + std::to_string(rng() % 9999);
    if (rng() % 3 == 0) t.category = "Shopping - Groceries";
    t.created_at = t.posted + 60;
    if (!db->upsert_transaction(t)) die("transaction " + t.id);
  }
  exec(h, "COMMIT");
}

// A valid one-page PDF of about `size` bytes: the page's text, and a stream no page refers to
// that pads the file.
std::vector<std::uint8_t> big_pdf(std::size_t size) {
  // Position sets the object number: entry i is written as object i + 1, and references such as "2
  // 0 R" depend on it. Reordering entries means renumbering the references.
  static const char* const kObjects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R /Resources << /Font "
      "<< /F1 5 0 R >> >> >>",
      "<< /Length 44 >>\nstream\nBT /F1 18 Tf 20 70 Td (A large PDF) Tj ET\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(kObjects); ++i) {
    // The offset must be taken before the object is appended, since the xref table points at the
    // first byte of "N 0 obj". Object 1 starts at 9, right after the header line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + kObjects[i] + "\nendobj\n";
  }
  offsets.push_back(out.size());
  // The 512 bytes leave room for the padding object's wrapper, the xref table and the trailer, so
  // a padded file ends slightly under the requested size. A size too small for that gives no
  // padding instead of wrapping the unsigned subtraction.
  const std::size_t pad = size > out.size() + 512 ? size - out.size() - 512 : 0;
  out += "6 0 obj\n<< /Length " + std::to_string(pad) + " >>\nstream\n";
  out.append(pad, 'A');
  out += "\nendstream\nendobj\n";
  const std::size_t xref = out.size();
  // The count is one more than the objects written because entry 0 is the head of the free list.
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    std::string n = std::to_string(o);
    // Every entry must be exactly 20 bytes, including the space before the newline; offset 9
    // becomes "0000000009 00000 n ". All offsets precede the padding, so they stay short whatever
    // the size.
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return {out.begin(), out.end()};
}

void import(app::AppState& state, const std::string& name, std::vector<std::uint8_t> bytes) {
  auto doc = app::import_prepared(state, app::prepare_file(name, std::move(bytes)), name, name, {});
  if (!doc) die("import " + name + ": " + doc.error().text);
}

void fill_attachments(app::AppState& state, int attachments, std::size_t pdf_bytes,
                      std::mt19937& rng) {
  // Stops one short to leave room for the PDF: 3 attachments give Scan 0, Scan 1 and large.pdf,
  // while 1 gives only the PDF.
  for (int i = 0; i + 1 < attachments; ++i) {
    std::vector<std::uint8_t> bytes(16 * 1024);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    bytes[0] = 0;  // binary, so never taken for text
    import(state, "Scan " + std::to_string(i) + ".bin", std::move(bytes));
  }
  if (attachments > 0) import(state, "large.pdf", big_pdf(pdf_bytes));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    die("usage: coffernook_bench_world <data folder> <pin> <notes> <transactions> "
        "[<attachments> [<pdf bytes>]]");
  }
  const std::filesystem::path data = argv[1];
  const std::string pin = argv[2];
  const int notes = std::atoi(argv[3]);
  const int transactions = std::atoi(argv[4]);
  const int attachments = argc > 5 ? std::atoi(argv[5]) : 0;
  const std::size_t pdf_bytes = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 100'000'000;

  app::AppState state{storage::Storage(data)};
  // Commands must answer on the calling thread, since set_up is tested as soon as dispatch
  // returns.
  app::Dispatcher dispatcher(state, 1, app::SyncThread::Caller);
  app::register_commands(dispatcher);
  auto payload = app::payload_from_json_text(nlohmann::json{{"pin", pin}}.dump());
  bool set_up = false;
  app::Invocation setup{"setup_pin", std::move(*payload), app::Responder([&](app::Reply r) {
                          if (!r.ok) die("setup_pin: " + r.payload);
                          set_up = true;
                        })};
  dispatcher.dispatch(std::move(setup));
  if (!set_up) die("setup_pin did not answer");

  // The fixed seed makes runs with the same arguments draw the same sequence. The fill functions
  // share the generator, so changing the note count also changes the later random content.
  std::mt19937 rng(2024);
  fill_vault(state, notes, rng);
  fill_attachments(state, attachments, pdf_bytes, rng);
  if (auto saved = app::save_vault(state); !saved) die("vault save: " + saved.error());
  fill_ledger(state, transactions, rng);
  if (auto saved = app::save_finance_db(state); !saved) die("ledger save: " + saved.error());
  std::printf("%d notes, %d attachments, %d transactions in %s\n", notes, attachments, transactions,
              data.c_str());
  return 0;
}
