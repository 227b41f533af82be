#pragma once
// The complete interface between the page and the back end: every named command with the
// keys of its argument object (in decoding order) and their types, whether its body receives
// the shared state, and whether it runs synchronously or as a task.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

namespace app {

enum class ArgType { Text, OptionalText, Boolean, OptionalBoolean, Int32, Int64, TextList, Settings, TransactionFilters };
enum class RunMode { Sync, Task };

struct ArgRule {
  std::string_view key;
  ArgType type;
};

struct CommandRow {
  std::string_view name;
  std::span<const ArgRule> args;
  bool takes_state;
  RunMode mode;
};

// All rows; their order carries no meaning.
std::span<const CommandRow> command_table();
// The row of exactly this name (byte for byte), or null.
const CommandRow* find_command(std::string_view name);

std::string_view arg_type_name(ArgType type);

}  // namespace app
