/*
 * Turns one parsed JSON value into the C++ type a command body expects, or into an error text that
 * says what was found and what was wanted. Each decoder tests the value's kind first and converts
 * nothing across kinds: the text "1" is not an integer and 0 is not a boolean. The optional forms
 * differ from the plain ones only in accepting null.
 */
#include "app/args.hpp"

#include <limits>

namespace app {

using support::JsonValue;

std::string arg_invalid_type(const JsonValue& found, std::string_view wanted) {
  return "invalid type: " + found.describe() + ", expected " + std::string(wanted);
}

std::string arg_invalid_value(const JsonValue& found, std::string_view wanted) {
  return "invalid value: " + found.describe() + ", expected " + std::string(wanted);
}

std::expected<std::string, std::string> ArgTraits<std::string>::decode(const JsonValue& v) {
  if (!v.is_string()) return std::unexpected(arg_invalid_type(v, "a string"));
  return v.string;
}

std::expected<std::optional<std::string>, std::string> ArgTraits<std::optional<std::string>>::decode(
    const JsonValue& v) {
  // Null gives an empty optional, which stays distinct from the empty text "".
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(arg_invalid_type(v, "a string"));
  return std::optional<std::string>(v.string);
}

std::expected<bool, std::string> ArgTraits<bool>::decode(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Bool) return std::unexpected(arg_invalid_type(v, "a boolean"));
  return v.boolean;
}

std::expected<std::optional<bool>, std::string> ArgTraits<std::optional<bool>>::decode(
    const JsonValue& v) {
  if (v.is_null()) return std::optional<bool>();
  if (v.kind != JsonValue::Kind::Bool) return std::unexpected(arg_invalid_type(v, "a boolean"));
  return std::optional<bool>(v.boolean);
}

std::expected<std::int32_t, std::string> ArgTraits<std::int32_t>::decode(const JsonValue& v) {
  // A UInt is an integer of the wrong range rather than the wrong type, so it gets the "invalid
  // value" text.
  if (v.kind == JsonValue::Kind::UInt) return std::unexpected(arg_invalid_value(v, "i32"));
  if (v.kind != JsonValue::Kind::Int) return std::unexpected(arg_invalid_type(v, "i32"));
  // The range is tested in 64 bits before the cast narrows it: 2147483647 passes, 2147483648 is
  // refused instead of wrapping to a negative number.
  if (v.int_value < std::numeric_limits<std::int32_t>::min() ||
      v.int_value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(arg_invalid_value(v, "i32"));
  }
  return static_cast<std::int32_t>(v.int_value);
}

std::expected<std::int64_t, std::string> ArgTraits<std::int64_t>::decode(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::UInt) return std::unexpected(arg_invalid_value(v, "i64"));
  if (v.kind != JsonValue::Kind::Int) return std::unexpected(arg_invalid_type(v, "i64"));
  return v.int_value;
}

std::expected<std::vector<std::string>, std::string> ArgTraits<std::vector<std::string>>::decode(
    const JsonValue& v) {
  // An empty array gives an empty list; null is refused.
  if (!v.is_array()) return std::unexpected(arg_invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    // The first item that is not a string refuses the whole list, and the error describes that
    // item, not the array.
    if (!item.is_string()) return std::unexpected(arg_invalid_type(item, "a string"));
    out.push_back(item.string);
  }
  return out;
}

std::expected<models::Settings, std::string> ArgTraits<models::Settings>::decode(const JsonValue& v) {
  return models::settings_from_value(v);
}

}  // namespace app
