// The review queue's walk through the unreviewed transactions, the Review badge's count, and
// the tag entry that the transaction dialog and the queue share. No DOM: node --test imports
// this module directly.
import {byCodeUnits} from './categories.js';

export const COMMA_REFUSAL = 'Tags cannot contain commas';

// The Review badge's text, or null when it is hidden.
export function reviewBadgeText(transactions) {
  let count = 0;
  for (const tx of transactions) if (!tx.reviewed) count++;
  if (count === 0) return null;
  return count > 99 ? '99+' : String(count);
}

// The queue holds the page's records themselves (a change shows at once in the lists).
export class ReviewQueue {
  constructor(transactions) {
    this.items = transactions.filter((tx) => !tx.reviewed);
    this.index = 0;
  }

  get length() {
    return this.items.length;
  }

  // The record shown, or null in the completion state.
  get current() {
    return this.index < this.items.length ? this.items[this.index] : null;
  }

  back() {
    if (this.index === 0) return false;
    this.index--;
    return true;
  }

  // From the last item (or the completion state) to the completion state.
  skip() {
    this.index = Math.min(this.index + 1, this.items.length);
    return true;
  }

  // Marks the record shown reviewed and takes it out of the queue, before its save: the next
  // one shows at once, so a second press addresses that one, never the same record again.
  // Answers the record, or null in the completion state. An emptied queue is complete.
  markCurrent() {
    const record = this.current;
    if (record === null) return null;
    record.reviewed = true;
    this.remove(record);
    if (this.items.length === 0) this.index = 0;
    return record;
  }

  // Takes `record` out of the queue after its review was saved; the following records move
  // up, and past the end the last one shows.
  remove(record) {
    const at = this.items.indexOf(record);
    if (at < 0) return;
    this.items.splice(at, 1);
    if (at < this.index) this.index--;
    if (this.items.length > 0 && this.index >= this.items.length) this.index = this.items.length - 1;
  }
}

// Up to five tags of `allTags` (in its order) containing the query, not yet chosen. The
// transaction dialog trims its query; the review queue does not, so a trailing blank counts.
export function tagSuggestions(allTags, chosen, text, {trim}) {
  if (text.trim() === '') return [];
  const query = (trim ? text.trim() : text).toLowerCase();
  const out = [];
  for (const tag of allTags) {
    if (out.length === 5) break;
    if (tag.toLowerCase().includes(query) && !chosen.includes(tag)) out.push(tag);
  }
  return out;
}

// A typed tag: trimmed and lower-cased; null when nothing is left. A tag holding a comma is
// refused (throws the refusal's text): the ledger stores the tags joined with commas and would
// give it back as two.
export function typedTag(text) {
  const tag = text.trim().toLowerCase();
  if (tag === '') return null;
  if (tag.includes(',')) throw COMMA_REFUSAL;
  return tag;
}

// Adds a new tag to the list of every tag, kept in code-unit order.
export function rememberTag(allTags, tag) {
  if (allTags.includes(tag)) return;
  allTags.push(tag);
  allTags.sort(byCodeUnits);
}

// Whether a saved tag list differs from the record's: another length, or a tag it lacks
// (order does not count).
export function tagsChanged(before, after) {
  return before.length !== after.length || after.some((tag) => !before.includes(tag));
}
