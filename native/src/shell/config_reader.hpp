#pragma once
// Reads the compiled-in configuration files (the application settings, the permission table)
// from the strict reader's tree. Such a file is fixed at build time and the tests rule out
// faults in it, so a reader does not stop at the first problem: it keeps that problem, answers
// empty values from then on, and the caller asks for the problem once at the end. Problems
// read as they always have, for instance "[json.exception.out_of_range.403] key 'x' not found".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace shell {

class ConfigReader {
 public:
  // The member `key` of `object` (the last one of that name); a null value when it is missing
  // or `object` is not an object.
  const support::JsonValue& at(const support::JsonValue& object, std::string_view key);
  // A value of the wanted kind. A number reads as a whole number by truncation, as does a
  // boolean (0 or 1).
  std::string text(const support::JsonValue& value);
  bool flag(const support::JsonValue& value);
  int whole_number(const support::JsonValue& value);
  std::vector<std::string> texts(const support::JsonValue& value);

  // Marks the document as one that could not be read: the first member asked of it fails.
  void unreadable() { unreadable_ = true; }
  // The first problem met, if any.
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  void note(std::string_view kind, int id, std::string text);
  void wrong_type(std::string_view wanted, const support::JsonValue& value);
  std::optional<std::string> problem_;
  bool unreadable_ = false;
};

}  // namespace shell
