// What a card and the file preview both offer: renaming a document and exporting an
// attachment to a file the user picks.
import {invoke} from '../core/host.js';
import {showPrompt} from '../ui/prompt.js';
import {showToast} from '../ui/toast.js';
import {currentSession, findDocument, loadDocuments, stillCurrent, vault} from './state.js';

export async function renameDocument(id) {
  const doc = findDocument(id);
  if (!doc) return;
  const answer = await showPrompt('Rename', doc.title);
  if (answer === null) return;
  const title = answer.trim();
  // The trimmed entry against the title as stored: a title with outer spaces can be renamed to
  // its trimmed form.
  if (title === '' || title === doc.title) return;
  try {
    await invoke('update_document_title', {id, title});
    await loadDocuments();
    showToast('Document renamed');
    if (vault.currentDocumentId === id) document.getElementById('preview-title').textContent = title;
  } catch (e) {
    console.error('Failed to rename:', e);
    showToast('Failed to rename', 'error');
  }
}

// The picker leaves the window in reach: a place chosen once the vault was locked meanwhile
// gets no file, and nothing is said over the unlock screen.
export async function downloadDocument(id) {
  const doc = findDocument(id);
  if (!doc) return;
  const mark = currentSession();
  try {
    const destination = await invoke('pick_save_path', {defaultName: doc.original_filename});
    if (!stillCurrent(mark) || destination === null || destination === undefined) return;
    await invoke('export_attachment', {id, destination});
    alert('File exported successfully!');
  } catch (e) {
    if (stillCurrent(mark)) alert('Error exporting file: ' + e);
  }
}
