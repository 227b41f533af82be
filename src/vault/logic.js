// The vault's rules that need no page: which documents a search shows and in what order, tag
// suggestions and the form a typed tag is stored in, the texts of imports and inbox passes.
// No DOM: node --test imports this module directly.

// Whether the search field holds a search at all: spaces alone are no search.
export function isSearching(query) {
  return query.trim() !== '';
}

// The documents the list shows for `query`, newest first. A document matches when its title
// or one of its tags contains the lower-cased query as typed (not trimmed: " tax" does not
// find "Tax Return"). The order compares parsed instants, not texts (the back end writes 0 to
// 9 fraction digits), and is stable, so that documents of one millisecond (a bulk import) keep
// the vault's order. `documents` is left as it is.
export function visibleDocuments(documents, query) {
  const matches = searchMatcher(query);
  return newestFirst(documents).filter(matches);
}

// The test a document passes to be shown for `query` (every document when it is no search).
export function searchMatcher(query) {
  if (!isSearching(query)) return () => true;
  const q = query.toLowerCase();
  return (doc) => doc.title.toLowerCase().includes(q) || doc.tags.some((tag) => tag.toLowerCase().includes(q));
}

// What a search compares of a document, lower-cased once per reload rather than per keystroke:
// the title and the tags, and the same as one text, a line each. A query without a line break
// (a text field holds none) is looked for in that one text: no match can run across lines, so
// it finds what a look at each line would, in a single comparison.
export function searchKeys(doc) {
  const title = doc.title.toLowerCase();
  const tags = doc.tags.map((tag) => tag.toLowerCase());
  return {title, tags, lines: [title, ...tags].join('\n')};
}

// The test searchMatcher makes, over the keys of searchKeys.
export function keysMatcher(query) {
  if (!isSearching(query)) return () => true;
  const q = query.toLowerCase();
  if (!q.includes('\n')) return (keys) => keys.lines.includes(q);
  return (keys) => keys.title.includes(q) || keys.tags.some((tag) => tag.includes(q));
}

// Which of `count` cards in a grid of `columns` columns and rows of `rowHeight` pixels are
// drawn for a viewport `viewHeight` tall whose top is `viewTop` pixels below the grid's top:
// the rows in view and `marginRows` more on either side, at least the last rows when the view
// lies past the end. Answers the cards [start, end) and the space that stands in for the rows
// before and after them.
export function cardWindow({count, columns, rowHeight, viewTop, viewHeight, marginRows}) {
  const rows = Math.ceil(count / columns);
  const inView = Math.max(1, Math.ceil(viewHeight / rowHeight));
  const span = inView + 2 * marginRows;
  let first = Math.max(0, Math.floor(viewTop / rowHeight) - marginRows);
  first = Math.min(first, Math.max(0, rows - span));
  const last = Math.min(rows, first + span);  // one past the last row drawn
  return {start: first * columns, end: Math.min(count, last * columns),
    before: first * rowHeight, after: Math.max(0, rows - last) * rowHeight};
}

// The view of cardWindow narrowed to the rows it meets of the grid, so that a window with no
// margin rows draws every row the view shows a part of and no other (without it, the count of
// rows in view is the view's height in rows, one short when the view cuts a row at either
// end). A view that reaches past the last row is pulled up as the page gets shorter: it is
// given the last rows a view of its height can show. The view handed back lies half a pixel
// inside its rows' bounds, so that the window's rounding of a measured, fractional row height
// cannot add or drop a row.
export function rowBoundView({count, columns, rowHeight, viewTop, viewHeight}) {
  const rows = Math.max(1, Math.ceil(count / columns));
  let first = Math.max(0, Math.floor(viewTop / rowHeight));
  let end = Math.ceil((viewTop + viewHeight) / rowHeight);
  if (end >= rows) {
    end = rows;
    first = Math.min(first, Math.max(0, rows - Math.ceil(viewHeight / rowHeight) - 1));
  }
  end = Math.max(first + 1, end);
  return {viewTop: first * rowHeight + 0.5, viewHeight: (end - first) * rowHeight - 1};
}

// A new array of the documents, newest first by parsed instant, stable.
export function newestFirst(documents) {
  const keyed = documents.map((doc, index) => ({doc, index, at: Date.parse(doc.created_at)}));
  keyed.sort((a, b) => (b.at - a.at) || (a.index - b.index));
  return keyed.map((k) => k.doc);
}

// The empty list's first line: any text in the field, spaces included, is a search that found
// nothing.
export function emptyStateText(query) {
  return query !== '' ? 'No matching documents' : 'No documents yet';
}

export const MAX_TAG_SUGGESTIONS = 5;

// Up to five tags of `allTags`, in its order, that contain the typed text (any case) and that
// the document does not carry yet (exactly: "Work" still lets "work" be offered).
export function tagSuggestions(allTags, typed, currentTags) {
  const q = typed.toLowerCase();
  const out = [];
  for (const tag of allTags) {
    if (out.length === MAX_TAG_SUGGESTIONS) break;
    if (tag.toLowerCase().includes(q) && !currentTags.includes(tag)) out.push(tag);
  }
  return out;
}

// The form of a tag added through the page: trimmed and lower-cased. Tags the back end gives
// are never changed.
export function normaliseTag(tag) {
  return tag.trim().toLowerCase();
}

// The tags after adding `typed`, or null when there is nothing to add (empty, or already there
// exactly).
export function withTag(tags, typed) {
  const tag = normaliseTag(typed);
  if (tag === '' || tags.includes(tag)) return null;
  return [...tags, tag];
}

export function filesAddedText(count) {
  return `${count} file${count === 1 ? '' : 's'} added`;
}

// The card's second line: the file's name and size for an attachment, the local date of the
// last change for a note.
// toLocaleDateString's text, from one formatter made once: making one per call, as
// toLocaleDateString does, costs a third of a millisecond, seconds for a large vault's cards.
let localDates = null;
export function localDate(instant) {
  localDates ??= new Intl.DateTimeFormat();
  return localDates.format(new Date(instant));
}

// localDate for the cards of one drawing: the text depends on the local day alone, and the
// formatter's call costs microseconds, tens of milliseconds for a large vault's notes, of which
// many were changed on one day. Made per drawing, so that no date outlives the list it wrote.
export function localDateByDay() {
  const days = new Map();
  return (instant) => {
    const date = new Date(instant);
    const day = date.getFullYear() * 10000 + date.getMonth() * 100 + date.getDate();
    let text = days.get(day);
    if (text === undefined) {
      // An invalid instant fails here, as in localDate, and is never kept.
      text = localDate(instant);
      days.set(day, text);
    }
    return text;
  };
}

// Whether the cards of two summaries of one document read the same: the kind, the title, the
// tags in order, and what the meta line is made of (a note's last change, a file's name and
// size). Nothing else of a summary shows on its card.
export function sameCard(a, b) {
  if (a.document_type !== b.document_type || a.title !== b.title || a.tags.length !== b.tags.length) return false;
  for (let i = 0; i < a.tags.length; i++) if (a.tags[i] !== b.tags[i]) return false;
  if (a.document_type === 'text_note') return a.updated_at === b.updated_at;
  return a.original_filename === b.original_filename && a.file_size === b.file_size;
}

export function cardMeta(doc, formatFileSize, dateOf = localDate) {
  if (doc.document_type === 'text_note') return dateOf(doc.updated_at);
  return doc.original_filename + ' \u2022 ' + formatFileSize(doc.file_size);
}

// The toast of one inbox pass, or null when the pass found nothing: "Imported: <name>" for
// exactly one file, "<n> files imported" otherwise, then the failures; a pass with any failure
// is an error.
export function inboxMessage(result) {
  const imported = result.imported_count;
  const failed = result.errors.length;
  if (imported === 0 && failed === 0) return null;
  const parts = [];
  if (imported > 0) parts.push(imported === 1 ? 'Imported: ' + result.imported_files[0] : `${imported} files imported`);
  if (failed > 0) parts.push(failed === 1 ? '1 file failed' : `${failed} files failed`);
  return {message: parts.join(', '), type: failed > 0 ? 'error' : 'success'};
}
