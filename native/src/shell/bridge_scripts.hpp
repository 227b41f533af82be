#pragma once
// The host bridge the page talks to: `window.nookHost`, defined before the page's first
// script runs.
//
//   nookHost.invoke(command, args)  -> Promise: the command's JSON answer (null for none);
//                                      rejects with the back end's error text, a plain string
//   nookHost.version()              -> Promise<string>
//   nookHost.url.open(url)          -> Promise<null>  (mailto:, tel:, http:, https: only)
//   nookHost.process.relaunch()     -> Promise  (locks the vault first)
//   nookHost.update.check()         -> Promise<record|null>  (absent without an update feed);
//                                      record.downloadAndInstall(onEvent) -> Promise<null>
//
// Every message to the native side is the JSON text [token, kind, name, argsText], where
// token is this run's secret (only the injected script knows it), kind is "invoke" or
// "shell", and argsText is the JSON text of the arguments, or null for a bytes payload. The
// answer is always an envelope {"ok":true,"value":...} / {"ok":false,"error":"..."}.
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view kMessageHandlerName = "nookHost";

struct BridgeScript {
  std::string_view name;
  std::string_view source;
};

// The six scripts in injection order: core, native dialogs, file system, URL opening,
// process, update (with the update check only when the build names an update feed). Each
// plug-in script does nothing unless the core bridge exists.
std::vector<BridgeScript> bridge_scripts(bool offers_updates);

// The one user script injected at document start: the six scripts in order, sharing the
// run's token.
std::string bridge_user_script(const std::vector<BridgeScript>& scripts, std::string_view token);

}  // namespace shell
