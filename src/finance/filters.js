// The dashboard's filters: their state and defaults, the rules a transaction must pass for the
// Transactions view, the sorts, and the entries of the three filter selects. No DOM: node
// --test imports this module directly. Dates are reckoned in the machine's local time.
import {byCodeUnits, parentOf} from './categories.js';

export const DEFAULT_FILTERS = Object.freeze({
  period: 'this-month',     // all | this-month | last-month | last-3-months
  reviewed: 'all',          // all | unreviewed
  sort: 'date',             // date | amount
  includeHidden: false,
  account: 'all',           // all | an account id
  category: 'all',          // all | a parent category
  tag: '',                  // '' | a tag
});

export const PERIOD_LABELS = Object.freeze({
  'all': 'All Time',
  'this-month': 'This Month',
  'last-month': 'Last Month',
  'last-3-months': 'Last 3 Months',
});

export function periodLabel(period) {
  return Object.hasOwn(PERIOD_LABELS, period) ? PERIOD_LABELS[period] : 'This Month';
}

// [from, to) in milliseconds for a period at the moment `now`; null bounds are open.
export function periodRange(period, now) {
  const at = new Date(now);
  const month = (offset) => new Date(at.getFullYear(), at.getMonth() + offset, 1).getTime();
  switch (period) {
    case 'this-month': return [month(0), month(1)];
    case 'last-month': return [month(-1), month(0)];
    // From the first of the third month back, with no upper bound: later dates count too.
    case 'last-3-months': return [month(-3), null];
    default: return [null, null];
  }
}

// A transaction without a category counts as "Other" in the category filter.
const categoryOf = (tx) => tx.category || 'Other';

// The rules that the Transactions view and the chart share: account, category, tag, status,
// and excluded rows only with the Hidden switch on.
function sharedRule(filters) {
  const {account, category, tag, reviewed, includeHidden} = filters;
  return (tx) => {
    if (account !== 'all' && tx.accountId !== account) return false;
    if (category !== 'all') {
      const c = categoryOf(tx);
      if (c !== category && parentOf(c) !== category) return false;
    }
    if (tag !== '' && !(tx.tags ?? []).includes(tag)) return false;
    if (reviewed === 'unreviewed' && tx.reviewed) return false;
    if (!includeHidden && tx.excludedFromReports) return false;
    return true;
  };
}

// The transactions of the Transactions view, in the order of `transactions` (newest first).
// `hiddenAccounts` are account records, `hiddenCategories` full names.
export function getFilteredTransactions(transactions, filters, {hiddenAccounts = [], hiddenCategories = [], now = Date.now()} = {}) {
  const [from, to] = periodRange(filters.period, now);
  const shared = sharedRule(filters);
  const hiddenIds = new Set(hiddenAccounts.map((a) => a.id));
  const hiddenNames = new Set(hiddenCategories);
  const out = [];
  for (const tx of transactions) {
    const t = tx.date.getTime();
    if (from !== null && t < from) continue;
    if (to !== null && t >= to) continue;
    if (!shared(tx)) continue;
    // Only the exact name is a transfer; "Transfer - X" is not.
    if (tx.category === 'Transfer') continue;
    if (hiddenIds.has(tx.accountId)) continue;
    if (hiddenNames.has(tx.category)) continue;
    out.push(tx);
  }
  return out;
}

const byDate = (a, b) => b.date - a.date;
const byAbsAmount = (a, b) => Math.abs(b.amount) - Math.abs(a.amount);

// The filtered list sorted: newest first, or largest absolute amount first; stable.
export function sortTransactions(list, sort) {
  return [...list].sort(sort === 'amount' ? byAbsAmount : byDate);
}

// The first `count` of `sortTransactions(list, sort)` without sorting the whole list: a list
// drawn from the newest-first copy is already in date order, and the largest amounts are
// kept in a short sorted buffer. Ties keep their order, as the stable sort does.
export function firstSorted(list, sort, count) {
  if (sort !== 'amount') {
    let ordered = true;
    for (let i = 1; i < list.length && ordered; i++) ordered = list[i - 1].date.getTime() >= list[i].date.getTime();
    return ordered ? list.slice(0, count) : sortTransactions(list, sort).slice(0, count);
  }
  const best = [];
  for (const tx of list) {
    const size = Math.abs(tx.amount);
    if (best.length === count && Math.abs(best[best.length - 1].amount) >= size) continue;
    // After every kept record of the same or a larger size: the earlier one wins a tie.
    let lo = 0;
    let hi = best.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (Math.abs(best[mid].amount) >= size) lo = mid + 1;
      else hi = mid;
    }
    best.splice(lo, 0, tx);
    if (best.length > count) best.pop();
  }
  return best;
}

// The chart's own rule: the shared rules (not the period, not the hidden categories).
export function chartRule(filters) {
  return sharedRule(filters);
}

// The chart's own selection: every transaction passing chartRule.
export function chartTransactions(transactions, filters) {
  return transactions.filter(sharedRule(filters));
}

// The entries of the three selects: [value, text] pairs after the first entry.
export function filterSelectEntries(financeAccounts, transactions, hiddenCategories) {
  const hidden = new Set(hiddenCategories);
  const parents = new Set();
  const tags = new Set();
  // Few distinct categories among many transactions: each is looked at once.
  // Most rows carry the category of the row before them and no tag: those cost a comparison.
  const seen = new Set();
  let last = null;
  for (let i = 0; i < transactions.length; i++) {
    const tx = transactions[i];
    const category = tx.category;
    if (category !== last) {
      last = category;
      if (category && category !== 'Transfer' && !seen.has(category)) {
        seen.add(category);
        const parent = parentOf(category);
        if (!hidden.has(parent)) parents.add(parent);
      }
    }
    const own = tx.tags;
    if (own && own.length !== 0) for (let k = 0; k < own.length; k++) tags.add(own[k]);
  }
  return {
    accounts: financeAccounts.map((a) => [a.id, `${a.name} (${a.institution})`]),
    categories: [...parents].sort(byCodeUnits).map((p) => [p, p]),
    tags: [...tags].sort(byCodeUnits).map((t) => [t, t]),
  };
}
