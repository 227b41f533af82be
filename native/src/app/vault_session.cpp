// PIN set-up, unlock and lock, and the vault save every change goes through.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "app/commands.hpp"
#include "app/finance_state.hpp"
#include "app/vault_common.hpp"
#include "app/vault_files.hpp"
#include "app/vault_in_flight.hpp"
#include "crypto/crypto.hpp"
#include "storage/file_io.hpp"
#include "storage/folder_walk.hpp"
#include "storage/storage.hpp"
#include "support/diagnostics.hpp"
#include "support/paths.hpp"
#include "support/utf8.hpp"

namespace app {

namespace {

constexpr std::string_view kPinRule = "PIN must be exactly 5 digits";
constexpr std::string_view kVaultAlreadyExists = "Vault already exists";

std::string header_missing_text(const storage::Storage& storage) {
  return "The data folder " + support::path_text(storage.data_dir()) +
         " holds a vault whose header.json is missing, so it cannot be unlocked, and a new "
         "set-up would overwrite it. Nothing was changed. To unlock it, put header.json back "
         "into that folder from a backup; to start a new vault instead, first move the data "
         "folder somewhere else.";
}

std::string io_text(int code) {
  return storage::StorageError::io(storage::IoError{code}).to_string();
}
std::string io_text(const storage::IoError& e) { return storage::StorageError::io(e).to_string(); }
std::string serialization_text(std::string detail) {
  return storage::StorageError::serialization(std::move(detail)).to_string();
}

bool is_five_digits(std::string_view pin) {
  if (pin.size() != 5) return false;
  for (char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Key first, then the vault, one slot at a time; whatever the slots held is wiped or dropped.
void install(AppState& state, crypto::DerivedKey key, models::Vault vault) {
  {
    auto slot = state.lock_key();
    if (slot.has_value()) slot->zeroize();
    slot.value().reset();
    slot.value().emplace(std::move(key));
  }
  {
    auto slot = state.lock_vault();
    slot.value() = std::move(vault);
    state.set_vault_unsaved(false);
  }
}

// Any entry counts, even one whose type cannot be read.
bool folder_has_entries(const std::filesystem::path& dir) {
  bool found = false;
  (void)storage::walk_folder(dir, {.max_levels = 1}, [&found](const storage::WalkEntry&) {
    found = true;
    return storage::WalkStep::Stop;
  });
  return found;
}

// Whether the data folder still holds what a vault leaves on disk (its file in either layout,
// the ledger, an attachment), which only the lost header could open again.
bool holds_vault_without_header(const storage::Storage& storage) {
  return path_exists(storage.vault_path_new()) || path_exists(storage.vault_path_legacy()) ||
         path_exists(storage.finance_db_path()) || folder_has_entries(storage.attachments_dir()) ||
         folder_has_entries(storage.attachments_dir_legacy());
}

// Moves a data folder of the old layout (vault.enc and attachments/ directly in it) into
// vault/. Runs only after the PIN was verified; steps already done stay done on a failure.
[[nodiscard]] std::expected<void, std::string> migrate_legacy_layout(
    const storage::Storage& storage) {
  if (!path_exists(storage.vault_path_legacy()) || path_exists(storage.vault_path_new())) {
    return {};
  }
  if (auto dir = storage.ensure_vault_dir(); !dir) return std::unexpected(dir.error().to_string());
  if (!path_exists(storage.finance_dir())) {
    if (auto ok = storage::create_dirs(storage.finance_dir()); !ok) {
      return std::unexpected(io_text(ok.error()));
    }
  }
  if (!path_exists(storage.vault_path_new())) {
    if (::rename(storage.vault_path_legacy().c_str(), storage.vault_path_new().c_str()) != 0) {
      return std::unexpected(io_text(errno));
    }
  }
  if (path_exists(storage.attachments_dir_legacy()) && !path_exists(storage.attachments_dir())) {
    if (::rename(storage.attachments_dir_legacy().c_str(), storage.attachments_dir().c_str()) !=
        0) {
      return std::unexpected(io_text(errno));
    }
  }
  return {};
}

// A set-up that was stopped after writing its header but before renaming its vault into
// place: the staged vault is complete (it was flushed before the header was written), so the
// rename is done now. Runs only after the PIN was verified, and only when the folder has no
// vault file in either layout.
[[nodiscard]] std::expected<void, std::string> finish_interrupted_setup(
    const storage::Storage& storage) {
  if (path_exists(storage.vault_path_new()) || path_exists(storage.vault_path_legacy()) ||
      !path_exists(storage.vault_path_setup())) {
    return {};
  }
  if (auto ok = storage::rename_in_folder(storage.vault_path_setup(), storage.vault_path_new());
      !ok) {
    return std::unexpected(io_text(ok.error()));
  }
  return {};
}

// Reads, opens and parses the vault file of an unlocked data folder.
[[nodiscard]] std::expected<models::Vault, std::string> load_vault(const storage::Storage& storage,
                                                                   const crypto::DerivedKey& key) {
  const auto path = path_exists(storage.vault_path_new()) ? storage.vault_path_new()
                                                          : storage.vault_path_legacy();
  auto direct = storage.read_vault_direct(path, key);
  if (!direct) return std::unexpected(direct.error().to_string());
  if (*direct) return std::move(**direct);
  // The file is authentic, but its text is not one the quick way reads: read whole, it names
  // the problem (invalid UTF-8, text that is not a vault), or it is read in one of the forms
  // that way leaves alone.
  auto bytes = storage::read_file(path);
  if (!bytes) return std::unexpected(io_text(bytes.error()));
  const std::string decryption_failed =
      storage::StorageError::crypto(crypto::CryptoError::decryption()).to_string();
  if (!crypto::open_envelope_in_place(key, *bytes)) return std::unexpected(decryption_failed);
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!support::is_valid_utf8(text)) return std::unexpected(decryption_failed);
  auto vault = models::vault_from_json(text);
  if (!vault) return std::unexpected(serialization_text(vault.error()));
  return vault;
}

[[nodiscard]] CommandResult check_vault_exists(AppState& state) {
  return bool_answer(path_exists(state.storage().header_path()));
}

[[nodiscard]] CommandResult setup_pin(std::string pin, AppState& state) {
  if (!is_five_digits(pin)) return fail(kPinRule);
  const auto& storage = state.storage();
  // A second set-up would replace the salt and leave every stored document unreadable; without
  // the header it would even write an empty vault over the documents.
  if (path_exists(storage.header_path())) return fail(kVaultAlreadyExists);
  if (holds_vault_without_header(storage)) return fail(header_missing_text(storage));

  models::VaultHeader header;
  crypto::random_bytes(header.salt);
  auto key = crypto::DerivedKey::derive_from_pin(pin, header.salt);
  if (!key) return fail(key.error().to_string());
  header.version = 1;
  header.pin_verifier = key->create_verifier();

  if (auto ok = storage.ensure_data_dir(); !ok) return fail(ok.error().to_string());
  // There is no ledger file (checked above), so the ledger starts empty. It is made before
  // anything is written, so that every failure answer leaves the folder and the state as they
  // were: locked, and with no vault file that the missing-header check would then refuse.
  auto ledger = finance_db::FinanceDb::create_empty();
  if (!ledger) return fail(ledger.error().to_string());
  // All or nothing, also when the process is killed on the way: the new vault is written under
  // its set-up name, then the header, and only then is the vault renamed into place. Before
  // the header exists the folder holds no vault file (a staged one without its header can
  // never be opened, and the next set-up writes over it); after it, the unlock finishes the
  // rename (finish_interrupted_setup). A vault file without a header is therefore never one
  // of ours, and stays refused.
  // A failed write may still have put its file in place (only the folder flush failed). All
  // three files are this command's own, as the folder held none of them that counts, and all
  // go again, header first: the folder is left as it was and a new set-up can follow.
  const auto undo = [&storage] {
    ::unlink(storage.header_path().c_str());
    ::unlink(storage.vault_path_new().c_str());
    ::unlink(storage.vault_path_setup().c_str());
  };
  models::Vault vault = models::Vault::new_vault();
  if (auto ok = storage.save_vault_as(storage.vault_path_setup(), vault, *key); !ok) {
    undo();
    return fail(ok.error().to_string());
  }
  const std::string text = models::header_to_json(header);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size());
  if (auto ok = storage::write_file_atomic(storage.header_path(), bytes); !ok) {
    undo();
    return fail(io_text(ok.error()));
  }
  if (auto ok = storage::rename_in_folder(storage.vault_path_setup(), storage.vault_path_new());
      !ok) {
    undo();
    return fail(io_text(ok.error()));
  }

  install(state, std::move(*key), std::move(vault));
  {
    auto slot = state.lock_finance_db();
    slot.value() = std::move(*ledger);
    state.set_ledger_unsaved(false);
  }
  return null_answer();
}

[[nodiscard]] CommandResult verify_pin(std::string pin, AppState& state) {
  const auto& storage = state.storage();
  auto header_bytes = storage::read_file(storage.header_path());
  if (!header_bytes) return fail(io_text(header_bytes.error()));
  std::string_view header_text(reinterpret_cast<const char*>(header_bytes->data()),
                               header_bytes->size());
  if (!support::is_valid_utf8(header_text)) {
    return fail(
        storage::StorageError{storage::StorageError::Kind::Io, "stream did not contain valid UTF-8"}
            .to_string());
  }
  auto header = models::header_from_json(header_text);
  if (!header) return fail(serialization_text(header.error()));

  auto key = crypto::DerivedKey::derive_from_pin(pin, header->salt);
  if (!key) return fail(key.error().to_string());
  if (key->create_verifier() != header->pin_verifier) {
    return bool_answer(false);  // the key is wiped as it leaves scope
  }

  if (auto ok = finish_interrupted_setup(storage); !ok) return fail(std::move(ok.error()));
  if (auto ok = migrate_legacy_layout(storage); !ok) return fail(std::move(ok.error()));
  auto vault = load_vault(storage, *key);
  if (!vault) return fail(std::move(vault.error()));
  (void)remove_attachments_left_in_flight(state, *vault);

  install(state, std::move(*key), std::move(*vault));
  // A ledger that cannot be opened must not lock the person out of intact documents: the
  // vault opens, the ledger stays unloaded (every ledger command answers "Finance database not
  // loaded") and its file is left exactly as it is, never replaced by an empty ledger. Only
  // the kind of failure is logged: a database message may quote the decrypted script.
  if (auto ok = open_ledger_after_unlock(state); !ok) {
    const std::string& text = ok.error();
    support::diagnostic_line("[DB] The finance ledger could not be opened (" +
                             text.substr(0, text.find(':')) +
                             "); it stays unloaded and its file is kept");
  }
  return bool_answer(true);
}

// Of a text other than the system's own only the kind is logged: a ledger's error text may
// quote what it holds.
void report_lost_changes(const std::string& text) {
  const bool system_text = text.starts_with("IO error: ");
  support::diagnostic_line("[STORE] The latest changes could not be saved (" +
                           (system_text ? text : text.substr(0, text.find(':'))) +
                           "); they are lost");
}

// Without `discardUnsaved`, a change that exists only in memory is never dropped: when its
// save fails once more, the answer is that save's error and the vault stays open. With it, or
// when nothing is unsaved, the lock always locks (a failed save of a ledger without unsaved
// changes loses nothing: its file holds all of it). A change lost so is said on stderr.
// The key slot is held from the save to the wipe, so that no change slips in between.
[[nodiscard]] CommandResult lock_vault(std::optional<bool> discard_unsaved, AppState& state) {
  {
    auto slot = state.lock_key();
    if (slot.has_value()) {
      auto saved = save_unsaved_changes(state, *slot, LedgerSave::Always);
      if (!saved) {
        if (!discard_unsaved.value_or(false)) return fail(std::move(saved.error()));
        report_lost_changes(saved.error());
      }
      slot->zeroize();
    }
    slot.value().reset();
  }
  {
    auto slot = state.lock_vault();
    slot.value().reset();
    state.set_vault_unsaved(false);
  }
  {
    auto slot = state.lock_finance_db();
    slot.value().reset();
    state.set_ledger_unsaved(false);
  }
  return null_answer();
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> save_vault(AppState& state) {
  auto key = state.key();
  if (!key) return std::unexpected(std::move(key.error()));
  auto vault = state.vault();
  if (!vault) return std::unexpected(std::move(vault.error()));
  auto saved = state.storage().save_vault(**vault, **key);
  state.set_vault_unsaved(!saved);
  if (!saved) return std::unexpected(saved.error().to_string());
  return {};
}

[[nodiscard]] std::expected<void, std::string> open_ledger_after_unlock(AppState& state) {
  return open_finance_db(state);
}

[[nodiscard]] std::expected<void, std::string> save_unsaved_changes(AppState& state,
                                                                   LedgerSave ledger) {
  auto key = state.key();
  if (!key) return {};  // locked: nothing is held that a save could still write
  return save_unsaved_changes(state, **key, ledger);
}

[[nodiscard]] std::expected<void, std::string> save_unsaved_changes(
    AppState& state, const crypto::DerivedKey& key, LedgerSave ledger) {
  std::optional<std::string> first_error;
  {
    auto vault = state.lock_vault();
    if (vault.has_value() && state.vault_unsaved()) {
      auto saved = state.storage().save_vault(*vault, key);
      state.set_vault_unsaved(!saved);
      if (!saved) first_error = saved.error().to_string();
    }
  }
  {
    auto db = state.lock_finance_db();
    const bool unsaved = state.ledger_unsaved();
    if (db.has_value() && (unsaved || ledger == LedgerSave::Always)) {
      auto saved = db->save(state.storage().finance_db_path(), key);
      // A ledger whose file already held all of it loses nothing when this save fails.
      state.set_ledger_unsaved(unsaved && !saved);
      if (!saved && unsaved && !first_error) first_error = saved.error().to_string();
    }
  }
  if (first_error) return std::unexpected(std::move(*first_error));
  return {};
}

void save_before_exit(AppState& state) {
  if (auto saved = save_unsaved_changes(state, LedgerSave::WhenUnsaved); !saved) {
    report_lost_changes(saved.error());
  }
}

[[nodiscard]] std::expected<support::Uuid, std::string> parse_document_id(std::string_view text) {
  auto id = support::Uuid::parse(text);
  if (!id) return std::unexpected(std::string(kInvalidDocumentId));
  return *id;
}

[[nodiscard]] CommandResult document_answer(const models::Document& document) {
  auto text = models::to_json(document);
  if (!text) return fail(std::move(text.error()));
  return Answer{RawJson{std::move(*text)}};
}

void register_vault_session_commands(Dispatcher& dispatcher) {
  dispatcher.bind<>("check_vault_exists", check_vault_exists);
  dispatcher.bind<std::string>("setup_pin", setup_pin);
  dispatcher.bind<std::string>("verify_pin", verify_pin);
  dispatcher.bind<std::optional<bool>>("lock_vault", lock_vault);
}

void register_vault_commands(Dispatcher& dispatcher) {
  register_vault_session_commands(dispatcher);
  register_vault_document_commands(dispatcher);
  register_vault_import_commands(dispatcher);
  register_vault_inbox_commands(dispatcher);
  register_vault_attachment_commands(dispatcher);
}

}  // namespace app
