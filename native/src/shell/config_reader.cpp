/*
 * Reads typed values out of a parsed JSON tree, where a value that does not fit yields a fallback
 * instead of stopping the reading. The first mismatch is kept as text in problem_, so at() can be
 * chained into the typed readers and the problem looked at once afterwards.
 */
#include "shell/config_reader.hpp"

namespace shell {

namespace {

using support::JsonValue;

// Static, so the reference at() hands back on failure stays valid after the call.
const JsonValue& null_value() {
  static const JsonValue value;
  return value;
}

std::string_view type_name(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return "boolean";
    case JsonValue::Kind::Int:
    case JsonValue::Kind::UInt:
    case JsonValue::Kind::Float:
      return "number";
    case JsonValue::Kind::String:
      return "string";
    case JsonValue::Kind::Array:
      return "array";
    case JsonValue::Kind::Object:
      return "object";
  }
  return "null";
}

}  // namespace

// The first problem wins, since later ones may only follow from it: a missing key yields null,
// which text() would then report as "type must be string, but is null".
void ConfigReader::note(std::string_view kind, int id, std::string text) {
  if (problem_) return;
  problem_ = "[json.exception." + std::string(kind) + "." + std::to_string(id) + "] " + text;
}

void ConfigReader::wrong_type(std::string_view wanted, const JsonValue& value) {
  note("type_error", 302,
       "type must be " + std::string(wanted) + ", but is " + std::string(type_name(value)));
}

const JsonValue& ConfigReader::at(const JsonValue& object, std::string_view key) {
  if (unreadable_) {
    note("type_error", 304, "cannot use at() with discarded");
    return null_value();
  }
  if (!object.is_object()) {
    note("type_error", 304, "cannot use at() with " + std::string(type_name(object)));
    return null_value();
  }
  if (const JsonValue* member = object.find(key)) return *member;
  note("out_of_range", 403, "key '" + std::string(key) + "' not found");
  return null_value();
}

std::string ConfigReader::text(const JsonValue& value) {
  if (value.is_string()) return value.string;
  wrong_type("string", value);
  return {};
}

bool ConfigReader::flag(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::Bool) return value.boolean;
  wrong_type("boolean", value);
  return false;
}

int ConfigReader::whole_number(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Int:
      return static_cast<int>(value.int_value);
    case JsonValue::Kind::UInt:
      return static_cast<int>(value.uint_value);
    case JsonValue::Kind::Float:
      // Beyond the range of int the conversion has no defined result; such a value reads as 0.
      if (!(value.float_value > -2147483649.0 && value.float_value < 2147483648.0)) return 0;
      // The fraction is dropped toward zero: 2.9 gives 2, and -2147483648.5 still fits. NaN fails
      // both comparisons above, so the negated test sends it to 0.
      return static_cast<int>(value.float_value);
    case JsonValue::Kind::Bool:
      return value.boolean ? 1 : 0;
    default:
      wrong_type("number", value);
      return 0;
  }
}

std::vector<std::string> ConfigReader::texts(const JsonValue& value) {
  std::vector<std::string> out;
  if (!value.is_array()) {
    wrong_type("array", value);
    return out;
  }
  // A wrong item keeps its place as an empty string: ["a", 5] gives "a" and "", with the problem
  // noted.
  for (const JsonValue& item : value.items) out.push_back(text(item));
  return out;
}

}  // namespace shell
