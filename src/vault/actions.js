// What a card and the file preview both offer: renaming a document and exporting an
// attachment to a file the user picks.
import {invoke} from '../core/host.js';
import {showPrompt} from '../ui/prompt.js';
import {showToast} from '../ui/toast.js';
import {findDocument, loadDocuments, vault} from './state.js';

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

export async function downloadDocument(id) {
  const doc = findDocument(id);
  if (!doc) return;
  try {
    const destination = await invoke('pick_save_path', {defaultName: doc.original_filename});
    if (destination === null || destination === undefined) return;
    await invoke('export_attachment', {id, destination});
    alert('File exported successfully!');
  } catch (e) {
    alert('Error exporting file: ' + e);
  }
}
