/*
 * Decides by prefix whether an address belongs to the application's origin; the navigation check
 * builds on that test and adds two exact blank documents and blobs.
 */
#include "shell/navigation.hpp"

namespace shell {

bool is_app_url(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  // "coffernook://localhost.evil/..." or "...localhost:8080" are other origins.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool navigation_allowed(std::string_view uri) {
  if (is_app_url(uri)) return true;
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  constexpr std::string_view kBlob = "blob:";
  return uri.starts_with(kBlob) && is_app_url(uri.substr(kBlob.size()));
}

}  // namespace shell
