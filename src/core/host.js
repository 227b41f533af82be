// The only module that touches the host bridge (`window.nookHost`). Every back-end command and
// every shell operation of the page goes through here.
//
// Reading the bridge is this module's first statement. Without a bridge it fails to load, and
// with it every module of the page, so no handler is wired and the loading screen stays.
const host = window.nookHost;
const hostInvoke = host.invoke;

// Calls a back-end command by its snake_case name with one argument object (camelCase keys).
// Resolves with the decoded JSON answer (null for none); rejects with the back end's error
// text, a plain string. The page never retries a call.
export function invoke(command, args) {
  return hostInvoke(command, args);
}

// The application's version text.
export function appVersion() {
  return host.version();
}

// Opens an address in the user's browser or mail program; the shell allows only its own list
// of schemes.
export function openUrl(url) {
  return host.url.open(url);
}

// Starts the application anew (after an installed update).
export function relaunch() {
  return host.process.relaunch();
}

// The update check and install, with their progress reports, join here with the updater.
