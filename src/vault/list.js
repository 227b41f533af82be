// The vault's content area: the toolbar (search, new note, file and folder import) and the
// grid of document cards with their tags.
//
// Every keystroke in the search field redraws the whole list, so drawing is one pass over the
// documents. The first reload of a session builds every card once, in the list's order (newest
// first, which no search changes), each a clone of a prepared card filled with text; a search
// then decides which documents match, comparing texts lower-cased once per reload. The list
// has one handler per event for all its cards.
//
// Every change (a tag, a rename, a new note, an import) is followed by the full reload, which
// hands over every document again, nearly all of them as they were. Building thousands of
// cards anew for each costs the web view about a second on a large vault, so a reload keeps
// the card of each document whose card would read the same, in its place, and builds, adds and
// removes only the others. The list's order is the documents' creation order, which no change
// alters; should the kept cards ever stand in another order, every card is built anew.
//
// Every card stays in the list, but the web view builds boxes only for the matching cards in
// and near the view (a few rows either side): the others carry the class card-offscreen, and
// two empty blocks just above and below the list keep their place. Making boxes for thousands
// of cards costs seconds, for a keystroke and for the first view after the unlock alike; so a
// search, a scroll or a resize changes the boxes of a few dozen cards at most. A search draws
// just the rows in view, which is all its frame shows, and the margin rows in the frame after.
// The blocks stand outside the list because any change of the list's own style (its padding,
// say) makes the web view restyle every card, tens of milliseconds for 20,000 of them.
//
// A card that does not match carries `hidden`. Writing that attribute costs the web view
// about as much for a card without boxes as for one with them (a write, then the card's style
// again): on a large vault, a search that hides or shows every card would spend most of its
// keystroke there, on cards nobody sees. So a search writes `hidden` at once only on the drawn
// cards and, when few cards change, on all of them; otherwise the cards out of view follow in
// small steps after the keystroke's frame, while the list says aria-busy, and any card that
// is drawn before its turn is set right first. A newer search or a reload starts the steps
// over on the state it leaves.
import {el} from '../core/dom.js';
import {formatFileSize} from '../core/format.js';
import {invoke} from '../core/host.js';
import {showToast} from '../ui/toast.js';
import {downloadDocument, renameDocument} from './actions.js';
import {openNoteEditor} from './editor.js';
import {
  cardMeta, cardWindow, emptyStateText, filesAddedText, keysMatcher, localDateByDay, newestFirst, rowBoundView, sameCard,
  searchKeys, tagSuggestions, withTag,
} from './logic.js';
import {confirmDelete, openFilePreview} from './preview.js';
import {currentSession, findDocument, loadDocuments, queueTagChange, stillCurrent, vault} from './state.js';
import {tagChip} from './tag-editor.js';

const BLUR_HIDE_MS = 200;
// The drawn rows beyond those in view, on either side, so that a scroll shows drawn cards
// before the next placement.
const MARGIN_ROWS = 3;
// A card and the gap under it before one has been measured (the style sheet's own estimate).
const DEFAULT_ROW_HEIGHT = 256;
const MIN_COLUMN = 220;
// Cards whose `hidden` a search writes at once: up to this many changes cost about a
// millisecond, so that a small vault's list is right as soon as the search has run.
const HIDDEN_NOW = 500;
// The cards out of view that one step after the frame brings up to date: a few milliseconds.
const HIDDEN_STEP = 800;

const ACTIONS = [
  ['view', 'View'], ['rename', 'Rename'], ['tag', 'Add Tag'], ['download', 'Download'], ['remove', 'Remove'],
];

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
      dataset: {action, id: ''}}));
  const input = tagField();
  input.dataset.id = '';
  // Every element that carries the id has it in the template already, and the title and meta
  // their text node: a card then changes values in place, which costs the web view far less
  // than adding attributes and nodes to thousands of new cards.
  return el('div', {class: 'document-card card-offscreen', dataset: {id: ''}},
      el('div', {class: 'card-content'},
          el('div', {class: 'icon'}, isNote ? '\ud83d\udcdd' : '\ud83d\udcce'),
          el('div', {class: 'title'}, ''),
          el('div', {class: 'meta'}, ''),
          el('div', {class: 'card-tags', dataset: {id: ''}}),
          el('div', {class: 'card-tag-input hidden', dataset: {id: ''}},
              input,
              el('div', {class: 'card-tag-suggestions hidden', dataset: {id: ''}}))),
      el('div', {class: 'card-actions'}, actions));
}

let templates = null;
// The list as drawn: the documents it was built from, and its cards in order.
let drawnFrom = null;
// {doc, card, keys, match, hidden}, newest first: `match` says whether the current search shows
// the document, `hidden` what the card's attribute says now.
let drawn = [];
let matched = [];  // the entries of the current search, in order
let live = new Set();  // the entries whose cards are without card-offscreen
let pending = null;  // the work a search left for after its frame, until it is done
let rowHeight = DEFAULT_ROW_HEIGHT;
let placed = null;  // where the drawn cards start and in how many columns
let placing = false;  // a placement waits for the next frame
// The card whose tag field is open: a redraw closes it, as a fresh card would be.
let openTagInput = null;
// Tag fields closed with text still in them (another card's field was opened): a redraw
// empties them, as fresh cards would be.
let closedWithText = new Set();

// What the cards of one drawing share: the dates of notes changed on one day, and one
// prepared chip per tag, cloned whole for each card that carries it (a clone costs the web
// view far less than a clone with three values written into it, and a large vault's cards
// carry tens of thousands of chips of a few tags). Made per drawing, it goes with it.
function cardParts() {
  return {dateOf: localDateByDay(), chips: new Map()};
}

function chipOf(tag, parts) {
  let chip = parts.chips.get(tag);
  if (chip === undefined) {
    chip = tagChip(tag);
    parts.chips.set(tag, chip);
  }
  return chip.cloneNode(true);
}

function buildCard(doc, parts) {
  const isNote = doc.document_type === 'text_note';
  const card = templates[isNote ? 'note' : 'file'].cloneNode(true);
  const id = doc.id;
  // setAttribute, not dataset: for the eight ids of each card of a large vault, the dataset's
  // name conversion costs about as much again as cloning the card.
  card.setAttribute('data-id', id);
  const icon = card.firstChild.firstChild;
  const title = icon.nextSibling;
  title.firstChild.data = doc.title;
  const meta = title.nextSibling;
  meta.firstChild.data = cardMeta(doc, formatFileSize, parts.dateOf);
  const tags = meta.nextSibling;
  tags.setAttribute('data-id', id);
  for (const tag of doc.tags) tags.appendChild(chipOf(tag, parts));
  const tagInput = tags.nextSibling;
  tagInput.setAttribute('data-id', id);
  tagInput.firstChild.setAttribute('data-id', id);
  tagInput.lastChild.setAttribute('data-id', id);
  for (let button = card.lastChild.firstChild; button !== null; button = button.nextSibling) {
    button.setAttribute('data-id', id);
  }
  return card;
}

export function renderDocuments() {
  const list = document.getElementById('document-list');
  const empty = document.getElementById('empty-state');
  closeOpenTagInput();
  // Read before the cards change: the list's width and place do not depend on them, and read
  // after a rebuild, they would make the web view lay out every new card at once, and then
  // again in the frame.
  const view = viewOf(list);
  let focus = null;
  if (drawnFrom !== vault.documents) {
    drawnFrom = vault.documents;
    const docs = newestFirst(vault.documents);
    focus = focusedControl(list);
    if (!keepUnchangedCards(list, docs)) buildAllCards(list, docs);
  }
  const matches = keysMatcher(vault.searchQuery);
  matched = [];
  let behind = 0;
  for (const entry of drawn) {
    entry.match = matches(entry.keys);
    if (entry.match) matched.push(entry);
    if (entry.hidden === entry.match) behind++;
  }
  placeWindow(list, view, true);
  const marked = behind <= HIDDEN_NOW;
  if (marked) catchUpHidden(Infinity);
  // Once the new cards near the view are drawn.
  if (focus) focusAgain(list, focus);
  afterFrame(list, !marked);
  if (matched.length === 0) {
    empty.firstElementChild.textContent = emptyStateText(vault.searchQuery);
    // A search that found nothing is no moment to suggest creating a first document.
    empty.lastElementChild.classList.toggle('hidden', vault.searchQuery !== '');
    empty.classList.remove('hidden');
  } else {
    empty.classList.add('hidden');
  }
}

const newEntry = (doc) => ({doc, card: null, keys: searchKeys(doc), match: true, hidden: false});

// The card control that has the focus, by its document and action: a card built again (its
// document renamed, retagged) takes the focus back on the same control, so that a person at
// the keyboard keeps their place in the list.
function focusedControl(list) {
  const active = document.activeElement;
  const card = active?.closest?.('.document-card');
  if (!card || !list.contains(card) || !active.dataset.action) return null;
  return {element: active, id: card.dataset.id, action: active.dataset.action};
}

function focusAgain(list, focus) {
  if (focus.element.isConnected) return;
  const selector = `.document-card[data-id="${CSS.escape(focus.id)}"] [data-action="${CSS.escape(focus.action)}"]`;
  list.querySelector(selector)?.focus({preventScroll: true});
}

function buildAllCards(list, docs) {
  closedWithText = new Set();
  drawn = docs.map(newEntry);
  live = new Set();
  const fragment = document.createDocumentFragment();
  const parts = cardParts();
  for (const entry of drawn) fragment.appendChild(entry.card = buildCard(entry.doc, parts));
  list.replaceChildren(fragment);
}

// The reload of a list already drawn: the entries of documents whose cards would read the same
// stay, with their cards, their marks and their place; the cards of the others leave the list,
// and new cards are put in before the kept card that follows them. Answers false, having
// changed nothing, when there is nothing to keep or the kept cards would stand in another
// order.
function keepUnchangedCards(list, docs) {
  if (drawn.length === 0) return false;
  const before = new Map();
  for (let i = 0; i < drawn.length; i++) before.set(drawn[i].doc.id, i);
  // A list that held one id twice cannot tell which card is whose.
  if (before.size !== drawn.length) return false;
  const next = new Array(docs.length);
  const kept = new Set();
  let last = -1;
  for (let i = 0; i < docs.length; i++) {
    const doc = docs[i];
    const at = before.get(doc.id);
    const entry = at === undefined ? undefined : drawn[at];
    if (entry !== undefined && !kept.has(entry) && sameCard(entry.doc, doc)) {
      if (at < last) return false;
      last = at;
      kept.add(entry);
      next[i] = entry;
    } else {
      next[i] = newEntry(doc);
    }
  }
  if (kept.size === 0) return false;
  for (const field of closedWithText) {
    field.firstChild.value = '';
    hideBox(field.lastChild);
  }
  closedWithText = new Set();
  for (const entry of drawn) {
    if (kept.has(entry)) continue;
    entry.card.remove();
    live.delete(entry);
  }
  // From the end: a run of new cards goes in, in order, before the kept card after it.
  let after = null;
  let run = null;
  const parts = cardParts();
  for (let i = next.length - 1; i >= 0; i--) {
    const entry = next[i];
    entry.doc = docs[i];
    if (entry.card === null) {
      entry.card = buildCard(entry.doc, parts);
      run ??= document.createDocumentFragment();
      run.insertBefore(entry.card, run.firstChild);
      continue;
    }
    if (run !== null) list.insertBefore(run, after);
    run = null;
    after = entry.card;
  }
  if (run !== null) list.insertBefore(run, after);
  drawn = next;
  return true;
}

function setHidden(entry, hidden) {
  entry.card.hidden = hidden;
  entry.hidden = hidden;
}

// Writes `hidden` on up to `budget` cards whose attribute does not say the current search yet;
// answers the last card written, or null when there was none. Cards out of the drawn window
// keep card-offscreen, so that nothing on screen changes.
function catchUpHidden(budget) {
  let left = budget;
  let last = null;
  for (const entry of drawn) {
    if (entry.hidden !== entry.match) continue;
    if (left-- === 0) break;
    setHidden(entry, !entry.match);
    last = entry.card;
  }
  return last;
}

// What a search leaves for after its frame: the margin rows, placed in the next frame, and
// when `marking`, the steps that write `hidden` on the cards out of view. The steps are each
// their own task, so that a keystroke waits for one step at most, and each restyles its own
// cards at once (a style read, which lays nothing out): the web view may draw no frame between
// two steps, and left to the next frame, the cards of every step would wait for it together,
// a keystroke's frame among them.
function afterFrame(list, marking) {
  stopAfterFrame();
  if (marking) list.setAttribute('aria-busy', 'true');
  else list.removeAttribute('aria-busy');
  const work = {frame: 0, timer: 0};
  pending = work;
  const step = () => {
    const last = catchUpHidden(HIDDEN_STEP);
    if (last === null) {
      pending = null;
      list.removeAttribute('aria-busy');
      return;
    }
    void getComputedStyle(last).display;
    work.timer = setTimeout(step, 0);
  };
  work.frame = requestAnimationFrame(() => {
    schedulePlacement();
    if (marking) work.timer = setTimeout(step, 0);
    else pending = null;
  });
}

function stopAfterFrame() {
  if (!pending) return;
  cancelAnimationFrame(pending.frame);
  clearTimeout(pending.timer);
  pending = null;
}

// The room above and below the drawn rows.
const spacers = () => [document.getElementById('document-list-before'), document.getElementById('document-list-after')];

// The list's place (the top of the room above its drawn rows) and width as the last frame laid
// them out, read before anything changes so that the reading costs no extra layout.
function viewOf(list) {
  const width = list.clientWidth;
  let columns = Math.max(1, Math.floor((width + 16) / (MIN_COLUMN + 16)));
  const tracks = getComputedStyle(list).gridTemplateColumns;
  if (width > 0 && !tracks.includes('(')) columns = Math.max(1, tracks.split(' ').length);
  return {top: spacers()[0].getBoundingClientRect().top, height: window.innerHeight, columns, width};
}

// Draws the matching cards in and near the view and no others. With `tight` (a search), the
// margin rows are drawn only as far as their cards are drawn already: the frame shows no more
// than the rows in view, and making boxes for the others can wait for the next frame.
function placeWindow(list, view, tight) {
  const columns = view.columns;
  const grid = {count: matched.length, columns, rowHeight, viewTop: -view.top, viewHeight: view.height};
  const near = cardWindow({...grid, marginRows: MARGIN_ROWS});
  let {start, end} = near;
  if (tight) {
    ({start, end} = cardWindow({...grid, ...rowBoundView(grid), marginRows: 0}));
    const rowDrawn = (first) => matched.slice(first, first + columns).every((entry) => live.has(entry));
    while (start > near.start && rowDrawn(start - columns)) start -= columns;
    while (end < near.end && rowDrawn(end)) end = Math.min(end + columns, matched.length);
  }
  const next = new Set(matched.slice(start, end));
  for (const entry of live) if (!next.has(entry)) entry.card.classList.add('card-offscreen');
  for (const entry of next) {
    if (live.has(entry)) continue;
    if (entry.hidden) setHidden(entry, false);
    entry.card.classList.remove('card-offscreen');
  }
  live = next;
  const [above, below] = spacers();
  const rows = Math.ceil(matched.length / columns);
  setRoom(above, (start / columns) * rowHeight);
  setRoom(below, (rows - Math.ceil(end / columns)) * rowHeight);
  placed = {start, columns};
}

function setRoom(spacer, pixels) {
  const height = pixels > 0 ? Math.round(pixels) + 'px' : '';
  if (spacer.style.height !== height) spacer.style.height = height;
}

// A scroll or a resize moves the drawn rows, once per frame. Once a frame has laid out drawn
// rows, their height replaces the estimate (the cards' height follows the theme's font and
// their tags) and the rows are placed again when it changed. Rows laid out in other columns
// than they were placed for (the list was hidden, or the window changed width) measure
// nothing: they are placed for the columns as they are now and measured in the next frame.
function schedulePlacement() {
  if (placing || drawn.length === 0) return;
  placing = true;
  requestAnimationFrame(() => {
    placing = false;
    const list = document.getElementById('document-list');
    let view = viewOf(list);
    const sameColumns = placed !== null && placed.columns === view.columns;
    let shift = 0;
    if (sameColumns) {
      const before = rowHeight;
      measureRows(list);
      // A new height changes the room above the drawn rows (an opened tag field, say, makes its
      // row taller), which would move them on the screen: the view scrolls with them, so that
      // what is in view stays where it was.
      const rowsAbove = placed.start / placed.columns;
      shift = Math.round(rowsAbove * rowHeight) - Math.round(rowsAbove * before);
      if (shift !== 0) view = {...view, top: view.top - shift};
    }
    const scrolled = window.scrollY;
    placeWindow(list, view, false);
    // To the place itself, not by the shift: near the list's end, a shorter list has already
    // pulled the view up as far as its end.
    if (shift !== 0) window.scrollTo(window.scrollX, scrolled + shift);
    if (!sameColumns) schedulePlacement();
  });
}

function measureRows(list) {
  if (!placed || live.size === 0 || list.clientWidth === 0) return;
  const first = matched[placed.start];
  const rows = Math.ceil(live.size / placed.columns);
  if (!first || rows < 2) return;
  const last = matched[placed.start + (rows - 1) * placed.columns];
  if (!last || !live.has(last)) return;
  const measured = (last.card.offsetTop - first.card.offsetTop) / (rows - 1);
  if (measured > 0 && Math.abs(measured - rowHeight) >= 1) rowHeight = measured;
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
  const list = document.getElementById('document-list');
  stopAfterFrame();
  list.removeAttribute('aria-busy');
  drawnFrom = null;
  drawn = [];
  matched = [];
  live = new Set();
  placed = null;
  openTagInput = null;
  closedWithText = new Set();
  list.replaceChildren();
  for (const spacer of spacers()) setRoom(spacer, 0);
  document.getElementById('search-input').value = '';
  document.getElementById('add-file-dropdown').classList.add('hidden');
}

// A card opened while the lock is on its way is answered by a locked vault: nothing opens and
// nothing is said over the unlock screen.
export async function openDocument(id) {
  const mark = currentSession();
  try {
    const doc = await invoke('get_document', {id});
    if (!stillCurrent(mark)) return;
    if (doc.document_type.type === 'TextNote') openNoteEditor(doc);
    else openFilePreview(doc);
  } catch (e) {
    if (stillCurrent(mark)) alert('Error opening document: ' + e);
  }
}

const cardPart = (id, selector) =>
  document.getElementById('document-list').querySelector(`${selector}[data-id="${CSS.escape(id)}"]`);

// Other cards' fields close and keep their text, this one opens, or closes and empties.
export function toggleTagInput(id) {
  const container = cardPart(id, '.card-tag-input');
  if (openTagInput && openTagInput !== container) {
    openTagInput.classList.add('hidden');
    if (openTagInput.firstChild.value !== '') closedWithText.add(openTagInput);
  }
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

export function addTagToDocument(id, typed) {
  return queueTagChange(async () => {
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
  });
}

export function removeTagFromDocument(id, tag) {
  return queueTagChange(async () => {
    const doc = findDocument(id);
    if (!doc) return;
    try {
      await invoke('update_document_tags', {id, tags: doc.tags.filter((t) => t !== tag)});
      await loadDocuments();
    } catch (e) {
      console.error('Error removing tag:', e);
    }
  });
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

// The pickers leave the window in reach: files picked once the vault was locked meanwhile are
// not imported, and nothing is said over the unlock screen.
async function addFiles() {
  document.getElementById('add-file-dropdown').classList.add('hidden');
  const mark = currentSession();
  try {
    const paths = await invoke('pick_files');
    if (!stillCurrent(mark) || !paths || paths.length === 0) return;
    const added = await invoke('add_file_attachments_bulk', {filePaths: paths});
    await loadDocuments();
    showToast(filesAddedText(added.length));
  } catch (e) {
    console.error('Error adding files:', e);
    if (stillCurrent(mark)) showToast('Error adding files: ' + e, 'error');
  }
}

async function addFolder() {
  document.getElementById('add-file-dropdown').classList.add('hidden');
  const mark = currentSession();
  try {
    const folderPath = await invoke('pick_folder');
    if (!stillCurrent(mark) || folderPath === null || folderPath === undefined) return;
    const paths = await invoke('get_files_from_folder', {folderPath});
    if (!stillCurrent(mark)) return;
    if (paths.length === 0) {
      showToast('No files found in folder');
      return;
    }
    const added = await invoke('add_file_attachments_bulk', {filePaths: paths});
    await loadDocuments();
    showToast(filesAddedText(added.length));
  } catch (e) {
    if (stillCurrent(mark)) showToast('Error adding folder: ' + e, 'error');
  }
}

export function initDocumentList() {
  templates = {note: cardTemplate(true), file: cardTemplate(false)};
  const list = document.getElementById('document-list');
  wireList(list);
  window.addEventListener('scroll', schedulePlacement, {passive: true});
  window.addEventListener('resize', schedulePlacement);
  // Also when the vault area is shown again after the finance area.
  new ResizeObserver(schedulePlacement).observe(list);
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
