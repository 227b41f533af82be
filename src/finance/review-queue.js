// Review Transactions: the unreviewed transactions one at a time, newest first, with their
// category, tags and hidden flag, worked through with the keyboard.
import {el} from '../core/dom.js';
import {closeOnBackdrop, showDialog} from '../ui/backdrop.js';
import {showToast} from '../ui/toast.js';
import {categorizeTransaction, getAllCategoriesList} from './categories.js';
import {draw, fin, sessionMark, writeLedger} from './ledger.js';
import {formatCurrency, formatShortDate} from './money.js';
import {ReviewQueue, rememberTag, reviewBadgeText, tagSuggestions, typedTag} from './review.js';

const byId = (id) => document.getElementById(id);

let queue = null;
let currentReviewTxTags = [];

const isOpen = () => queue !== null;
const address = (tx) => ({accountId: tx.accountId, transactionId: tx.id});

export function updateReviewBadge() {
  const badge = byId('review-badge');
  if (!badge) return;
  const text = reviewBadgeText(fin.financeTransactions);
  badge.textContent = text ?? '';
  badge.classList.toggle('hidden', text === null);
}

function renderCategoryChoices(tx) {
  const list = byId('review-tx-category-list');
  const filter = byId('review-tx-category-input').value.toLowerCase();
  const items = [];
  if (filter === '' || 'uncategorized'.includes(filter)) items.push(['', 'Uncategorized', !tx.category]);
  for (const c of getAllCategoriesList(fin.customCategories, fin.hiddenCategories)) {
    if (c.toLowerCase().includes(filter)) items.push([c, c, c === tx.category]);
  }
  if (items.length === 0) {
    list.replaceChildren(el('div', {class: 'review-tx-category-empty'}, 'No matches'));
    return;
  }
  list.replaceChildren(...items.map(([value, text, selected]) => el('div', {
    class: 'review-tx-category-item' + (selected ? ' selected' : '') + (value.includes(' - ') ? ' is-child' : ''),
    dataset: {category: value}, onclick: () => pickCategory(value)}, text)));
}

function renderTags() {
  const box = byId('review-tx-tags');
  if (currentReviewTxTags.length === 0) {
    box.replaceChildren(el('span', {class: 'review-tx-no-tags'}, 'No tags'));
    return;
  }
  box.replaceChildren(...currentReviewTxTags.map((tag) => el('span', {class: 'review-tx-tag', title: tag}, tag,
      el('button', {class: 'review-tx-tag-remove', type: 'button', title: 'Remove tag', onclick: () => {
        currentReviewTxTags = currentReviewTxTags.filter((t) => t !== tag);
        saveReviewTags();
        renderTags();
      }}, '×'))));
}

function hideTagBox() {
  byId('review-tx-tag-input-container').classList.add('hidden');
  byId('review-tx-tag-suggestions').classList.add('hidden');
}

function renderReview() {
  const tx = queue.current;
  const done = tx === null;
  byId('review-empty').classList.toggle('hidden', !done);
  byId('review-transaction').classList.toggle('hidden', done);
  if (done) {
    byId('review-current').textContent = '0';
    byId('review-total').textContent = '0';
    return;
  }
  currentReviewTxTags = [...tx.tags];
  byId('review-current').textContent = String(queue.index + 1);
  byId('review-total').textContent = String(queue.length);
  byId('review-tx-merchant').textContent = tx.merchant;
  const amount = byId('review-tx-amount');
  amount.textContent = tx.amount < 0 ? formatCurrency(tx.amount) : '+' + formatCurrency(tx.amount);
  amount.className = 'review-tx-amount ' + (tx.amount < 0 ? 'expense' : 'income');
  byId('review-tx-date').textContent = formatShortDate(tx.date);
  byId('review-tx-account').textContent = tx.accountName || '';
  byId('review-tx-category-current').textContent = tx.category || 'Uncategorized';
  byId('review-tx-category-input').value = '';
  renderCategoryChoices(tx);
  setTimeout(() => { if (isOpen()) byId('review-tx-category-input').focus(); }, 50);
  byId('review-tx-excluded').checked = tx.excludedFromReports;
  hideTagBox();
  renderTags();
}

// A pick is taken while another command is pending (a Mark reviewed under way). The labels
// change only while the picked record still shows.
async function pickCategory(value) {
  const tx = queue?.current;
  if (!tx) return;
  const showing = () => queue?.current === tx;
  const current = sessionMark();
  try {
    await writeLedger('set_transaction_category', {...address(tx), category: value || null});
    tx.category = value || categorizeTransaction(tx.merchant);
    if (showing()) byId('review-tx-category-current').textContent = value || 'Uncategorized';
    if (value === 'Transfer' && !tx.excludedFromReports) {
      await writeLedger('set_transaction_excluded', {...address(tx), excluded: true});
      tx.excludedFromReports = true;
      if (showing()) byId('review-tx-excluded').checked = true;
    }
  } catch (e) {
    console.error('Failed to update category:', e);
    if (current()) showToast('Error updating category', 'error');
  }
  if (!showing()) return;
  byId('review-tx-category-input').value = '';
  renderCategoryChoices(tx);
}

// The writes of one field of a record that wait for their answer. The record takes each value
// at once, so that the item shown again (→ then ←) while a write runs shows it, and the next
// change builds on it. The answers come in the order of the writes; once the last has come,
// the record holds what the ledger holds: the value of the last write that went through, or
// the one it had before the first when every write was refused.
const writesWaiting = new WeakMap();

function startWrite(tx, field, value) {
  let fields = writesWaiting.get(tx);
  if (!fields) writesWaiting.set(tx, (fields = {}));
  const waiting = (fields[field] ??= {count: 0, held: undefined});
  if (waiting.count === 0) waiting.held = tx[field];
  waiting.count += 1;
  tx[field] = value;
  // Whether the record changed back to what the ledger holds.
  return (wentThrough) => {
    waiting.count -= 1;
    if (wentThrough) waiting.held = value;
    if (waiting.count > 0 || tx[field] === waiting.held) return false;
    tx[field] = waiting.held;
    return true;
  };
}

async function saveReviewTags() {
  const tx = queue?.current;
  if (!tx) return;
  const tags = [...currentReviewTxTags];
  const done = startWrite(tx, 'tags', tags);
  let wentThrough = true;
  try {
    await writeLedger('set_transaction_tags', {...address(tx), tags});
  } catch (e) {
    console.error('Failed to save tags:', e);
    wentThrough = false;
  }
  if (done(wentThrough) && queue?.current === tx) {
    currentReviewTxTags = [...tx.tags];
    renderTags();
  }
  // A new tag is offered by the tag filter at once.
  if (wentThrough) draw.populateVizFilterDropdowns();
}

// A tag the record already carries changes nothing and is not saved again.
function addReviewTag(tag) {
  if (currentReviewTxTags.includes(tag)) return;
  currentReviewTxTags.push(tag);
  rememberTag(fin.allTransactionTags, tag);
  saveReviewTags();
  renderTags();
}

function showTagSuggestions() {
  const box = byId('review-tx-tag-suggestions');
  const found = tagSuggestions(fin.allTransactionTags, currentReviewTxTags, byId('review-tx-tag-input').value, {trim: false});
  box.classList.toggle('hidden', found.length === 0);
  box.replaceChildren(...found.map((tag) => el('div', {class: 'review-tx-tag-suggestion',
    onmousedown: (event) => event.preventDefault(),
    onclick: () => {
      addReviewTag(tag);
      hideTagBox();
    }}, tag)));
}

// The next item shows at once and the save runs behind it. A save that fails is told, and the
// record stays reviewed here: the ledger holds the change, unsaved, and the lock then asks
// whether to lose it.
function markReviewed() {
  const tx = queue?.markCurrent();
  if (!tx) return;
  // (Pressed while the lock is on its way, the locked ledger refuses it: no news then.)
  const current = sessionMark();
  writeLedger('set_transaction_reviewed', {...address(tx), reviewed: true}).catch((e) => {
    console.error('Failed to mark reviewed:', e);
    if (current()) showToast('Error updating transaction', 'error');
  });
  if (queue.length === 0) updateReviewBadge();
  renderReview();
  followInDashboard();
}

// The dashboard behind the dialog follows once the next item has been painted; reviews in
// quick succession share one redraw.
let dashboardFollowing = false;
function followInDashboard() {
  if (dashboardFollowing) return;
  dashboardFollowing = true;
  requestAnimationFrame(() => setTimeout(() => {
    dashboardFollowing = false;
    draw.renderAllVizualizations();
  }, 0));
}

// The panel opens centred, then keeps its top edge where it opened: its height follows the
// filtered category list and each item, and a centred panel would move the field being typed
// in. A new size of the window centres it again.
function pinPanel() {
  const modal = byId('modal-review-queue');
  modal.classList.remove('pinned');
  const top = modal.querySelector('.modal-content').getBoundingClientRect().top;
  modal.style.setProperty('--pinned-top', `${Math.round(top)}px`);
  modal.classList.add('pinned');
}

function openReviewQueue() {
  const next = new ReviewQueue(fin.financeTransactions);
  if (next.length === 0) {
    showToast('All transactions reviewed!');
    return;
  }
  queue = next;
  showDialog(byId('modal-review-queue'));
  renderReview();
  pinPanel();
}

export function closeReviewQueue() {
  byId('modal-review-queue').classList.add('hidden');
  queue = null;
  currentReviewTxTags = [];
  hideTagBox();
  updateReviewBadge();
}

// The lock's step: closed, and emptied of the item it showed.
export function closeReviewQueueOnLock() {
  closeReviewQueue();
  for (const id of ['review-tx-merchant', 'review-tx-amount', 'review-tx-date', 'review-tx-account', 'review-tx-category-current']) {
    byId(id).textContent = '';
  }
  for (const id of ['review-tx-category-input', 'review-tx-tag-input']) byId(id).value = '';
  for (const id of ['review-tx-category-list', 'review-tx-tags', 'review-tx-tag-suggestions']) byId(id).replaceChildren();
}

function onKey(event) {
  if (!isOpen()) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    closeReviewQueue();
    return;
  }
  // The category filter has the focus whenever an item shows; while it is empty, the queue's
  // keys work from it too (Enter there would otherwise file the transaction as uncategorised).
  const filter = byId('review-tx-category-input');
  const inField = event.target === byId('review-tx-tag-input') || (event.target === filter && filter.value !== '');
  if (inField) return;
  if (event.key === 'Enter') {
    event.preventDefault();
    markReviewed();
  } else if (event.key === 'ArrowRight' || event.key === ' ') {
    event.preventDefault();
    if (queue.skip()) renderReview();
  } else if (event.key === 'ArrowLeft') {
    event.preventDefault();
    if (queue.back()) renderReview();
  }
}

export function initReviewQueueModal() {
  byId('btn-review-transactions').addEventListener('click', openReviewQueue);
  byId('btn-close-review-queue').addEventListener('click', closeReviewQueue);
  closeOnBackdrop(byId('modal-review-queue'), closeReviewQueue);
  byId('btn-review-mark').addEventListener('click', markReviewed);
  byId('btn-review-skip').addEventListener('click', () => { if (queue?.skip()) renderReview(); });
  byId('btn-review-back').addEventListener('click', () => { if (queue?.back()) renderReview(); });
  const filter = byId('review-tx-category-input');
  filter.addEventListener('input', () => { if (queue?.current) renderCategoryChoices(queue.current); });
  filter.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || filter.value === '') return;
    event.preventDefault();
    event.stopPropagation();
    const first = byId('review-tx-category-list').querySelector('.review-tx-category-item');
    if (first) pickCategory(first.dataset.category);
  });
  byId('review-tx-excluded').addEventListener('change', async (event) => {
    const tx = queue?.current;
    if (!tx) return;
    // A refused write gives the record the flag the ledger holds (startWrite), on the switch
    // only while that item shows.
    const excluded = event.target.checked;
    const done = startWrite(tx, 'excludedFromReports', excluded);
    const current = sessionMark();
    try {
      await writeLedger('set_transaction_excluded', {...address(tx), excluded});
      done(true);
      draw.renderAllVizualizations();
    } catch (e) {
      console.error('Failed to update transaction:', e);
      if (current()) showToast('Error updating transaction', 'error');
      if (done(false)) draw.renderAllVizualizations();
      if (queue?.current === tx) byId('review-tx-excluded').checked = tx.excludedFromReports;
    }
  });
  // The field's blur closes the box a moment later (so that a suggestion can still be clicked);
  // opening the box again in that moment keeps it open.
  let blurHide = null;
  byId('review-tx-add-tag').addEventListener('click', () => {
    clearTimeout(blurHide);
    byId('review-tx-tag-input-container').classList.remove('hidden');
    const input = byId('review-tx-tag-input');
    input.value = '';
    input.focus();
  });
  const tagInput = byId('review-tx-tag-input');
  tagInput.addEventListener('input', showTagSuggestions);
  tagInput.addEventListener('blur', () => { blurHide = setTimeout(hideTagBox, 150); });
  tagInput.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    event.stopPropagation();
    let tag;
    try {
      tag = typedTag(tagInput.value);
    } catch (refusal) {
      showToast(String(refusal), 'error');
      return;
    }
    if (tag !== null) addReviewTag(tag);
    tagInput.value = '';
    hideTagBox();
  });
  document.addEventListener('keydown', onKey);
  window.addEventListener('resize', () => { if (isOpen()) pinPanel(); });
}
