// The vault's page state and its full reload. Once the back end has locked, the lock empties
// the state and starts a new session: an answer to a request sent before the lock belongs to
// the old session and is dropped, so that nothing decrypted reaches the page behind the unlock
// screen. A lock the back end refused ends nothing.
import {invoke} from '../core/host.js';

export const vault = {
  documents: [],      // the summaries in the vault's stored order (oldest first)
  allTags: [],        // every tag in use, the source of all tag suggestions
  searchQuery: '',    // the search field's text exactly as typed
  currentDocumentId: null,  // the document the file preview shows
};

let session = 0;

// The current session; compare with stillCurrent() after an await.
export function currentSession() {
  return session;
}

export function stillCurrent(mark) {
  return mark === session;
}

export function endSession() {
  session++;
  vault.documents = [];
  vault.allTags = [];
  vault.searchQuery = '';
  vault.currentDocumentId = null;
}

// What the reload needs of the rest of the page, set once by initVault.
const hooks = {
  render: () => {},
  loadSettings: async () => {},
  loadStats: async () => {},
  financeLink: null,
};

export function setReloadHooks(given) {
  Object.assign(hooks, given);
}

// The full reload after every change: documents, tags, settings, the list, the statistics
// (not awaited) and the finance data. Never rejects: a failure stops the reload and is logged.
export async function loadDocuments() {
  const mark = session;
  try {
    const documents = await invoke('list_documents');
    const allTags = await invoke('get_all_tags');
    if (!stillCurrent(mark)) return;
    vault.documents = documents;
    vault.allTags = allTags;
    await hooks.loadSettings();
    if (!stillCurrent(mark)) return;
    hooks.render();
    hooks.loadStats();
    if (hooks.financeLink) {
      await hooks.financeLink.loadFinanceDataFromDb();
      if (!stillCurrent(mark)) return;
      hooks.financeLink.renderFinanceDashboard();
    }
  } catch (e) {
    console.error('Failed to load documents:', e);
  }
}

// The cards' tag changes run one after the other: each takes the document's tags once the
// change before it and its reload are done, so that a second change made quickly (two chips
// removed in a row, two tags typed) builds on the first instead of undoing it. A change queued
// before the lock does nothing after it.
let tagChanges = Promise.resolve();

export function queueTagChange(change) {
  const mark = session;
  const run = tagChanges.then(() => (stillCurrent(mark) ? change() : undefined));
  tagChanges = run.catch(() => {});
  return run;
}

// Resolves once the tag changes queued so far, with their reloads, are done.
export function tagChangesDone() {
  return tagChanges;
}

export function findDocument(id) {
  return vault.documents.find((d) => d.id === id);
}
