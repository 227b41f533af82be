// The Accounts view: the visible accounts by balance with their total, and the hidden ones
// below, each with its button to hide or show it again.
import {el, svg} from '../core/dom.js';
import {showToast} from '../ui/toast.js';
import {getAccountTypeIcon} from './categories.js';
import {draw, fin, loader, sessionMark, writeLedger} from './ledger.js';
import {formatCurrency, getRelativeTime} from './money.js';
import {sortNewestFirst} from './records.js';

const byId = (id) => document.getElementById(id);

const ICON = {viewBox: '0 0 24 24', width: 16, height: 16, fill: 'none', stroke: 'currentColor',
  'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true'};

const eyeSlash = () => svg('svg', ICON,
    svg('path', {d: 'M17.94 17.94A10 10 0 0 1 12 20c-7 0-11-8-11-8a18.5 18.5 0 0 1 5.06-5.94'}),
    svg('path', {d: 'M9.9 4.24A9 9 0 0 1 12 4c7 0 11 8 11 8a18.5 18.5 0 0 1-2.16 3.19'}),
    svg('line', {x1: 1, y1: 1, x2: 23, y2: 23}));
const eye = () => svg('svg', ICON,
    svg('path', {d: 'M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z'}),
    svg('circle', {cx: 12, cy: 12, r: 3}));

const capitalised = (text) => text.charAt(0).toUpperCase() + text.slice(1);

function accountInfo(account) {
  return [
    el('div', {class: 'fin-account-icon'}, getAccountTypeIcon(account.type)),
    el('div', {class: 'fin-account-info'},
        el('div', {class: 'fin-account-name'}, account.name),
        el('div', {class: 'fin-account-details'},
            el('span', {class: 'fin-account-type'}, capitalised(account.type)),
            el('span', {class: 'fin-account-sep'}, '·'),
            el('span', {}, account.institution))),
  ];
}

function toggleButton(account, hide) {
  return el('button', {class: hide ? 'fin-account-hide-btn' : 'fin-account-show-btn',
    title: hide ? 'Hide account' : 'Show account',
    onclick: (event) => {
      event.stopPropagation();
      toggleAccountHidden(account.id, hide);
    }}, hide ? eyeSlash() : eye());
}

export function renderAccounts() {
  const list = byId('fin-accounts-list');
  let total = 0;
  for (const account of fin.financeAccounts) total += account.balance;
  // Cents decide: balances that cancel out show no total even when the float sum is not 0.
  byId('fin-accounts-total').textContent = Math.round(total * 100) !== 0 ? '(total: ' + formatCurrency(total) + ')' : '';
  const none = fin.financeAccounts.length === 0 && fin.hiddenAccounts.length === 0;
  byId('fin-accounts-empty').classList.toggle('hidden', !none);
  const visible = [...fin.financeAccounts].sort((a, b) => b.balance - a.balance);
  const rows = visible.map((account) => el('div', {class: 'fin-account-row', dataset: {id: account.id}},
      ...accountInfo(account),
      el('div', {class: 'fin-account-status'},
          el('div', {class: 'fin-account-balance' + (account.balance < 0 ? ' expense' : '')}, formatCurrency(account.balance)),
          el('div', {class: 'fin-account-sync'}, getRelativeTime(account.lastSync))),
      toggleButton(account, true)));
  if (fin.hiddenAccounts.length > 0) {
    rows.push(el('div', {class: 'fin-hidden-accounts-section'},
        el('div', {class: 'fin-hidden-accounts-header'}, `Hidden Accounts (${fin.hiddenAccounts.length})`),
        fin.hiddenAccounts.map((account) => el('div', {class: 'fin-account-row fin-account-hidden', dataset: {id: account.id}},
            ...accountInfo(account), toggleButton(account, false)))));
  }
  list.replaceChildren(...rows);
}

// Hides or shows an account. In the ledger this is one write and a full reload; with example
// data only the page's lists change.
async function toggleAccountHidden(accountId, hidden) {
  if (fin.isExampleMode) {
    const from = hidden ? fin.financeAccounts : fin.hiddenAccounts;
    const to = hidden ? fin.hiddenAccounts : fin.financeAccounts;
    const at = from.findIndex((a) => a.id === accountId);
    if (at < 0) return;
    const [account] = from.splice(at, 1);
    account.isHidden = hidden;
    to.push(account);
    if (hidden) {
      fin.exampleHiddenTransactions.push(...fin.financeTransactions.filter((t) => t.accountId === accountId));
      fin.financeTransactions = fin.financeTransactions.filter((t) => t.accountId !== accountId);
    } else {
      const back = fin.exampleHiddenTransactions.filter((t) => t.accountId === accountId);
      fin.exampleHiddenTransactions = fin.exampleHiddenTransactions.filter((t) => t.accountId !== accountId);
      fin.financeTransactions = sortNewestFirst([...fin.financeTransactions, ...back]);
    }
    draw.updateReviewBadge();
    draw.renderFinanceDashboard();
    return;
  }
  // (Pressed while the lock is on its way, the locked ledger refuses it: no news then.)
  const current = sessionMark();
  try {
    await writeLedger('set_account_hidden', {accountId, hidden});
  } catch (e) {
    console.error('Failed to toggle account visibility:', e);
    if (current()) showToast('Error updating account', 'error');
    return;
  }
  await loader.load();
  draw.renderFinanceDashboard();
}
