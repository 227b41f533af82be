// The file preview of an attachment and the delete confirmation.
//
// A preview never runs the attachment's content: images are shown only through <img>, and an
// <object> is used only for a file whose type is exactly application/pdf, from a blob typed
// application/pdf, which the web view's own PDF viewer shows. Every other type, HTML and SVG
// as documents included, gets the file-information block.
import {el} from '../core/dom.js';
import {onEscapeClose} from '../core/escape.js';
import {formatFileSize} from '../core/format.js';
import {invoke} from '../core/host.js';
import {closeOnBackdrop, showDialog} from '../ui/backdrop.js';
import {downloadDocument, renameDocument} from './actions.js';
import {currentSession, findDocument, loadDocuments, stillCurrent, tagChangesDone, vault} from './state.js';
import {createTagEditor} from './tag-editor.js';

let tagEditor = null;
let objectUrl = null;
// Counts the openings and closings: bytes that arrive for an opening another one (a double
// click, a second card) or a close has overtaken are let go at once, so that every object URL
// made is revoked.
let opening = 0;
let deleteId = null;
// A close of the preview is saving its tags.
let closingPreview = false;

const previewModal = () => document.getElementById('modal-preview');
const confirmModal = () => document.getElementById('modal-confirm');
const previewContent = () => document.getElementById('preview-content');

function dropPreviewContent() {
  previewContent().replaceChildren();
  if (objectUrl) URL.revokeObjectURL(objectUrl);
  objectUrl = null;
}

function fileInfo(icon, ...lines) {
  return el('div', {class: 'file-info'}, el('div', {class: 'file-info-icon'}, icon), ...lines);
}

// The bridge hands a file's bytes over as a Blob, which is given its type without a copy.
async function blobUrl(id, type) {
  const bytes = await invoke('get_attachment_data', {id});
  return URL.createObjectURL(bytes.slice(0, bytes.size, type));
}

// Whether an opening's bytes still have a place: no lock, no later opening or close.
const stillOpening = (mark, mine) => stillCurrent(mark) && mine === opening;

// What the preview shows for a FileAttachment Document; null when the lock, another opening or
// a close came in between.
async function previewBody(doc, mark, mine) {
  const info = doc.document_type;
  const mime = info.mime_type;
  if (mime.startsWith('image/')) {
    try {
      const url = await blobUrl(doc.id, mime);
      if (!stillOpening(mark, mine)) return URL.revokeObjectURL(url), null;
      objectUrl = url;
      return el('img', {src: url, alt: doc.title, class: 'preview-image'});
    } catch (e) {
      console.error('Error loading preview:', e);
      return fileInfo('\u274c', el('p', {}, 'Error loading preview'));
    }
  }
  if (mime === 'application/pdf') {
    try {
      const url = await blobUrl(doc.id, 'application/pdf');
      if (!stillOpening(mark, mine)) return URL.revokeObjectURL(url), null;
      objectUrl = url;
      // Kept out of the accessibility tree: WebKitGTK's web process crashes when assistive
      // technology walks the tree after a PDF viewer's object has been taken away again. The
      // dialog's title, its buttons and the export stay within reach.
      return el('object', {type: 'application/pdf', data: url, class: 'pdf-preview', 'aria-hidden': 'true'});
    } catch (e) {
      console.error('Error loading PDF preview:', e);
      return fileInfo('\u274c', el('p', {}, 'Error loading PDF preview'));
    }
  }
  return fileInfo('\ud83d\udcce', el('p', {}, el('strong', {}, info.original_filename)),
      el('p', {}, formatFileSize(info.file_size)),
      el('p', {class: 'file-info-type'}, mime));
}

// Shown once the bytes have arrived or failed.
export async function openFilePreview(doc) {
  const mark = currentSession();
  const mine = ++opening;
  dropPreviewContent();
  vault.currentDocumentId = doc.id;
  document.getElementById('preview-title').textContent = doc.title;
  tagEditor.setTags(doc.tags || []);
  const body = await previewBody(doc, mark, mine);
  if (body === null || !stillOpening(mark, mine) || vault.currentDocumentId !== doc.id) return;
  // While the bytes came, the card may have changed the document's tags: the dialog shows them
  // as they are once those changes are done, so that its close writes back no older ones.
  await tagChangesDone();
  if (!stillOpening(mark, mine) || vault.currentDocumentId !== doc.id) return;
  tagEditor.setTags(findDocument(doc.id)?.tags ?? doc.tags ?? []);
  previewContent().replaceChildren(body);
  showDialog(previewModal());
}

function hidePreview() {
  opening++;
  closingPreview = false;
  previewModal().classList.add('hidden');
  vault.currentDocumentId = null;
  tagEditor.clear();
  dropPreviewContent();
}

// ×, the backdrop and Escape save the tags as they stand, changed or not; the dialog stays
// until then, and a second close meanwhile (Escape held down) sends nothing more.
async function closeFilePreview() {
  if (closingPreview) return;
  closingPreview = true;
  const id = vault.currentDocumentId;
  if (id) {
    try {
      await invoke('update_document_tags', {id, tags: tagEditor.getTags()});
      await loadDocuments();
    } catch (e) {
      console.error('Error saving tags:', e);
    }
  }
  hidePreview();
}

export function confirmDelete(id) {
  const doc = findDocument(id);
  if (!doc) return;
  deleteId = id;
  document.getElementById('confirm-message').textContent = 'Are you sure you want to delete "' + doc.title + '"?';
  showDialog(confirmModal());
}

function hideConfirm() {
  confirmModal().classList.add('hidden');
  deleteId = null;
}

// A failed delete keeps the dialog open on the same document, so Delete tries again. A
// preview of the deleted document still waiting for its bytes is not shown.
async function deleteConfirmed() {
  if (!deleteId) return;
  try {
    const id = deleteId;
    await invoke('delete_document', {id});
    if (vault.currentDocumentId === id && previewModal().classList.contains('hidden')) {
      opening++;
      vault.currentDocumentId = null;
      tagEditor.clear();
    }
    await loadDocuments();
    hideConfirm();
  } catch (e) {
    alert('Error deleting document: ' + e);
  }
}

// The lock: nothing of the preview stays in the page.
export function closeVaultDialogs() {
  hidePreview();
  hideConfirm();
}

export function initFilePreview() {
  tagEditor = createTagEditor('preview-tags', 'preview-tag-input', 'preview-tag-suggestions');
  document.getElementById('btn-close-preview').addEventListener('click', closeFilePreview);
  closeOnBackdrop(previewModal(), closeFilePreview);
  document.getElementById('btn-rename-file').addEventListener('click', () => {
    if (vault.currentDocumentId) renameDocument(vault.currentDocumentId);
  });
  document.getElementById('btn-export-file').addEventListener('click', () => {
    if (vault.currentDocumentId) downloadDocument(vault.currentDocumentId);
  });
  document.getElementById('btn-delete-file').addEventListener('click', () => {
    const id = vault.currentDocumentId;
    hidePreview();
    if (id) confirmDelete(id);
  });
  // The chips show as the document's tags: Escape keeps them as × does.
  onEscapeClose('modal-preview', closeFilePreview);
}

export function initDeleteConfirm() {
  document.getElementById('btn-confirm-delete').addEventListener('click', deleteConfirmed);
  document.getElementById('btn-cancel-delete').addEventListener('click', hideConfirm);
  closeOnBackdrop(confirmModal(), hideConfirm);
}
