#include "shell/bridge_scripts.hpp"

#include "shell/embedded.hpp"

namespace shell {

namespace {

// bridge.js is cut at whole lines: the text before the first part, the parts, and the text
// from the end line on, which defines the global.
constexpr std::string_view kPartLine = "\n  // @part ";
constexpr std::string_view kEndLine = "\n  // @end\n";

struct Part {
  BridgeScript script;         // source: from the end of the name on, its line's rest included
  std::string_view condition;  // "", "+feed" or "-feed"
};

struct BridgeSource {
  std::string_view prelude;
  std::vector<Part> parts;
  std::string_view epilogue;
};

// A text without its marker lines yields no parts, which the context creation refuses.
BridgeSource split(std::string_view text) {
  BridgeSource out;
  const std::size_t end = text.find(kEndLine);
  std::size_t at = text.find(kPartLine);
  if (end == std::string_view::npos || at == std::string_view::npos || at > end) return out;
  out.prelude = text.substr(0, at + 1);
  out.epilogue = text.substr(end + 1);
  while (at < end) {
    const std::size_t name_at = at + kPartLine.size();
    const std::size_t eol = text.find('\n', name_at);
    std::string_view line = text.substr(name_at, eol - name_at);
    const std::size_t space = line.find(' ');
    std::string_view name = line.substr(0, space);
    std::string_view condition = space == std::string_view::npos ? "" : line.substr(space + 1);
    std::size_t next = text.find(kPartLine, eol);
    if (next == std::string_view::npos || next > end) next = end;
    const std::size_t source_at = name_at + name.size();
    out.parts.push_back({{name, text.substr(source_at, next + 1 - source_at)}, condition});
    at = next;
  }
  return out;
}

const BridgeSource& bridge_source() {
  static const BridgeSource source = [] {
    auto bytes = embedded::resource("bridge.js");
    return split({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }();
  return source;
}

}  // namespace

std::vector<BridgeScript> bridge_scripts(bool offers_updates) {
  std::vector<BridgeScript> scripts;
  for (const auto& part : bridge_source().parts) {
    if (part.condition == "+feed" && !offers_updates) continue;
    if (part.condition == "-feed" && offers_updates) continue;
    if (!part.condition.empty() && part.condition != "+feed" && part.condition != "-feed") {
      return {};
    }
    scripts.push_back(part.script);
  }
  return scripts;
}

std::string bridge_user_script(const std::vector<BridgeScript>& scripts, std::string_view token,
                               bool paints_on_cpu) {
  const auto& source = bridge_source();
  std::string out(source.prelude);
  const auto put = [&out](std::string_view placeholder, std::string_view value) {
    if (auto at = out.find(placeholder); at != std::string::npos) {
      out.replace(at, placeholder.size(), value);
    }
  };
  put(kBridgeTokenPlaceholder, token);
  put(kWebPaintingPlaceholder, paints_on_cpu ? "cpu" : "gpu");
  for (const auto& s : scripts) {
    out += kPartLine.substr(1);
    out += s.name;
    out += s.source;
  }
  out += source.epilogue;
  return out;
}

}  // namespace shell
