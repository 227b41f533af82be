#pragma once
// The folder from which WebKit loads the application's web process extension
// (web_process/guard.cpp). The executable is self-contained, so it carries the module's bytes
// and writes them at start into a new folder of this run's own, private to the user (0700,
// the module 0600), in the session's runtime folder ($XDG_RUNTIME_DIR, itself private and
// emptied at log-out) or else the temporary folder. The end of the run removes it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace shell {

class WebExtensionFolder {
 public:
  // The file name of the module inside the folder (WebKit loads every "*.so" there).
  static constexpr const char* kModuleName = "coffernook-web-guard.so";

  // Writes `module` into a new private folder under `parent` (empty: the runtime folder, else
  // the temporary folder). The error names what failed on which path.
  [[nodiscard]] static std::expected<WebExtensionFolder, std::string> write(
      std::span<const std::uint8_t> module, std::filesystem::path parent = {});

  WebExtensionFolder(WebExtensionFolder&& other) noexcept;
  WebExtensionFolder& operator=(WebExtensionFolder&& other) noexcept;
  WebExtensionFolder(const WebExtensionFolder&) = delete;
  WebExtensionFolder& operator=(const WebExtensionFolder&) = delete;
  ~WebExtensionFolder();  // removes the folder

  const std::filesystem::path& path() const { return path_; }
  // Removes the module and its folder (the end of the run, which skips destructors).
  void remove() noexcept;

 private:
  WebExtensionFolder() = default;
  std::filesystem::path path_;
};

}  // namespace shell
