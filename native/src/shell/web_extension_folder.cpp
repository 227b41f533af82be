/*
 * Puts the module's bytes into a newly made folder and deletes that folder when its owner goes.
 * The path marks ownership: an empty one owns nothing, and a move empties the source, so one
 * folder is not removed by two objects.
 */
#include "shell/web_extension_folder.hpp"

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "storage/file_io.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

fs::path default_parent() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // A relative path such as "run/user", or one that is no directory, falls through to the
  // temporary folder.
  if (runtime != nullptr && *runtime == '/' && fs::is_directory(runtime, ec)) return runtime;
  return g_get_tmp_dir();
}

}  // namespace

std::expected<WebExtensionFolder, std::string> WebExtensionFolder::write(
    std::span<const std::uint8_t> module, fs::path parent) {
  if (module.empty()) return std::unexpected(std::string("the executable carries no module"));
  if (parent.empty()) parent = default_parent();
  // mkdtemp makes the folder 0700 with a name no one else can have taken.
  std::string name = (parent / "coffernook-web-XXXXXX").string();
  // Replaces the six X's inside the string itself, so the name is final only after this call.
  if (::mkdtemp(name.data()) == nullptr) {
    return std::unexpected("cannot create a folder in " + parent.string() + " (" +
                           std::strerror(errno) + ")");
  }
  WebExtensionFolder folder;
  // Owned from here on: if writing the module fails, the destructor removes the folder.
  folder.path_ = name;
  (void)::chmod(name.c_str(), 0700);  // whatever an unusual umask took away
  const fs::path file = folder.path_ / kModuleName;
  if (auto written = storage::write_file_atomic(file, module, storage::Access::Private); !written) {
    return std::unexpected("cannot write " + file.string() + " (" + written.error().message() +
                           ")");
  }
  return folder;
}

WebExtensionFolder::WebExtensionFolder(WebExtensionFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

WebExtensionFolder& WebExtensionFolder::operator=(WebExtensionFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes first, or nothing would remove it later.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

WebExtensionFolder::~WebExtensionFolder() { remove(); }

void WebExtensionFolder::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

}  // namespace shell
