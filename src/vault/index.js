// The document vault area: the list and its toolbar, the note editor, the file preview, the
// delete confirmation and the inbox polling.
//
// initVault({financeLink, loadSettings, loadStats}): the reload after every change also loads
// the settings (awaited), the statistics (not awaited) and the finance data, whose area hands
// them over through main.js.
import {afterLock, afterUnlock, beforeLock, lockRefused} from '../core/session.js';
import {startInboxPolling, stopInboxPolling} from './inbox.js';
import {initNoteEditor, closeNoteEditor} from './editor.js';
import {clearDocumentList, initDocumentList, renderDocuments} from './list.js';
import {closeVaultDialogs, initDeleteConfirm, initFilePreview} from './preview.js';
import {endSession, loadDocuments, setReloadHooks} from './state.js';

export {loadDocuments};

export function initVault({financeLink, loadSettings, loadStats} = {}) {
  setReloadHooks({render: renderDocuments, financeLink, loadSettings: loadSettings ?? (async () => {}),
    loadStats: loadStats ?? (() => {})});
  initDocumentList();
  initNoteEditor();
  initFilePreview();
  initDeleteConfirm();

  afterUnlock(async () => {
    await loadDocuments();
    startInboxPolling();
  });
  // Only the timer stops before the lock: the back end may refuse it (a change it could not
  // save), and then the person keeps working with the list, its search and its dialogs as
  // they were.
  beforeLock(() => stopInboxPolling());
  // The back end kept the vault open: the inbox runs again.
  lockRefused(() => startInboxPolling());
  // Nothing decrypted stays behind the unlock screen: dialogs closed, lists and caches
  // emptied, object URLs revoked, and answers to requests sent before the lock dropped (the
  // new session fails every check made after an await).
  afterLock(() => {
    endSession();
    closeNoteEditor();
    closeVaultDialogs();
    clearDocumentList();
  });
}
