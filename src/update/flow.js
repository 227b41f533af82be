// The application update as the page runs it: the check, the dialog's steps and the
// download-and-install with its progress. No DOM: everything it shows goes through a view, and
// the shell's operations and the timer are handed in, so node --test drives it directly.
//
//   createUpdateFlow({
//     shell: {offersCheck(), check(), install(record, onReport), version(), relaunch()},
//     view:  {showIndicator(), setStatus(text, kind), setNewVersion(text),
//             setCurrentVersion(text), setNotes(text|null), showProgress(shown),
//             setButtons({enabled, label}), setBar(percent), setProgressText(text),
//             show(), hide(), offerCheck(offered)},
//     later(fn, ms), log(text, error),
//   })
//
// `kind` of the status line is null, 'success' or 'error'. Reports of an install are
// {event:'Started',data:{contentLength}}, {event:'Progress',data:{chunkLength}} and
// {event:'Finished'}.

export const SILENT_CHECK_DELAY_MS = 5000;
export const RELAUNCH_DELAY_MS = 1000;
// What the Settings status line says for the whole run of a build without an update feed.
export const NO_FEED_STATUS =
  'This build does not update itself; install newer versions the way you installed this one.';

// Bytes received as a percentage of the announced total, to the nearest integer (halves go up)
// and not capped: a server that sends more than it announced shows above 100. Null while no
// total is known. Worked in whole numbers: the floating product of 23 / 40 and 100 lies just
// below 57.5 and would round down.
export function progressPercent(received, total) {
  if (!(total >= 1) || !Number.isFinite(total) || !Number.isFinite(received)) return null;
  const bytes = BigInt(Math.floor(received));
  const whole = BigInt(Math.floor(total));
  return Number((200n * bytes + whole) / (2n * whole));
}

export function createUpdateFlow({shell, view, later, log}) {
  const state = {availableUpdate: null, isCheckingForUpdates: false, isUpdating: false};

  // One check. Answers the update record or null and never fails; `announce` asks the status
  // line to say so when there is nothing newer.
  async function checkForAppUpdates({announce = false} = {}) {
    if (state.isCheckingForUpdates) return null;
    // A build without an update feed: nothing to ask, and the status line stays as it is.
    if (!shell.offersCheck()) return null;
    state.isCheckingForUpdates = true;
    view.setStatus('Checking...', null);
    try {
      const record = await shell.check();
      if (record) {
        // Kept for the rest of the run: a later check that finds nothing leaves it in place.
        state.availableUpdate = record;
        view.showIndicator();
        view.setStatus(`Version ${record.version} available`, 'success');
        return record;
      }
      view.setStatus(announce ? 'You are on the latest version' : '', null);
      return null;
    } catch (e) {
      log('Update check failed:', e);
      view.setStatus('Failed to check for updates', 'error');
      return null;
    } finally {
      state.isCheckingForUpdates = false;
    }
  }

  // Every opening shows the Ready state; the bar and the progress text keep the last attempt's
  // values until a new attempt's start report.
  async function openUpdateModal() {
    const update = state.availableUpdate;
    if (!update) return;
    view.setNewVersion(update.version);
    let current;
    try {
      current = await shell.version();
    } catch (e) {
      current = 'unknown';
    }
    view.setCurrentVersion(current);
    view.setNotes(update.notes ? update.notes : null);
    view.showProgress(false);
    view.setButtons({enabled: true, label: 'Update Now'});
    view.show();
  }

  function closeUpdateModal() {
    if (state.isUpdating) return;
    view.hide();
  }

  async function performUpdate() {
    const update = state.availableUpdate;
    if (!update || state.isUpdating) return;
    state.isUpdating = true;
    view.showProgress(true);
    view.setButtons({enabled: false, label: 'Updating...'});
    // Fresh counters for every attempt, a retry included.
    let received = 0;
    let total = 0;
    const onReport = (report) => {
      if (!report) return;
      if (report.event === 'Started') {
        const length = report.data?.contentLength;
        total = typeof length === 'number' && length > 0 ? length : 0;
        view.setProgressText('Starting download...');
      } else if (report.event === 'Progress') {
        received += Number(report.data?.chunkLength) || 0;
        const percent = progressPercent(received, total);
        if (percent !== null) {
          view.setBar(percent);
          view.setProgressText(`Downloading... ${percent}%`);
        }
      } else if (report.event === 'Finished') {
        view.setBar(100);
        view.setProgressText('Installing...');
      }
    };
    try {
      await shell.install(update, onReport);
    } catch (e) {
      log('Update failed:', e);
      view.setProgressText('Update failed: ' + String(e));
      view.setButtons({enabled: true, label: 'Retry'});
      state.isUpdating = false;
      return;
    }
    // Installed: the dialog stays open with its buttons off until the process ends, and also
    // when the relaunch fails (the new version is in place; only a restart is missing).
    view.setProgressText('Update installed. Restarting...');
    later(async () => {
      try {
        await shell.relaunch();
      } catch (e) {
        log('Failed to relaunch:', e);
        view.setProgressText('Please restart the app manually.');
      }
    }, RELAUNCH_DELAY_MS);
  }

  // The one silent check of a run.
  function scheduleSilentCheck() {
    later(() => checkForAppUpdates({announce: false}), SILENT_CHECK_DELAY_MS);
  }

  // At start-up: a build with a feed schedules its silent check; one without says so on the
  // status line from the start and turns "Check for Updates" off, since it has nothing to ask.
  function start() {
    if (!shell.offersCheck()) {
      view.setStatus(NO_FEED_STATUS, null);
      view.offerCheck(false);
      return;
    }
    scheduleSilentCheck();
  }

  return {
    state,
    checkForAppUpdates,
    openUpdateModal,
    closeUpdateModal,
    performUpdate,
    scheduleSilentCheck,
    start,
    isUpdating: () => state.isUpdating,
  };
}
