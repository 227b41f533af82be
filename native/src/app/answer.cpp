#include "app/answer.hpp"

#include <sys/mman.h>

#include <array>
#include <cstring>

#include "support/utf8.hpp"

namespace app {

namespace {

// Asks for huge pages for a large buffer not yet touched: first touches of fresh memory are
// what an answer of several times the attachment's size costs most.
void advise_huge_pages(char* begin, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 4 * kHuge) return;
  auto start = (reinterpret_cast<std::uintptr_t>(begin) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(kHuge - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)size;
#endif
}

}  // namespace

CommandResult written_answer(support::JsonWriter& json) {
  if (json.failed()) return std::unexpected(json.error());
  return Answer{RawJson{json.take()}};
}

CommandResult text_answer(std::string_view text) {
  support::JsonWriter json(text.size() + 2);
  json.string(text);
  return written_answer(json);
}

CommandResult text_list_answer(const std::vector<std::string>& texts) {
  std::size_t size = 2;
  for (const std::string& text : texts) size += text.size() + 3;
  support::JsonWriter json(size);
  json.string_list(texts);
  return written_answer(json);
}

std::string byte_array_json(std::span<const std::uint8_t> bytes) {
  struct Digits {
    std::array<char, 4> text;
    std::uint8_t length;
  };
  static const std::array<Digits, 256> kDigits = [] {
    std::array<Digits, 256> table{};
    for (int v = 0; v < 256; ++v) {
      std::string s = std::to_string(v) + ",";
      table[v].length = static_cast<std::uint8_t>(s.size());
      std::copy(s.begin(), s.end(), table[v].text.begin());
    }
    return table;
  }();
  std::string out;
  // Written in place without zero-filling first: at 4 bytes per byte the answer is large.
  out.resize_and_overwrite(bytes.size() * 4 + 2, [&](char* begin, std::size_t size) {
    advise_huge_pages(begin, size);
    char* p = begin;
    *p++ = '[';
    for (std::uint8_t b : bytes) {
      const Digits& d = kDigits[b];
      std::memcpy(p, d.text.data(), 4);  // each entry is padded to 4, so a fixed copy is safe
      p += d.length;
    }
    if (!bytes.empty()) --p;  // the last comma
    *p++ = ']';
    return static_cast<std::size_t>(p - begin);
  });
  return out;
}

std::string Reply::envelope() const {
  if (raw) return payload;
  const bool value = ok && !pieces;
  std::string bytes_json = value && bytes ? byte_array_json(*bytes) : std::string();
  support::JsonWriter out((value ? (bytes ? bytes_json.size() : payload.size()) : 0) + 32);
  out.begin_object();
  out.key("ok");
  out.boolean(ok);
  if (ok && pieces) {
    out.key("pieces");
    out.raw(payload);
  } else if (value) {
    out.key("value");
    out.raw(bytes ? bytes_json : payload);
  } else {
    out.key("error");
    // Error texts are built from valid UTF-8; this keeps the envelope well-formed regardless.
    out.string(support::is_valid_utf8(payload) ? std::string_view(payload)
                                               : "error text is not valid UTF-8");
  }
  out.end_object();
  return out.take();
}

Responder::~Responder() {
  if (sink_) send(Reply{false, "The command ended without an answer"});
}

void Responder::send(Reply reply) {
  auto sink = std::exchange(sink_, nullptr);
  if (!sink) return;
  try {
    sink(std::move(reply));
  } catch (...) {
    // The channel itself failed; there is nobody left to tell.
  }
}

void Responder::resolve(std::string value_json) { send(Reply{true, std::move(value_json)}); }

void Responder::reject(std::string error_text) { send(Reply{false, std::move(error_text)}); }

namespace {
thread_local ItemStream* t_item_stream = nullptr;
}  // namespace

ItemStream* current_item_stream() { return t_item_stream; }

ItemStreamScope::ItemStreamScope(ItemStream* stream) : previous_(t_item_stream) {
  t_item_stream = stream;
}

ItemStreamScope::~ItemStreamScope() { t_item_stream = previous_; }

void Responder::answer(CommandResult result) {
  if (!result) {
    reject(std::move(result.error()));
    return;
  }
  if (auto* raw = std::get_if<RawJson>(&*result)) {
    resolve(std::move(raw->text));
    return;
  }
  auto& bytes = std::get<Bytes>(*result);
  if (takes_bytes_) {
    send(Reply{true, {}, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes.data))});
  } else {
    resolve(byte_array_json(bytes.data));
  }
}

}  // namespace app
