#pragma once
// Which addresses the window may show. Everything else is refused, so that no content but
// the application's own page ever runs beside the host bridge.
#include <string_view>

namespace shell {

inline constexpr std::string_view kAppScheme = "coffernook";
inline constexpr std::string_view kAppOrigin = "coffernook://localhost";

// An address on the application's own origin.
bool is_app_url(std::string_view uri);

// Navigation of the window or of a frame inside it: the app origin, blank and srcdoc
// documents, and blobs the page made itself.
bool navigation_allowed(std::string_view uri);

}  // namespace shell
