// The inbox folder: while the vault is open, a pass every ten seconds imports what was dropped
// there, reloads the list when something came in and says so in a toast.
import {invoke} from '../core/host.js';
import {showToast} from '../ui/toast.js';
import {inboxMessage} from './logic.js';
import {currentSession, loadDocuments, stillCurrent} from './state.js';

export const INBOX_POLL_INTERVAL = 10000;
let inboxPollingInterval = null;

// Never throws. Passes are not held back by one another; whichever ends first hides the
// spinner.
export async function checkInbox() {
  const mark = currentSession();
  const spinner = document.getElementById('inbox-status');
  if (spinner) spinner.classList.remove('hidden');
  try {
    const result = await invoke('process_inbox');
    if (!stillCurrent(mark)) return;
    if (result.imported_count > 0) await loadDocuments();
    const toast = inboxMessage(result);
    if (toast && stillCurrent(mark)) {
      if (result.errors.length > 0) console.warn('Inbox import errors:', result.errors);
      showToast(toast.message, toast.type);
    }
  } catch (e) {
    console.debug('Inbox check skipped:', e);
  } finally {
    if (spinner) spinner.classList.add('hidden');
  }
}

export function stopInboxPolling() {
  clearInterval(inboxPollingInterval);
  inboxPollingInterval = null;
}

// One timer at most, however often the vault is opened.
export function startInboxPolling() {
  stopInboxPolling();
  inboxPollingInterval = setInterval(checkInbox, INBOX_POLL_INTERVAL);
  checkInbox();
}
