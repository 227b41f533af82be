// The note editor: a new note, or an existing one to change. Saving sends the whole note;
// closing sends nothing.
import {onEscapeHide} from '../core/escape.js';
import {invoke} from '../core/host.js';
import {closeOnBackdrop, showDialog} from '../ui/backdrop.js';
import {loadDocuments} from './state.js';
import {createTagEditor} from './tag-editor.js';

let editingDocumentId = null;
let tagEditor = null;

const modal = () => document.getElementById('modal-editor');
const titleField = () => document.getElementById('note-title');
const contentField = () => document.getElementById('note-content');

// `doc`: a Document of type TextNote to edit; none for a new note.
export function openNoteEditor(doc) {
  opening++;
  if (doc) {
    editingDocumentId = doc.id;
    document.getElementById('editor-title').textContent = 'Edit Note';
    titleField().value = doc.title;
    contentField().value = doc.document_type.content;
    tagEditor.setTags(doc.tags || []);
  } else {
    editingDocumentId = null;
    document.getElementById('editor-title').textContent = 'New Note';
    titleField().value = '';
    contentField().value = '';
    tagEditor.clear();
  }
  showDialog(modal());
  titleField().focus();
}

export function closeNoteEditor() {
  modal().classList.add('hidden');
  editingDocumentId = null;
  titleField().value = '';
  contentField().value = '';
  tagEditor.clear();
}

// Counts the openings. A second press of Save while the first runs (a double click) sends
// nothing more, else a new note would be made twice; a Save that ends once the editor has been
// opened again (the first one's reload of a large vault still ran) leaves that opening alone.
let opening = 0;
let savingOpening = null;

async function saveNote() {
  if (savingOpening === opening) return;
  const mine = opening;
  savingOpening = mine;
  const title = titleField().value.trim() || 'Untitled Note';
  const content = contentField().value;
  const tags = tagEditor.getTags();
  try {
    if (editingDocumentId) {
      await invoke('update_text_note', {id: editingDocumentId, title, content, tags});
    } else {
      await invoke('create_text_note', {title, content, tags});
    }
    await loadDocuments();
    if (opening === mine) closeNoteEditor();
  } catch (e) {
    alert('Error saving note: ' + e);
  } finally {
    if (savingOpening === mine) savingOpening = null;
  }
}

export function initNoteEditor() {
  tagEditor = createTagEditor('note-tags', 'note-tag-input', 'note-tag-suggestions');
  document.getElementById('btn-close-editor').addEventListener('click', closeNoteEditor);
  document.getElementById('btn-cancel-editor').addEventListener('click', closeNoteEditor);
  document.getElementById('btn-save-note').addEventListener('click', saveNote);
  closeOnBackdrop(modal(), closeNoteEditor);
  onEscapeHide('modal-editor', () => {
    editingDocumentId = null;
  });
}
