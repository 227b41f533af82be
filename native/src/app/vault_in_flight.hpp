#pragma once
// Attachment files whose document the vault file may not name: an import writes the file
// before the vault save that names it, and a delete removes the file after the vault save that
// forgets it. A run that ends between the two (a crash, a kill, a power cut, a lock that drops
// changes it could not save) would leave an encrypted file no document names, for good: the
// deleted document's among them. So the id is noted, before the file is written or the
// document forgotten, in data/vault/attachments.in-flight, and the note goes once every change
// is saved. At the next unlock, the noted files that the vault read from disk names no
// document of are removed. Only noted ids are looked at: a file named by a vault kept
// elsewhere (a backup put back) is never taken for a left-over.
#include <cstddef>

#include "app/app_state.hpp"
#include "models/vault.hpp"
#include "support/uuid.hpp"

namespace app {

// Notes `id` before its attachment file is written, or before its document is forgotten.
// Unflushed: what a crash of the process must not lose; a failure is no reason to refuse the
// import or the delete (the note only spares the disk).
void note_attachment_in_flight(const AppState& state, const support::Uuid& id);

// After a command that noted ids: when every change is saved, every noted file is named by the
// vault file or already removed, and the note goes.
void settle_attachments_in_flight(const AppState& state);

// At an unlock, with the vault just read from disk: the noted files it names no document of
// are removed (in either layout), then the note. The vault's folder is flushed first, so that
// the vault file read is the one a power cut leaves; when that fails, nothing is removed and
// the note stays. Answers how many files were removed.
std::size_t remove_attachments_left_in_flight(const AppState& state, const models::Vault& vault);

}  // namespace app
