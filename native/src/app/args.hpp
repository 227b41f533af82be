#pragma once
// Decoding of one command argument from the page's JSON by its type. A specialisation of
// ArgTraits names the table's type for a C++ type and decodes it; the detail texts follow
// "invalid type: {found}, expected {wanted}" and "invalid value: {found}, expected {wanted}".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "models/vault.hpp"
#include "support/json.hpp"

namespace app {

std::string arg_invalid_type(const support::JsonValue& found, std::string_view wanted);
std::string arg_invalid_value(const support::JsonValue& found, std::string_view wanted);

template <class T>
struct ArgTraits;  // static constexpr ArgType type; static decode(const JsonValue&)

template <>
struct ArgTraits<std::string> {
  static constexpr ArgType type = ArgType::Text;
  [[nodiscard]] static std::expected<std::string, std::string> decode(const support::JsonValue& v);
};

template <>
struct ArgTraits<std::optional<std::string>> {
  static constexpr ArgType type = ArgType::OptionalText;
  [[nodiscard]] static std::expected<std::optional<std::string>, std::string> decode(
      const support::JsonValue& v);
};

template <>
struct ArgTraits<bool> {
  static constexpr ArgType type = ArgType::Boolean;
  [[nodiscard]] static std::expected<bool, std::string> decode(const support::JsonValue& v);
};

// An absent key or null reads as none.
template <>
struct ArgTraits<std::optional<bool>> {
  static constexpr ArgType type = ArgType::OptionalBoolean;
  [[nodiscard]] static std::expected<std::optional<bool>, std::string> decode(
      const support::JsonValue& v);
};

template <>
struct ArgTraits<std::int32_t> {
  static constexpr ArgType type = ArgType::Int32;
  [[nodiscard]] static std::expected<std::int32_t, std::string> decode(const support::JsonValue& v);
};

template <>
struct ArgTraits<std::int64_t> {
  static constexpr ArgType type = ArgType::Int64;
  [[nodiscard]] static std::expected<std::int64_t, std::string> decode(const support::JsonValue& v);
};

template <>
struct ArgTraits<std::vector<std::string>> {
  static constexpr ArgType type = ArgType::TextList;
  [[nodiscard]] static std::expected<std::vector<std::string>, std::string> decode(
      const support::JsonValue& v);
};

template <>
struct ArgTraits<models::Settings> {
  static constexpr ArgType type = ArgType::Settings;
  [[nodiscard]] static std::expected<models::Settings, std::string> decode(
      const support::JsonValue& v);
};

}  // namespace app
