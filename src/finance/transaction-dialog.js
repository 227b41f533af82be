// Transaction Details: one transaction's category, tags, notes and its reviewed and hidden
// flags. Save sends only what changed, one ledger write per field, in a fixed order, and
// patches the page's record once every write succeeded.
import {el} from '../core/dom.js';
import {onEscapeHide} from '../core/escape.js';
import {closeOnBackdrop, showDialog} from '../ui/backdrop.js';
import {showToast} from '../ui/toast.js';
import {categorizeTransaction, getAllCategoriesList} from './categories.js';
import {draw, fin, sessionMark, writeLedger} from './ledger.js';
import {formatCurrency, formatLongDate} from './money.js';
import {sameTransaction} from './records.js';
import {rememberTag, tagSuggestions, tagsChanged, typedTag} from './review.js';

const byId = (id) => document.getElementById(id);

let currentTransaction = null;
let currentTxTags = [];
// The select shows the record's own category, also one it has no entry for (the page's own
// label of a row the ledger left without one); only a choice of the person is written.
let categoryTouched = false;
// Counts the openings: a save that ends after the dialog was opened again (for another record
// or the same one) leaves that opening and its edits alone.
let opening = 0;

function renderTags() {
  byId('tx-modal-tags').replaceChildren(...currentTxTags.map((tag) => el('span', {class: 'tx-tag', title: tag}, tag,
      el('button', {class: 'tx-tag-remove', type: 'button', title: 'Remove tag', onclick: () => {
        currentTxTags = currentTxTags.filter((t) => t !== tag);
        renderTags();
      }}, '×'))));
}

function hideSuggestions() {
  const box = byId('tx-modal-tag-suggestions');
  box.classList.add('hidden');
  box.replaceChildren();
}

function showSuggestions() {
  const box = byId('tx-modal-tag-suggestions');
  const found = tagSuggestions(fin.allTransactionTags, currentTxTags, byId('tx-modal-tag-input').value, {trim: true});
  if (found.length === 0) {
    hideSuggestions();
    return;
  }
  box.replaceChildren(...found.map((tag) => el('div', {class: 'tx-tag-suggestion',
    // Before the input's blur, so that the pick is not lost.
    onmousedown: (event) => event.preventDefault(),
    onclick: () => {
      if (!currentTxTags.includes(tag)) currentTxTags.push(tag);
      byId('tx-modal-tag-input').value = '';
      hideSuggestions();
      renderTags();
    }}, tag)));
  box.classList.remove('hidden');
}

export function openTransactionModal(tx) {
  opening++;
  currentTransaction = tx;
  currentTxTags = [...tx.tags];
  categoryTouched = false;
  byId('tx-modal-merchant').textContent = tx.merchant;
  const amount = byId('tx-modal-amount');
  amount.textContent = tx.amount < 0 ? formatCurrency(tx.amount) : '+' + formatCurrency(tx.amount);
  amount.className = 'tx-modal-amount ' + (tx.amount < 0 ? 'expense' : 'income');
  byId('tx-modal-date').textContent = formatLongDate(tx.date);
  byId('tx-modal-account').textContent = tx.accountName;
  const select = byId('tx-modal-category');
  const choices = getAllCategoriesList(fin.customCategories, fin.hiddenCategories);
  const own = tx.category ?? '';
  if (own !== '' && !choices.includes(own)) choices.unshift(own);
  select.replaceChildren(el('option', {value: ''}, 'Uncategorized'), ...choices.map((c) => el('option', {value: c}, c)));
  select.value = own;
  byId('tx-modal-notes').value = tx.notes;
  byId('tx-modal-reviewed').checked = tx.reviewed;
  byId('tx-modal-hidden').checked = tx.excludedFromReports;
  byId('tx-modal-tag-input').value = '';
  hideSuggestions();
  renderTags();
  showDialog(byId('modal-transaction'));
}

function closeTransactionModal() {
  byId('modal-transaction').classList.add('hidden');
  currentTransaction = null;
  currentTxTags = [];
  hideSuggestions();
}

// The writes one Save needs, in their order: [command, argument, patch of the record].
function changes(tx) {
  const category = byId('tx-modal-category').value || null;
  const notes = byId('tx-modal-notes').value.trim() || null;
  const reviewed = byId('tx-modal-reviewed').checked;
  const excluded = byId('tx-modal-hidden').checked;
  const tags = [...currentTxTags];
  const address = {accountId: tx.accountId, transactionId: tx.id};
  const out = [];
  if (categoryTouched && category !== (tx.category || null)) {
    out.push(['set_transaction_category', {...address, category},
      (r) => { r.category = category ?? categorizeTransaction(r.merchant); }]);
  }
  if (tagsChanged(tx.tags, tags)) out.push(['set_transaction_tags', {...address, tags}, (r) => { r.tags = tags; }]);
  if (notes !== (tx.notes || null)) out.push(['set_transaction_notes', {...address, notes}, (r) => { r.notes = notes ?? ''; }]);
  if (reviewed !== tx.reviewed) out.push(['set_transaction_reviewed', {...address, reviewed}, (r) => { r.reviewed = reviewed; }]);
  if (excluded !== (tx.excludedFromReports || false)) {
    out.push(['set_transaction_excluded', {...address, excluded}, (r) => { r.excludedFromReports = excluded; }]);
  }
  return out;
}

// The changed fields are sent together, in their order, without waiting for each answer: the
// ledger takes them one after another and saves them at once. Any failure keeps the dialog
// open with the edits and the page's record as it was; fields sent after the failed one may
// have reached the ledger all the same, and Save sends every changed field again.
async function saveTransaction() {
  const tx = currentTransaction;
  if (tx === null) return;
  const openedAs = opening;
  const current = sessionMark();
  const button = byId('btn-save-transaction');
  button.disabled = true;
  button.textContent = 'Saving...';
  try {
    const writes = changes(tx);
    const answers = await Promise.allSettled(writes.map(([command, args]) => writeLedger(command, args)));
    const failed = answers.find((answer) => answer.status === 'rejected');
    if (failed) {
      console.error('Failed to update transaction:', failed.reason);
      // (Pressed while the lock is on its way, the locked ledger refuses it: no news then.)
      if (current()) showToast('Error updating transaction', 'error');
      return;
    }
    const record = fin.financeTransactions.find((t) => sameTransaction(t, tx.accountId, tx.id)) ?? tx;
    for (const [, , patch] of writes) patch(record);
    // A new tag is offered by the tag filter at once.
    draw.populateVizFilterDropdowns();
    draw.renderAllVizualizations();
    draw.updateReviewBadge();
    if (opening === openedAs) closeTransactionModal();
  } finally {
    button.disabled = false;
    button.textContent = 'Save';
  }
}

export function initTransactionModal() {
  byId('btn-close-transaction').addEventListener('click', closeTransactionModal);
  byId('btn-cancel-transaction').addEventListener('click', closeTransactionModal);
  closeOnBackdrop(byId('modal-transaction'), closeTransactionModal);
  byId('btn-save-transaction').addEventListener('click', saveTransaction);
  byId('tx-modal-category').addEventListener('change', () => { categoryTouched = true; });
  byId('btn-manage-categories').addEventListener('click', (event) => {
    event.preventDefault();
    draw.openCategoriesModal();
  });
  const input = byId('tx-modal-tag-input');
  input.addEventListener('input', showSuggestions);
  input.addEventListener('blur', () => setTimeout(hideSuggestions, 150));
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      hideSuggestions();
      return;
    }
    if (event.key !== 'Enter') return;
    event.preventDefault();
    let tag;
    try {
      tag = typedTag(input.value);
    } catch (refusal) {
      showToast(String(refusal), 'error');
      return;
    }
    if (tag !== null && !currentTxTags.includes(tag)) currentTxTags.push(tag);
    if (tag !== null) rememberTag(fin.allTransactionTags, tag);
    input.value = '';
    hideSuggestions();
    renderTags();
  });
  onEscapeHide('modal-transaction', () => { currentTransaction = null; });
}

// On a lock the dialog closes with the data.
// The lock's step: closed, and emptied of the record it showed.
export function closeTransactionOnLock() {
  closeTransactionModal();
  for (const id of ['tx-modal-merchant', 'tx-modal-amount', 'tx-modal-date', 'tx-modal-account']) byId(id).textContent = '';
  byId('tx-modal-notes').value = '';
  byId('tx-modal-tag-input').value = '';
  byId('tx-modal-category').replaceChildren();
  byId('tx-modal-tags').replaceChildren();
}
