// The update area: the header's indicator, the Settings status line and the update dialog,
// over the flow of flow.js. main.js calls initUpdate() last of the init steps and hands
// checkForAppUpdates to the Settings area, whose "Check for Updates" button calls it.
import {holdOnEscape} from '../core/escape.js';
import {appVersion, checkForUpdate, installUpdate, offersUpdateCheck, relaunch} from '../core/host.js';
import {closeOnBackdrop, showDialog} from '../ui/backdrop.js';
import {createUpdateFlow} from './flow.js';

const byId = (id) => document.getElementById(id);

// The status line belongs to the Settings dialog; it is looked up at each write, and a page
// without it still checks and shows the indicator.
function setStatus(text, kind) {
  const line = byId('update-status');
  if (!line) return;
  line.textContent = text;
  line.className = kind ? `settings-status ${kind}` : 'settings-status';
}

const view = {
  showIndicator: () => byId('btn-check-update').classList.remove('hidden'),
  setStatus,
  setNewVersion: (text) => { byId('update-new-version').textContent = text; },
  setCurrentVersion: (text) => { byId('update-current-version').textContent = text; },
  setNotes(text) {
    const box = byId('update-notes');
    box.textContent = text ?? '';
    box.classList.toggle('hidden', text === null);
  },
  showProgress: (shown) => byId('update-progress').classList.toggle('hidden', !shown),
  setButtons({enabled, label}) {
    const later = byId('btn-update-later');
    const now = byId('btn-update-now');
    later.disabled = !enabled;
    now.disabled = !enabled;
    now.textContent = label;
  },
  setBar: (percent) => { byId('update-progress-fill').style.width = `${percent}%`; },
  setProgressText: (text) => { byId('update-progress-text').textContent = text; },
  show: () => showDialog(byId('modal-update')),
  hide: () => byId('modal-update').classList.add('hidden'),
  // The button belongs to the Settings dialog, like the status line.
  offerCheck(offered) {
    const button = byId('btn-check-for-updates');
    if (button) button.disabled = !offered;
  },
};

const flow = createUpdateFlow({
  shell: {
    offersCheck: offersUpdateCheck,
    check: checkForUpdate,
    install: installUpdate,
    version: appVersion,
    relaunch,
  },
  view,
  later: (fn, ms) => setTimeout(fn, ms),
  log: (text, error) => console.error(text, error),
});

// One check; `announce` (the Settings button) asks for "You are on the latest version" when
// nothing newer exists. Answers the update record or null and never fails.
export const checkForAppUpdates = flow.checkForAppUpdates;

export function initUpdate() {
  const modal = byId('modal-update');
  byId('btn-check-update').addEventListener('click', () => flow.openUpdateModal());
  byId('btn-close-update').addEventListener('click', () => flow.closeUpdateModal());
  byId('btn-update-later').addEventListener('click', () => flow.closeUpdateModal());
  byId('btn-update-now').addEventListener('click', () => flow.performUpdate());
  closeOnBackdrop(modal, () => flow.closeUpdateModal());
  // While an update is being installed, Escape leaves the dialog open.
  holdOnEscape('modal-update', flow.isUpdating);
  flow.start();
}
