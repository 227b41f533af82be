// The Transactions view: income and spending of the filtered list, the top spending category,
// the six-month chart and the newest (or largest) 50 transactions.
import {el} from '../core/dom.js';
import {prepareBarChart, renderBarChart, resizeBarChart} from './chart.js';
import {chartRule, firstSorted, getFilteredTransactions, periodLabel} from './filters.js';
import {draw, filters, fin} from './ledger.js';
import {formatCurrency, formatShortDay, formatSignedAmount} from './money.js';
import {sameTransaction} from './records.js';
import {incomeAndSpending, monthlySpending, topCategory} from './summary.js';

const LIST_ROWS = 50;
const byId = (id) => document.getElementById(id);

const filtered = () => getFilteredTransactions(fin.financeTransactions, filters,
    {hiddenAccounts: fin.hiddenAccounts, hiddenCategories: fin.hiddenCategories});

// A figure that shows as no cent at all: it reads "$0.00" with no sign and no colour of gain or
// loss (nothing spent is not a loss, and a float sum of amounts that cancel is not exactly 0).
const isZero = (amount) => Math.round(amount * 100) === 0;

export function updateStatsWidget(list = filtered()) {
  const {income, spending, difference} = incomeAndSpending(list);
  byId('fin-spending-label').textContent = periodLabel(filters.period);
  const figures = [['fin-total-income', income, '+'], ['fin-total-expense', spending, '-']];
  for (const [id, amount, sign] of figures) {
    const figure = byId(id);
    figure.textContent = isZero(amount) ? formatCurrency(0) : sign + formatCurrency(amount);
    figure.classList.toggle('zero', isZero(amount));
  }
  const diff = byId('fin-total-diff');
  if (isZero(difference)) {
    diff.textContent = formatCurrency(0);
    diff.className = 'fin-stat-diff';
    return;
  }
  diff.textContent = difference > 0 ? '+' + formatCurrency(difference) : formatCurrency(difference);
  diff.className = 'fin-stat-diff ' + (difference > 0 ? 'positive' : 'negative');
}

function renderTopCategories(list) {
  const box = byId('fin-top-categories');
  const top = topCategory(list);
  byId('fin-top-categories-empty').classList.toggle('hidden', top !== null);
  if (top === null) {
    box.replaceChildren();
    return;
  }
  box.replaceChildren(el('div', {class: 'fin-top-cat-card'},
      el('div', {class: 'fin-top-cat-color', style: `background: ${top.colour}`}),
      el('div', {class: 'fin-top-cat-info'},
          el('div', {class: 'fin-top-cat-name'}, top.name),
          el('div', {class: 'fin-top-cat-amount'}, formatCurrency(top.sum))),
      el('div', {class: 'fin-top-cat-pct'}, top.percent + '%')));
}

function transactionRow(tx) {
  const excluded = tx.excludedFromReports;
  return el('div', {class: 'fin-tx-compact' + (excluded ? ' excluded' : ''),
    dataset: {accountId: tx.accountId, id: tx.id}},
  el('div', {class: 'fin-tx-compact-line'},
      el('span', {class: 'fin-tx-compact-merchant'}, tx.merchant || 'Unknown'),
      excluded ? el('span', {class: 'fin-tx-hidden-badge'}, 'hidden') : null,
      el('span', {class: 'fin-tx-compact-amount ' + (tx.amount >= 0 ? 'positive' : 'negative')},
          formatSignedAmount(tx.amount))),
  el('div', {class: 'fin-tx-compact-meta'},
      el('span', {}, formatShortDay(tx.date)),
      el('span', {class: 'fin-tx-compact-category'}, tx.category || 'Uncategorized')));
}

function renderCompactTransactionList(list) {
  const box = byId('fin-viz-transactions');
  byId('fin-viz-tx-count').textContent = String(list.length);
  byId('fin-viz-transactions-empty').classList.toggle('hidden', list.length > 0);
  box.replaceChildren(...firstSorted(list, filters.sort, LIST_ROWS).map(transactionRow));
}

// The latest drawing of the view: a newer one ends an older one still going in frames.
let drawing = 0;

// Every part of the Transactions view from the current data and filters; the chart is resized
// once the layout has settled.
export function renderAllVizualizations() {
  drawing++;
  const list = filtered();
  updateStatsWidget(list);
  renderTopCategories(list);
  renderBarChart(monthlySpending(fin.financeTransactions, Date.now(), chartRule(filters)));
  renderCompactTransactionList(list);
  setTimeout(resizeBarChart, 100);
}

// The same parts in the same order, from the next frame on and each in a frame of its own
// (the figures, the chart, the list), so that with a large ledger no frame waits for them all:
// the dashboard's first drawing after a load. The chart takes three: its months' totals over
// the whole ledger, the library's start, then its drawing. A newer drawing, or other data (a
// reload, a lock), ends it.
export function renderAllVizualizationsInFrames() {
  const mine = ++drawing;
  const rows = fin.financeTransactions;
  let list;
  let months;
  const steps = [
    () => {
      list = filtered();
      updateStatsWidget(list);
      renderTopCategories(list);
    },
    () => { months = monthlySpending(rows, Date.now(), chartRule(filters)); },
    () => prepareBarChart(months),
    () => renderBarChart(months),
    () => {
      renderCompactTransactionList(list);
      setTimeout(resizeBarChart, 100);
    },
  ];
  const run = (k) => requestAnimationFrame(() => {
    if (mine !== drawing || rows !== fin.financeTransactions) return;
    steps[k]();
    if (k + 1 < steps.length) run(k + 1);
  });
  run(0);
}

export function initSpendingView() {
  byId('fin-viz-transactions').addEventListener('click', (event) => {
    const row = event.target.closest('.fin-tx-compact');
    if (!row) return;
    const {accountId, id} = row.dataset;
    const tx = fin.financeTransactions.find((t) => sameTransaction(t, accountId, id));
    if (tx) draw.openTransactionModal(tx);
  });
}
