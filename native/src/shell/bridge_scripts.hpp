#pragma once
// The host bridge the page talks to: `window.nookHost`, defined before the page's first
// script runs.
//
//   nookHost.invoke(command, args)  -> Promise: the command's JSON answer (null for none), or
//                                      a Blob for a command that answers with bytes; rejects
//                                      with the back end's error text, a plain string
//   nookHost.invoke(command, args, mapItem)
//                                   -> the same, an array answer as mapItem(item) of each item
//                                      (undefined ones left out), mapped as they arrive
//   nookHost.version()              -> Promise<string>
//   nookHost.url.open(url)          -> Promise<null>  (mailto:, tel:, http:, https: only)
//   nookHost.process.relaunch()     -> Promise  (locks the vault first)
//   nookHost.update.check()         -> Promise<record|null>  (absent without an update feed);
//                                      record.downloadAndInstall(onEvent) -> Promise<null>
//   nookHost.paintsOnCpu            -> boolean: the window paints on the CPU (see
//                                      shell/web_painting.hpp), fixed for the run
//
// Every message to the native side is a header, the JSON text [token, kind, name], then on
// the next line the JSON text of the arguments (nothing, not even the line break, for a bytes
// payload). Token is this run's secret (only the injected script knows it); kind is "invoke",
// "shell" or "piece". The answer is an envelope {"ok":true,"value":...} /
// {"ok":false,"error":"..."}, or for a large answer {"ok":true,"pieces":{...}}, a ticket whose
// pieces the script asks for with messages of kind "piece" (see Bridge).
//
// The script itself is shell/bridge.js, compiled in as it stands: the page tests run the same
// file, with the token put in place of its placeholder and the parts of the other kind of
// build left out, over a fake transport.
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view kMessageHandlerName = "nookHost";
// What bridge.js holds where the run's token goes, and where the window's painting goes
// ("cpu" or "gpu").
inline constexpr std::string_view kBridgeTokenPlaceholder = "@BRIDGE_TOKEN@";
inline constexpr std::string_view kWebPaintingPlaceholder = "@WEB_PAINTING@";

struct BridgeScript {
  std::string_view name;
  std::string_view source;
};

// The six scripts in injection order: core, native dialogs, file system, URL opening,
// process, update (with the update check only when the build names an update feed). Each
// plug-in script does nothing unless the core bridge exists.
std::vector<BridgeScript> bridge_scripts(bool offers_updates);

// The one user script injected at document start: the six scripts in order, sharing the
// run's token (hex digits) and whether the window paints on the CPU. With the scripts of
// bridge_scripts() it is bridge.js with both in place and the parts of the other kind of build
// (with or without an update feed) left out.
std::string bridge_user_script(const std::vector<BridgeScript>& scripts, std::string_view token,
                               bool paints_on_cpu);

}  // namespace shell
