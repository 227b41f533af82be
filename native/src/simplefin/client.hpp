#pragma once
// The client of the bank-data protocol: claiming a setup token for its access URL, and
// fetching the account set of the last 35 days with the access URL's credentials. Each call
// builds its own HTTP client and shares nothing with other calls; neither writes to disk.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "simplefin/http_client.hpp"
#include "simplefin/records.hpp"

namespace simplefin {

// Seconds before now at which a fetch starts (35 days).
inline constexpr std::int64_t kFetchWindowSeconds = 35 * 86'400;

// The setup token is the Base64 of the claim URL; one POST to it answers the access URL.
[[nodiscard]] std::expected<std::string, std::string> claim_token(std::string_view setup_token,
                                                                  const ClientOptions& options);

// The request URL of a fetch: the access URL without user information, query and fragment,
// its path without trailing "/", then "/accounts?start-date={start}&pending=1".
std::string accounts_request_url(const ParsedUrl& access_url, std::int64_t start_date);

// Fetches and reads the account set, logging "[SIMPLEFIN]" lines on the way.
[[nodiscard]] std::expected<SimpleFinAccountSet, std::string> fetch_accounts(
    std::string_view access_url, const ClientOptions& options);

}  // namespace simplefin
