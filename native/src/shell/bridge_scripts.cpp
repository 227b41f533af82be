#include "shell/bridge_scripts.hpp"

namespace shell {

namespace {

// The transport and the command call. References to the handler and to JSON are taken now,
// before any script of the page can replace them.
constexpr std::string_view kCore = R"JS(
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.nookHost;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const isView = ArrayBuffer.isView;
  const NO_ANSWER = 'The application gave no answer';
  const send = (kind, name, argsText) => {
    let message;
    try {
      message = stringify([TOKEN, kind, String(name), argsText]);
    } catch (e) {
      return Promise.reject('The call cannot be sent: ' + String(e && e.message || e));
    }
    return post(message).then((reply) => {
      if (typeof reply !== 'string') throw NO_ANSWER;
      let envelope;
      try {
        envelope = parse(reply);
      } catch (e) {
        throw NO_ANSWER;
      }
      if (envelope && envelope.ok === true) return envelope.value === undefined ? null : envelope.value;
      throw envelope && typeof envelope.error === 'string' ? envelope.error : NO_ANSWER;
    }, (e) => {
      throw String(e && e.message || e);
    });
  };
  const argsText = (args) => {
    if (args === undefined) return '{}';
    const text = stringify(args);
    return text === undefined ? '{}' : text;
  };
  core = {
    invoke(command, args) {
      if (args instanceof ArrayBuffer || isView(args)) return send('invoke', command, null);
      let text;
      try {
        text = argsText(args);
      } catch (e) {
        return Promise.reject('The arguments cannot be sent: ' + String(e && e.message || e));
      }
      return send('invoke', command, text);
    },
    version() {
      return send('shell', 'app.version', '{}');
    },
  };
)JS";

// The page opens its file dialogs through the application's commands; the shell's own dialog
// operations offer nothing beyond them.
constexpr std::string_view kDialogs = R"JS(
  if (core) core.dialog = freeze({});
)JS";

// The page reads and writes files only through the application's commands.
constexpr std::string_view kFileSystem = R"JS(
  if (core) core.fs = freeze({});
)JS";

constexpr std::string_view kUrl = R"JS(
  if (core) {
    core.url = freeze({
      open(url) {
        return send('shell', 'opener.open_url', stringify({url: String(url)}));
      },
    });
  }
)JS";

constexpr std::string_view kProcess = R"JS(
  if (core) {
    core.process = freeze({
      relaunch() {
        return send('shell', 'process.restart', '{}');
      },
    });
  }
)JS";

// The update operations arrive with the updater; until then the page finds no update check.
constexpr std::string_view kUpdate = R"JS(
  if (core) {
    // nothing yet
  }
)JS";

}  // namespace

const std::vector<BridgeScript>& bridge_scripts() {
  static const std::vector<BridgeScript> scripts = {
      {"core", kCore}, {"dialog", kDialogs},  {"fs", kFileSystem},
      {"url", kUrl},   {"process", kProcess}, {"update", kUpdate},
  };
  return scripts;
}

std::string bridge_user_script(const std::vector<BridgeScript>& scripts, std::string_view token) {
  std::string out = "(() => {\n  'use strict';\n  const TOKEN = '";
  out += token;  // hex digits only
  out += "';\n  let core = null;\n";
  for (const auto& s : scripts) {
    out += "  // ";
    out += s.name;
    out += s.source;
  }
  out +=
      "  if (core) {\n"
      "    Object.defineProperty(window, 'nookHost', {value: Object.freeze(core),\n"
      "        writable: false, configurable: false, enumerable: false});\n"
      "  }\n})();\n";
  return out;
}

}  // namespace shell
