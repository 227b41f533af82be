#pragma once
// What a start-up does to the store before this process writes anything into it: the
// leftovers of interrupted writes go, and the store is made private again.
#include <cstddef>

#include "storage/storage.hpp"

namespace storage {

struct TidyResult {
  std::size_t temporaries_removed = 0;
  std::size_t modes_tightened = 0;
};

// Removes the temporaries that interrupted atomic writes left behind: only regular files that
// bear a temporary name (each write's own, or the older fixed one) of a file the store writes,
// in the folder where it writes it (header.json and the terms marker in the data folder, the
// vault file, the attachments, the ledger). The data folder's lock file is left alone. Then
// takes group and other access from every file and folder under the data folder, and from the
// inbox folder itself (whose 0700 already keeps everyone else away from what the person drops
// into it). Links are never followed; what cannot be changed is left. Must run before
// anything is written, and with the data folder's lock held, or it could remove a write in
// progress.
TidyResult tidy_store(const Storage& storage);

}  // namespace storage
