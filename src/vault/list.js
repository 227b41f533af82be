// The vault's content area: the toolbar (search, new note, file and folder import) and the
// grid of document cards with their tags.
//
// Every keystroke in the search field redraws the whole list, so drawing is one pass over the
// documents. A reload builds every card once, in the list's order (newest first, which no
// search changes), each a clone of a prepared card filled with text; a search then only hides
// the cards that do not match and shows those that do. The list has one handler per event for
// all its cards, and cards out of view are neither laid out nor painted (content-visibility
// in the style sheet).
import {el, svg} from '../core/dom.js';
import {formatFileSize} from '../core/format.js';
import {invoke} from '../core/host.js';
import {showToast} from '../ui/toast.js';
import {downloadDocument, renameDocument} from './actions.js';
import {openNoteEditor} from './editor.js';
import {cardMeta, emptyStateText, filesAddedText, newestFirst, searchMatcher, tagSuggestions, withTag} from './logic.js';
import {confirmDelete, openFilePreview} from './preview.js';
import {findDocument, loadDocuments, vault} from './state.js';
import {tagChip} from './tag-editor.js';

const BLUR_HIDE_MS = 200;

const ICONS = {
  view: [['path', {d: 'M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z'}], ['circle', {cx: 12, cy: 12, r: 3}]],
  rename: [['path', {d: 'M12 20h9'}], ['path', {d: 'M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z'}]],
  tag: [['path', {d: 'M20.6 13.4l-7.2 7.2a2 2 0 0 1-2.8 0L2 12V2h10l8.6 8.6a2 2 0 0 1 0 2.8z'}],
    ['line', {x1: 7, y1: 7, x2: 7.01, y2: 7}]],
  download: [['path', {d: 'M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4'}], ['polyline', {points: '7 10 12 15 17 10'}],
    ['line', {x1: 12, y1: 15, x2: 12, y2: 3}]],
  remove: [['polyline', {points: '3 6 5 6 21 6'}],
    ['path', {d: 'M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6m3 0V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2'}]],
};

const ACTIONS = [
  ['view', 'View'], ['rename', 'Rename'], ['tag', 'Add Tag'], ['download', 'Download'], ['remove', 'Remove'],
];

function icon(name) {
  return svg('svg', {'viewBox': '0 0 24 24', 'width': 16, 'height': 16, 'fill': 'none', 'stroke': 'currentColor',
    'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true'},
  ICONS[name].map(([tag, props]) => svg(tag, props)));
}

function tagField() {
  const input = el('input', {type: 'text', placeholder: 'Add tag...'});
  for (const name of ['autocomplete', 'autocorrect', 'autocapitalize']) input.setAttribute(name, 'off');
  input.setAttribute('spellcheck', 'false');
  return input;
}

// The prepared card of each kind; the texts and ids are filled in per document.
function cardTemplate(isNote) {
  const actions = ACTIONS.filter(([action]) => !(isNote && action === 'download')).map(([action, label]) =>
    el('button', {class: action === 'remove' ? 'btn-action btn-action-danger' : 'btn-action', title: label,
      dataset: {action}}, icon(action)));
  return el('div', {class: 'document-card'},
      el('div', {class: 'card-content'},
          el('div', {class: 'icon'}, isNote ? '\ud83d\udcdd' : '\ud83d\udcce'),
          el('div', {class: 'title'}),
          el('div', {class: 'meta'}),
          el('div', {class: 'card-tags'}),
          el('div', {class: 'card-tag-input hidden'},
              tagField(),
              el('div', {class: 'card-tag-suggestions hidden'}))),
      el('div', {class: 'card-actions'}, actions));
}

let templates = null;
// The list as drawn: the documents it was built from, and its cards in order.
let drawnFrom = null;
let drawn = [];  // {doc, card}, newest first
// The card whose tag field is open: a redraw closes it, as a fresh card would be.
let openTagInput = null;

function buildCard(doc) {
  const isNote = doc.document_type === 'text_note';
  const card = templates[isNote ? 'note' : 'file'].cloneNode(true);
  const id = doc.id;
  card.dataset.id = id;
  const content = card.firstChild;
  content.childNodes[1].textContent = doc.title;
  content.childNodes[2].textContent = cardMeta(doc, formatFileSize);
  const tags = content.childNodes[3];
  tags.dataset.id = id;
  for (const tag of doc.tags) tags.appendChild(tagChip(tag));
  const tagInput = content.childNodes[4];
  tagInput.dataset.id = id;
  tagInput.firstChild.dataset.id = id;
  tagInput.lastChild.dataset.id = id;
  for (const button of card.lastChild.childNodes) button.dataset.id = id;
  return card;
}

export function renderDocuments() {
  const list = document.getElementById('document-list');
  const empty = document.getElementById('empty-state');
  closeOpenTagInput();
  if (drawnFrom !== vault.documents) {
    drawnFrom = vault.documents;
    drawn = newestFirst(vault.documents).map((doc) => ({doc, card: buildCard(doc)}));
    const fragment = document.createDocumentFragment();
    for (const {card} of drawn) fragment.appendChild(card);
    list.replaceChildren(fragment);
  }
  const matches = searchMatcher(vault.searchQuery);
  let shown = 0;
  for (const {doc, card} of drawn) {
    const hide = !matches(doc);
    if (card.hidden !== hide) card.hidden = hide;
    if (!hide) shown++;
  }
  if (shown === 0) {
    empty.firstElementChild.textContent = emptyStateText(vault.searchQuery);
    empty.classList.remove('hidden');
  } else {
    empty.classList.add('hidden');
  }
}

function closeOpenTagInput() {
  if (!openTagInput) return;
  openTagInput.classList.add('hidden');
  openTagInput.firstChild.value = '';
  hideBox(openTagInput.lastChild);
  openTagInput = null;
}

// The lock: no title, name or tag stays in the page.
export function clearDocumentList() {
  drawnFrom = null;
  drawn = [];
  openTagInput = null;
  document.getElementById('document-list').replaceChildren();
  document.getElementById('search-input').value = '';
  document.getElementById('add-file-dropdown').classList.add('hidden');
}

export async function openDocument(id) {
  try {
    const doc = await invoke('get_document', {id});
    if (doc.document_type.type === 'TextNote') openNoteEditor(doc);
    else openFilePreview(doc);
  } catch (e) {
    alert('Error opening document: ' + e);
  }
}

const cardPart = (id, selector) =>
  document.getElementById('document-list').querySelector(`${selector}[data-id="${CSS.escape(id)}"]`);

// Other cards' fields close and keep their text, this one opens, or closes and empties.
export function toggleTagInput(id) {
  const container = cardPart(id, '.card-tag-input');
  if (openTagInput && openTagInput !== container) openTagInput.classList.add('hidden');
  openTagInput = null;
  if (!container) return;
  const input = container.firstChild;
  if (container.classList.contains('hidden')) {
    container.classList.remove('hidden');
    openTagInput = container;
    input.focus();
  } else {
    container.classList.add('hidden');
    input.value = '';
  }
}

function hideBox(box) {
  box.classList.add('hidden');
  box.replaceChildren();
}

export function showCardTagSuggestions(id, typed, box) {
  const doc = findDocument(id);
  const found = tagSuggestions(vault.allTags, typed, doc ? doc.tags : []);
  if (found.length === 0) return hideBox(box);
  box.replaceChildren(...found.map((tag) => el('div', {class: 'tag-suggestion', dataset: {tag}}, tag)));
  box.classList.remove('hidden');
}

export async function addTagToDocument(id, typed) {
  const doc = findDocument(id);
  if (!doc) return;
  const tags = withTag(doc.tags, typed);
  if (!tags) return;
  try {
    await invoke('update_document_tags', {id, tags});
    await loadDocuments();
  } catch (e) {
    console.error('Error adding tag:', e);
  }
}

export async function removeTagFromDocument(id, tag) {
  const doc = findDocument(id);
  if (!doc) return;
  try {
    await invoke('update_document_tags', {id, tags: doc.tags.filter((t) => t !== tag)});
    await loadDocuments();
  } catch (e) {
    console.error('Error removing tag:', e);
  }
}

const ACTION_RUNS = {
  view: openDocument,
  rename: renameDocument,
  download: downloadDocument,
  remove: confirmDelete,
  tag: toggleTagInput,
};

// The one set of handlers of all cards.
function wireList(list) {
  list.addEventListener('click', (e) => {
    const target = e.target;
    const action = target.closest('.btn-action');
    if (action) {
      e.stopPropagation();
      ACTION_RUNS[action.dataset.action]?.(action.dataset.id);
      return;
    }
    const remove = target.closest('.tag-remove');
    if (remove) {
      e.stopPropagation();
      removeTagFromDocument(remove.closest('.card-tags').dataset.id, remove.dataset.tag);
      return;
    }
    const suggestion = target.closest('.card-tag-suggestions .tag-suggestion');
    if (suggestion) {
      e.stopPropagation();
      const box = suggestion.parentElement;
      const input = box.previousElementSibling;
      addTagToDocument(box.dataset.id, suggestion.dataset.tag);
      input.value = '';
      hideBox(box);
      input.focus();
      return;
    }
    if (target.closest('.card-tag-input')) {
      e.stopPropagation();
      return;
    }
    if (target.closest('.card-actions')) return;
    const card = target.closest('.document-card');
    if (card) openDocument(card.dataset.id);
  });
  // A suggestion is chosen before the field's blur can empty its box.
  list.addEventListener('mousedown', (e) => {
    if (e.target.closest('.card-tag-suggestions')) e.preventDefault();
  });
  list.addEventListener('input', (e) => {
    const input = e.target;
    if (!input.matches('.card-tag-input input')) return;
    const box = input.nextElementSibling;
    const typed = input.value.trim();
    if (typed === '') hideBox(box);
    else showCardTagSuggestions(input.dataset.id, typed, box);
  });
  list.addEventListener('keydown', (e) => {
    const input = e.target;
    if (!input.matches('.card-tag-input input')) return;
    const box = input.nextElementSibling;
    if (e.key === 'Enter') {
      const typed = input.value.trim();
      if (typed === '') return;
      e.preventDefault();
      addTagToDocument(input.dataset.id, typed);
      input.value = '';
      hideBox(box);
    } else if (e.key === 'Escape') {
      input.value = '';
      hideBox(box);
      input.parentElement.classList.add('hidden');
      if (openTagInput === input.parentElement) openTagInput = null;
    }
  });
  list.addEventListener('focusout', (e) => {
    const input = e.target;
    if (!input.matches('.card-tag-input input')) return;
    const box = input.nextElementSibling;
    setTimeout(() => hideBox(box), BLUR_HIDE_MS);
  });
}

async function addFiles() {
  document.getElementById('add-file-dropdown').classList.add('hidden');
  try {
    const paths = await invoke('pick_files');
    if (!paths || paths.length === 0) return;
    const added = await invoke('add_file_attachments_bulk', {filePaths: paths});
    await loadDocuments();
    showToast(filesAddedText(added.length));
  } catch (e) {
    showToast('Error adding files: ' + e, 'error');
  }
}

async function addFolder() {
  document.getElementById('add-file-dropdown').classList.add('hidden');
  try {
    const folderPath = await invoke('pick_folder');
    if (folderPath === null || folderPath === undefined) return;
    const paths = await invoke('get_files_from_folder', {folderPath});
    if (paths.length === 0) {
      showToast('No files found in folder');
      return;
    }
    const added = await invoke('add_file_attachments_bulk', {filePaths: paths});
    await loadDocuments();
    showToast(filesAddedText(added.length));
  } catch (e) {
    showToast('Error adding folder: ' + e, 'error');
  }
}

export function initDocumentList() {
  templates = {note: cardTemplate(true), file: cardTemplate(false)};
  wireList(document.getElementById('document-list'));
  const search = document.getElementById('search-input');
  search.addEventListener('input', () => {
    vault.searchQuery = search.value;
    renderDocuments();
  });
  document.getElementById('btn-add-note').addEventListener('click', () => openNoteEditor());
  const dropdown = document.getElementById('add-file-dropdown');
  document.getElementById('btn-add-file').addEventListener('click', (e) => {
    e.stopPropagation();
    dropdown.classList.toggle('hidden');
  });
  document.addEventListener('click', () => dropdown.classList.add('hidden'));
  document.getElementById('btn-notifications').addEventListener('click', () => dropdown.classList.add('hidden'));
  document.getElementById('btn-add-files').addEventListener('click', addFiles);
  document.getElementById('btn-add-folder').addEventListener('click', addFolder);
}
