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
// With `mapItem`, an answer that is an array resolves with mapItem(item) of each of its items
// in order instead, leaving out those it answers undefined for, and rejects with what it
// throws: the items of a large answer are mapped while the rest are still on their way, so
// that the page's own records of a long list are ready soon after its last item.
export function invoke(command, args, mapItem) {
  return hostInvoke(command, args, mapItem);
}

// Whether the window paints on the CPU (a machine without a GPU driver), as the shell chose
// at start; there the page leaves out effects whose cost is redone for every frame.
export function paintsOnCpu() {
  return host.paintsOnCpu === true;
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

// Whether this build offers an update check: one without an update feed offers none.
export function offersUpdateCheck() {
  return typeof host.update?.check === 'function';
}

// Asks the update feed for a newer release. Resolves with the release's record
// ({version, currentVersion, notes, date}) or null when there is nothing newer; rejects with
// the reason as text.
export function checkForUpdate() {
  return host.update.check();
}

// Downloads, verifies and installs the release of a record that checkForUpdate gave. Every
// report reaches onReport in order: {event:'Started',data:{contentLength}} (null when the
// length is not known), {event:'Progress',data:{chunkLength}} per chunk, {event:'Finished'}
// when the download is complete. Resolves once the new executable is in place; rejects with
// the reason as text, leaving the installed one as it was.
export function installUpdate(record, onReport) {
  return record.downloadAndInstall(onReport);
}
