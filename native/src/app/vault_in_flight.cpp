#include "app/vault_in_flight.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "support/diagnostics.hpp"

namespace app {

namespace {

// The note's reads and writes call the system directly, not storage's file functions: those
// are counted by the tests' fault injection, and an unlock's look for a note (mostly absent)
// would move the fault points of every store write the tests aim at.

// Far beyond the ids of any import (37 bytes each); a longer note is read this far.
constexpr std::size_t kMaxNoteBytes = 64u << 20;

int open_repeating(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_note(const char* path) {
  std::string text;
  const int fd = open_repeating(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return text;
  char buf[1 << 16];
  while (text.size() < kMaxNoteBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool flush_folder(const char* path) {
  const int fd = open_repeating(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

bool removed(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace

void note_attachment_in_flight(const AppState& state, const support::Uuid& id) {
  const auto path = state.storage().attachments_in_flight_path();
  const int fd =
      open_repeating(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)write_all(fd, id.to_string() + "\n");
  ::close(fd);
}

void settle_attachments_in_flight(const AppState& state) {
  if (state.vault_unsaved()) return;
  ::unlink(state.storage().attachments_in_flight_path().c_str());
}

std::size_t remove_attachments_left_in_flight(const AppState& state, const models::Vault& vault) {
  const auto& storage = state.storage();
  const auto note_path = storage.attachments_in_flight_path();
  const std::string text = read_note(note_path.c_str());
  if (text.empty()) return 0;
  if (!flush_folder(storage.vault_dir().c_str())) return 0;

  std::vector<support::Uuid> named;
  named.reserve(vault.documents.size());
  for (const auto& doc : vault.documents) named.push_back(doc.id);
  std::sort(named.begin(), named.end());

  std::size_t count = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // A line the crash cut short names no file: its file was not begun.
    auto id = support::Uuid::parse(line);
    if (!id || id->to_string() != line) continue;
    if (std::binary_search(named.begin(), named.end(), *id)) continue;
    const bool current = removed(storage.attachment_path(*id));
    const bool legacy = removed(storage.attachment_path_legacy(*id));
    if (current || legacy) ++count;
  }
  ::unlink(note_path.c_str());
  if (count > 0) {
    support::diagnostic_line("[STORE] Removed " + std::to_string(count) +
                             " attachment file(s) that no document names, left by an import "
                             "or a delete that the end of a run cut off");
  }
  return count;
}

}  // namespace app
