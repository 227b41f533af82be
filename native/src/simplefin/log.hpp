#pragma once
// Diagnostic lines of the bank-data client and the synchronisation: the shared writer, which
// escapes every control character and writes each line in one piece. Callers never pass
// credentials, URLs with user information, balances, names, descriptions or answer bodies.
#include <string_view>

#include "support/diagnostics.hpp"

namespace simplefin {

inline void log_line(std::string_view line) { support::diagnostic_line(line); }

}  // namespace simplefin
