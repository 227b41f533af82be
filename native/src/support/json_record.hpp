#pragma once
// The one way records are read from a parsed JSON tree: in object form (keys in any order,
// unknown keys skipped whatever they hold, a known key twice fails, missing required fields
// fail after the members were read) or in array form (field values in declaration order).
// Texts are moved out of the tree, which matters for large stored files.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace support {

using ReadStatus = std::expected<void, std::string>;

// One field of a record: its key, whether it must be present, and the reader that takes its
// value (called with the field's JSON value). Each field carries its own reader, so the order
// of a record's fields decides only the array positions and the order of missing-field errors.
template <typename Read>
struct Field {
  std::string_view name;
  bool required;
  Read read;
};

template <typename Read>
Field(std::string_view, bool, Read) -> Field<Read>;

// How a record given as an array is judged.
enum class ArrayForm {
  // Trailing optional fields may be left out; a surplus element is an invalid length.
  Lenient,
  // Every position must be present (an optional one may hold null); a surplus element reads
  // like trailing text after a complete value.
  Strict,
};

inline std::unexpected<std::string> missing_field(std::string_view name, const JsonValue& record) {
  return std::unexpected("missing field `" + std::string(name) + "`" + record.position());
}

inline std::unexpected<std::string> duplicate_field(std::string_view name, const JsonValue& value) {
  return std::unexpected("duplicate field `" + std::string(name) + "`" + value.position());
}

inline std::string elements_expected(std::string_view record, std::size_t count) {
  return std::string(record) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

namespace detail {

// Calls the reader of the field at `index` in `fields`.
template <typename Value, typename... Fields>
[[nodiscard]] ReadStatus read_field_at(std::size_t index, Value& value, const Fields&... fields) {
  ReadStatus status;
  std::size_t at = 0;
  (void)((at++ == index && (status = fields.read(value), true)) || ...);
  return status;
}

}  // namespace detail

// Reads `record` whose `fields` are given in declaration order, each through its own reader.
// Absent fields keep what the caller set up, which is their default. In array form the fields
// start at `first_item` (after the tag of a variant).
template <typename Value, typename... Fields>
[[nodiscard]] ReadStatus read_record(Value& record, std::string_view expected, ArrayForm form,
                                     std::size_t first_item, const Fields&... fields) {
  constexpr std::size_t N = sizeof...(Fields);
  const std::array<std::string_view, N> names{fields.name...};
  const std::array<bool, N> required{fields.required...};
  if (record.is_object()) {
    std::array<bool, N> seen{};
    for (auto& [key, value] : record.members) {
      std::size_t i = 0;
      while (i < N && names[i] != key) ++i;
      if (i == N) continue;  // not a field of this record: skipped whatever it holds
      if (seen[i]) return duplicate_field(names[i], value);
      seen[i] = true;
      if (ReadStatus status = detail::read_field_at(i, value, fields...); !status) return status;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && required[i]) return missing_field(names[i], record);
    }
    return {};
  }
  if (record.is_array()) {
    const std::size_t count = record.items.size() - first_item;
    for (std::size_t i = 0; i < N; ++i) {
      if (i < count) {
        if (ReadStatus status = detail::read_field_at(i, record.items[first_item + i], fields...);
            !status) {
          return status;
        }
      } else if (form == ArrayForm::Strict || required[i]) {
        return std::unexpected(invalid_length(record, count, elements_expected(expected, N)));
      }
    }
    if (count > N) {
      if (form == ArrayForm::Strict) {
        return std::unexpected("trailing characters" + record.items[first_item + N].position());
      }
      return std::unexpected(invalid_length(record, count, "fewer elements in array"));
    }
    return {};
  }
  return std::unexpected(invalid_type(record, expected));
}

// Field values.

[[nodiscard]] inline ReadStatus read_string(JsonValue& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  out = std::move(value.string);
  return {};
}

[[nodiscard]] inline ReadStatus read_bool(const JsonValue& value, bool& out) {
  if (value.kind != JsonValue::Kind::Bool) return std::unexpected(invalid_type(value, "a boolean"));
  out = value.boolean;
  return {};
}

[[nodiscard]] inline ReadStatus read_i64(const JsonValue& value, std::int64_t& out) {
  switch (value.kind) {
    case JsonValue::Kind::Int:
      out = value.int_value;
      return {};
    case JsonValue::Kind::UInt:
      return std::unexpected(invalid_value(value, "i64"));
    default:
      return std::unexpected(invalid_type(value, "i64"));
  }
}

[[nodiscard]] inline ReadStatus read_u64(const JsonValue& value, std::uint64_t& out) {
  switch (value.kind) {
    case JsonValue::Kind::Int:
      if (value.int_value < 0) return std::unexpected(invalid_value(value, "u64"));
      out = static_cast<std::uint64_t>(value.int_value);
      return {};
    case JsonValue::Kind::UInt:
      out = value.uint_value;
      return {};
    default:
      return std::unexpected(invalid_type(value, "u64"));
  }
}

[[nodiscard]] inline ReadStatus read_u32(const JsonValue& value, std::uint32_t& out) {
  switch (value.kind) {
    case JsonValue::Kind::Int:
      if (value.int_value < 0 || value.int_value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(invalid_value(value, "u32"));
      }
      out = static_cast<std::uint32_t>(value.int_value);
      return {};
    case JsonValue::Kind::UInt:
      return std::unexpected(invalid_value(value, "u32"));
    default:
      return std::unexpected(invalid_type(value, "u32"));
  }
}

// An optional field: null reads as none, anything else through the field's reader.
template <typename T, typename Read>
[[nodiscard]] ReadStatus read_optional(JsonValue& value, std::optional<T>& out, Read&& read) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  if (ReadStatus status = read(value, item); !status) return status;
  out = std::move(item);
  return {};
}

[[nodiscard]] inline ReadStatus read_optional_string(JsonValue& value,
                                                     std::optional<std::string>& out) {
  return read_optional(value, out, [](JsonValue& v, std::string& s) { return read_string(v, s); });
}

template <typename T, typename Read>
[[nodiscard]] ReadStatus read_list(JsonValue& value, std::vector<T>& out, Read&& read) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  out.clear();
  out.reserve(value.items.size());
  for (JsonValue& item : value.items) {
    if (ReadStatus status = read(item, out.emplace_back()); !status) return status;
  }
  return {};
}

[[nodiscard]] inline ReadStatus read_string_list(JsonValue& value, std::vector<std::string>& out) {
  return read_list(value, out, [](JsonValue& v, std::string& s) { return read_string(v, s); });
}

}  // namespace support
