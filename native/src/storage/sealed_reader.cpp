/*
 * Reads an encrypted file twice, so that plaintext goes out only after the whole file has been
 * authenticated. `authenticate` decrypts everything once for the tag alone, recording a digest per
 * piece and the file size; the reader it returns holds a second, unused cipher stream. `read` then
 * pulls pieces through `open_next`, which compares each with its recorded digest before decrypting
 * it. Both passes must cut the file at the same offsets, and pieces must go through the cipher in
 * order.
 */
#include "storage/sealed_reader.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "storage/storage_testing.hpp"

namespace storage {

namespace fs = std::filesystem;

namespace {

std::function<void(const fs::path&)>& authenticated_hook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

// A short file, a wrong key and changed bytes all give this same error.
StorageError decryption_failed() { return StorageError::crypto(crypto::CryptoError::decryption()); }

// A piece-sized buffer that is wiped when it goes.
struct Scratch {
  std::unique_ptr<std::uint8_t[]> bytes =
      std::make_unique_for_overwrite<std::uint8_t[]>(SealedReader::kPiece);
  ~Scratch() { ::explicit_bzero(bytes.get(), SealedReader::kPiece); }
};

// Decrypts `bytes` in place for the tag's sake only, and wipes what came out.
bool stream_through(crypto::OpenStream& stream, std::span<std::uint8_t> bytes) {
  const bool ok = stream.update(bytes, bytes.data()).has_value();
  ::explicit_bzero(bytes.data(), bytes.size());
  return ok;
}

}  // namespace

SealedReader::SealedReader(FileReader file, crypto::OpenStream stream, crypto::KeyedDigest digest)
    : file_(std::move(file)), stream_(std::move(stream)), digest_(std::move(digest)) {}

SealedReader::SealedReader(SealedReader&&) noexcept = default;
SealedReader& SealedReader::operator=(SealedReader&&) noexcept = default;
SealedReader::~SealedReader() { wipe_held(); }

[[nodiscard]] std::expected<SealedReader, StorageError> SealedReader::authenticate(
    const fs::path& path, const crypto::DerivedKey& key) {
  auto file = FileReader::open(path);
  if (!file) return std::unexpected(StorageError::io(file.error()));
  std::array<std::uint8_t, crypto::kNonceBytes> nonce;
  auto got = file->read_at(0, nonce);
  if (!got) return std::unexpected(StorageError::io(got.error()));
  if (*got < nonce.size()) return std::unexpected(decryption_failed());
  // A stream is used up by running the file through it, so each pass needs its own, begun with the
  // same nonce.
  auto first = crypto::OpenStream::begin(key, nonce);
  auto second = crypto::OpenStream::begin(key, nonce);
  auto digest = crypto::KeyedDigest::begin();
  if (!first || !second || !digest) return std::unexpected(decryption_failed());
  SealedReader reader(std::move(*file), std::move(*second), std::move(*digest));

  // The last 16 bytes read so far may be the tag, so they go through the cipher only once
  // more bytes follow them. What the cipher gives is wiped at once: this pass keeps nothing.
  Scratch piece;
  std::array<std::uint8_t, crypto::kTagBytes> last{};
  std::size_t last_n = 0;
  std::uint64_t offset = crypto::kNonceBytes;
  for (;;) {
    auto n = reader.file_.read_at(offset, {piece.bytes.get(), kPiece});
    if (!n) return std::unexpected(StorageError::io(n.error()));
    if (*n == 0) break;
    std::uint8_t* const bytes = piece.bytes.get();
    auto d = reader.digest_.of(reader.digests_.size(), {bytes, *n});
    if (!d) return std::unexpected(decryption_failed());
    reader.digests_.push_back(*d);
    offset += *n;

    // `go` bytes can no longer belong to the tag, the older ones in `last` first. With 16 held and
    // 5 read, total is 21 and go is 5: five bytes leave `last`, none leave the piece, and `kept`
    // gets the other 11 followed by the 5 new ones.
    const std::size_t total = last_n + *n;
    const std::size_t go = total > crypto::kTagBytes ? total - crypto::kTagBytes : 0;
    const std::size_t from_last = std::min(last_n, go);
    const std::size_t from_piece = go - from_last;
    std::array<std::uint8_t, crypto::kTagBytes> kept{};
    std::copy(last.begin() + from_last, last.begin() + last_n, kept.begin());
    std::copy(bytes + from_piece, bytes + *n, kept.begin() + (last_n - from_last));
    const bool opened = stream_through(*first, {last.data(), from_last}) &&
                        stream_through(*first, {bytes, from_piece});
    ::explicit_bzero(bytes + from_piece, *n - from_piece);
    if (!opened) return std::unexpected(decryption_failed());
    last = kept;
    last_n = total - go;
    // A short read is taken as the end of the file.
    if (*n < kPiece) break;
  }
  reader.size_ = offset;
  // Passing this check also means that the file holds at least a nonce and a tag, so the
  // subtraction of the tag length in `open_next` cannot wrap.
  if (last_n < crypto::kTagBytes || !first->finish(last)) {
    return std::unexpected(decryption_failed());
  }
  if (const auto& hook = authenticated_hook()) hook(path);
  return reader;
}

[[nodiscard]] std::expected<std::size_t, StorageError> SealedReader::read(
    std::span<std::uint8_t> out) {
  if (error_) return std::unexpected(*error_);
  // An empty `out` gives 0 as well, so 0 means the end only to a caller that offered room.
  if (out.empty()) return 0;
  for (;;) {
    if (held_at_ < held_end_) {
      const std::size_t n = std::min(out.size(), held_end_ - held_at_);
      std::memcpy(out.data(), held_.get() + held_at_, n);
      held_at_ += n;
      if (held_at_ == held_end_) wipe_held();
      return n;
    }
    if (next_ == digests_.size()) {
      if (!ended_) {
        if (!stream_.finish(tag_)) return fail(decryption_failed());
        ended_ = true;
      }
      return 0;
    }
    if (out.size() >= kPiece) {
      // The last piece may hold nothing but tag bytes. Returning its 0 would look like the end
      // before the tag was verified, so the loop goes round to `finish`.
      auto n = open_next(out.data());
      if (!n || *n > 0) return n;
      continue;
    }
    if (!held_) held_ = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
    auto n = open_next(held_.get());
    if (!n) return n;
    held_at_ = 0;
    held_end_ = *n;
  }
}

[[nodiscard]] std::expected<std::size_t, StorageError> SealedReader::open_next(std::uint8_t* into) {
  const std::uint64_t offset = crypto::kNonceBytes + std::uint64_t{next_} * kPiece;
  // Limited by the size from the first pass, so bytes appended since are not read. `next_` is
  // below the number of digests here, which keeps `offset` below `size_`.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_ - offset));
  auto n = file_.read_at(offset, {into, want});
  if (!n) return fail(StorageError::io(n.error()));
  // Exactly the bytes the first pass digested, or nothing of them goes on.
  if (*n != want) return fail(decryption_failed());
  auto d = digest_.of(next_, {into, want});
  if (!d || !crypto::KeyedDigest::same(*d, digests_[next_])) return fail(decryption_failed());

  // The tag may straddle two pieces. With 131062 bytes of ciphertext, the first piece of 131072
  // has a body of 131062 and fills tag_[0] to tag_[9]; the second, of 6 bytes, has no body and
  // fills tag_[10] to tag_[15].
  const std::uint64_t body_end = size_ - crypto::kTagBytes;
  const std::size_t body =
      offset < body_end ? static_cast<std::size_t>(std::min<std::uint64_t>(want, body_end - offset))
                        : 0;
  for (std::size_t i = body; i < want; ++i) {
    tag_[static_cast<std::size_t>(offset + i - body_end)] = into[i];
  }
  if (!stream_.update({into, body}, into)) return fail(decryption_failed());
  ++next_;
  return body;
}

// Keeps the error, which `read` checks first, so a reader that failed once hands out nothing more.
[[nodiscard]] std::expected<std::size_t, StorageError> SealedReader::fail(StorageError error) {
  wipe_held();
  error_ = error;
  return std::unexpected(std::move(error));
}

// Wipes the full buffer, not just the unread range, and keeps it allocated for the next piece.
void SealedReader::wipe_held() {
  if (held_) ::explicit_bzero(held_.get(), kPiece);
  held_at_ = held_end_ = 0;
}

namespace testing {

// The hook runs in `authenticate` after the tag has verified and before the second pass can begin;
// an empty function removes it.
void on_authenticated(std::function<void(const fs::path&)> hook) {
  authenticated_hook() = std::move(hook);
}

}  // namespace testing

}  // namespace storage
