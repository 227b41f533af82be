#pragma once
// Diagnostic lines on standard error ("[SIMPLEFIN]", "[SYNC]", "[DB]"). A desktop session keeps
// standard error in the system journal, on disk and in plain text, so a line says what
// happened (counts, statuses, ids) and never carries what the person keeps (balances, names,
// descriptions, answer bodies) or a credential. Whatever a line quotes is made inert.
#include <string>
#include <string_view>

namespace support {

// The text with every control character written as an escape: C0 and DEL as \xHH, C1 as
// \u00HH, and each byte that is not part of valid UTF-8 as \xHH. Nothing quoted can then start
// a line of its own or send a command to a terminal.
std::string escape_controls(std::string_view text);

// Writes the escaped line and a line feed in one write, so lines of concurrent tasks never
// interleave mid-line.
void diagnostic_line(std::string_view line);

}  // namespace support
