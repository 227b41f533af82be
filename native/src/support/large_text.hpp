#pragma once
// Room for a text of tens of megabytes that is about to be written whole (the whole-ledger
// answer). The first write to each ordinary 4 KiB page of fresh memory costs a page fault,
// which would take most of the time of writing such a text; the room is therefore offered to
// the kernel for huge pages. Advice only: where the kernel declines, nothing changes.
#include <cstddef>
#include <string>

namespace support {

void reserve_large(std::string& text, std::size_t bytes);

}  // namespace support
