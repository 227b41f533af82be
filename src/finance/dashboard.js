// The finance content: which of the welcome state, the "could not be opened" note and the
// dashboard shows; the dashboard's three views, its filter bar and the Sync button.
import {CONFIG} from '../core/config.js';
import {el, svg} from '../core/dom.js';
import {showToast} from '../ui/toast.js';
import {DEFAULT_FILTERS, filterSelectEntries} from './filters.js';
import {draw, filters, fin, loader, sessionMark, view} from './ledger.js';
import {formatCurrency, formatShortDay, formatSyncTime} from './money.js';
import {generateSimulatedData} from './records.js';

const byId = (id) => document.getElementById(id);

// A failure text as the person reads it: the first "Error: " of a page error dropped.
export const shownError = (e) => String(e).replace('Error: ', '');

// Shows exactly one of the three states of the finance content and, on the dashboard, draws
// its data from two frames later on (once the dashboard has its size), ending on the
// Transactions view, whose parts follow in frames of their own.
export function renderFinanceDashboard() {
  const empty = byId('finance-empty-state');
  const unavailable = byId('finance-unavailable');
  const dashboard = byId('finance-dashboard');
  const banner = byId('fin-example-banner');
  if (!fin.hasConnectedAccounts) {
    dashboard.classList.add('hidden');
    banner.classList.add('hidden');
    empty.classList.toggle('hidden', fin.ledgerUnavailable);
    unavailable.classList.toggle('hidden', !fin.ledgerUnavailable);
    // A bank is connected but has brought no account yet (its first sync failed): the welcome
    // state offers the sync again.
    byId('fin-sync-pending').classList.toggle('hidden', !(fin.isSimpleFinConnected && !fin.isExampleMode));
    return;
  }
  empty.classList.add('hidden');
  unavailable.classList.add('hidden');
  dashboard.classList.remove('hidden');
  banner.classList.toggle('hidden', !fin.isExampleMode);
  // The Transactions view is drawn once, with its selects, by the switch to it.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    updateSyncButtonTooltip();
    switchFinanceView('spending', {inFrames: true});
  }));
}

function renderFinanceViewContent(name, inFrames) {
  if (name === 'spending') {
    populateVizFilterDropdowns();
    if (inFrames) {
      draw.renderAllVizualizationsInFrames();
    } else {
      draw.renderAllVizualizations();
    }
  } else if (name === 'accounts') {
    draw.renderAccounts();
  } else if (name === 'categories') {
    draw.renderCategoryListPanel();
  }
}

// `inFrames`: the Transactions view is drawn over the next frames (the dashboard's first
// drawing after a load).
export function switchFinanceView(name, {inFrames = false} = {}) {
  view.current = name;
  for (const button of document.querySelectorAll('.fin-header-nav .btn-nav')) {
    button.classList.toggle('active', button.dataset.view === name);
  }
  for (const section of document.querySelectorAll('#finance-dashboard .fin-view')) {
    section.classList.toggle('hidden', section.id !== 'fin-view-' + name);
  }
  renderFinanceViewContent(name, inFrames);
}

// Rebuilds one select showing the filter in effect; a value that no longer has an entry
// leaves the select blank (the filter stays until the person picks another or resets).
function fillSelect(select, first, entries, value) {
  select.replaceChildren(el('option', {value: first[0]}, first[1]),
      ...entries.map(([v, text]) => el('option', {value: v}, text)));
  select.value = value;
}

export function populateVizFilterDropdowns() {
  const entries = filterSelectEntries(fin.financeAccounts, fin.financeTransactions, fin.hiddenCategories);
  fillSelect(byId('fin-viz-filter-account'), ['all', 'All Accounts'], entries.accounts, filters.account);
  fillSelect(byId('fin-viz-filter-category'), ['all', 'All Categories'], entries.categories, filters.category);
  fillSelect(byId('fin-viz-filter-tag'), ['', 'All Tags'], entries.tags, filters.tag);
}

function updateSyncButtonTooltip() {
  const lines = [];
  let latest = null;
  for (const account of fin.financeAccounts) {
    if (latest === null || account.lastSync > latest) latest = account.lastSync;
  }
  if (latest !== null) lines.push('Last sync: ' + formatSyncTime(latest));
  const newest = fin.financeTransactions[0];
  if (newest) {
    lines.push(`Latest: ${newest.merchant} (${formatCurrency(newest.amount)}) on ${formatShortDay(newest.date)}`);
  }
  // A property, never markup: the merchant text is the bank's.
  byId('btn-sync-finances').title = lines.length > 0 ? lines.join('\n') : 'Click to sync';
}

// Reflects the filter state in the bar's controls.
function showFilters() {
  const pills = [['fin-viz-period', filters.period], ['fin-viz-reviewed', filters.reviewed], ['fin-viz-sort', filters.sort]];
  for (const [id, value] of pills) {
    for (const pill of byId(id).querySelectorAll('.fin-filter-pill')) {
      pill.classList.toggle('active', pill.dataset.value === value);
    }
  }
  byId('fin-viz-include-hidden').checked = filters.includeHidden;
  const selects = [['fin-viz-filter-account', filters.account], ['fin-viz-filter-category', filters.category],
    ['fin-viz-filter-tag', filters.tag]];
  for (const [id, value] of selects) {
    byId(id).value = value;
  }
}

function initFilterBar() {
  const pillGroups = [['fin-viz-period', 'period'], ['fin-viz-reviewed', 'reviewed'], ['fin-viz-sort', 'sort']];
  for (const [id, key] of pillGroups) {
    byId(id).addEventListener('click', (event) => {
      const pill = event.target.closest('.fin-filter-pill');
      if (!pill) return;
      filters[key] = pill.dataset.value;
      showFilters();
      draw.renderAllVizualizations();
    });
  }
  const selects = [['fin-viz-filter-account', 'account'], ['fin-viz-filter-category', 'category'],
    ['fin-viz-filter-tag', 'tag']];
  for (const [id, key] of selects) {
    byId(id).addEventListener('change', (event) => {
      filters[key] = event.target.value;
      draw.renderAllVizualizations();
    });
  }
  byId('fin-viz-include-hidden').addEventListener('change', (event) => {
    filters.includeHidden = event.target.checked;
    draw.renderAllVizualizations();
  });
  byId('btn-reset-filters').addEventListener('click', () => {
    Object.assign(filters, DEFAULT_FILTERS);
    showFilters();
    draw.renderAllVizualizations();
  });
}

function spinner() {
  return svg('svg', {class: 'spinner', viewBox: '0 0 24 24', width: 14, height: 14, fill: 'none',
    stroke: 'currentColor', 'stroke-width': 2, 'aria-hidden': 'true'},
  svg('circle', {cx: 12, cy: 12, r: 9, 'stroke-opacity': '0.25'}),
  svg('path', {d: 'M21 12a9 9 0 0 0-9-9'}));
}

// The lock's step: the filter bar's entries and the Sync button's line drawn from the emptied
// lists (the lock's reload of the dashboard stops at the welcome state).
export function forgetDrawnDashboard() {
  populateVizFilterDropdowns();
  updateSyncButtonTooltip();
}

// The Sync buttons of the dashboard and of the welcome state. A sync that fails once the vault
// was locked meanwhile says nothing over the unlock screen: its failure is the lock's doing.
async function handleSyncClick(button) {
  if (!fin.isSimpleFinConnected) {
    showToast('Connect to SimpleFIN first', 'error');
    return;
  }
  if (button.disabled) return;
  button.disabled = true;
  const content = [...button.childNodes];
  button.replaceChildren(spinner(), ' Syncing...');
  const current = sessionMark();
  try {
    const result = await loader.sync();
    renderFinanceDashboard();
    const added = result?.transactions_added ?? 0;
    showToast(added > 0 ? `Synced! ${added} new transactions` : 'All up to date');
  } catch (e) {
    console.error('Sync failed:', e);
    if (current()) showToast('Sync failed: ' + shownError(e), 'error');
  } finally {
    button.replaceChildren(...content);
    button.disabled = false;
  }
}

export function initFinanceDashboard() {
  // The build's switch for sample data: the finance lists start filled with generated records
  // (the first finance load after an unlock replaces them with the ledger's).
  if (CONFIG.SIMULATE_TRANSACTIONS) {
    const {financeAccounts, financeTransactions} = generateSimulatedData(Date.now());
    Object.assign(fin, {financeAccounts, financeTransactions, hasConnectedAccounts: true});
  }
  for (const button of document.querySelectorAll('.fin-header-nav .btn-nav')) {
    button.addEventListener('click', () => switchFinanceView(button.dataset.view));
  }
  initFilterBar();
  for (const id of ['btn-sync-finances', 'btn-sync-welcome']) {
    const button = byId(id);
    button.addEventListener('click', () => handleSyncClick(button));
  }
  const input = byId('new-category-input-panel');
  byId('btn-add-category-panel').addEventListener('click', () => draw.addParentCategory(input));
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    draw.addParentCategory(input);
  });
}
