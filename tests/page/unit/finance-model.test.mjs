// The finance side's DOM-free logic: the category tree, the fallback labels, the records built
// from ledger rows, the filters and sums of the Transactions view, the money texts and the
// review queue's walk. The page tests run the same modules in the browser against recorded
// answers; these are the rules themselves. Dates are built in local time, so any time zone will do.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  FALLBACK_BUCKETS, buildCategoryHierarchy, categorizeTransaction, categoryNameProblem, getAllCategoriesList,
  getCategoryColor, inferAccountType, isCustomParent, ownNameOf, parentOf,
} from '../../../src/finance/categories.js';
import {
  DEFAULT_FILTERS, chartRule, chartTransactions, filterSelectEntries, firstSorted, getFilteredTransactions,
  periodRange, sortTransactions,
} from '../../../src/finance/filters.js';
import { formatAxisAmount, formatCurrency, formatSyncTime, getRelativeTime } from '../../../src/finance/money.js';
import { generateSimulatedData, ledgerMapper, mapLedger, parseSimpleFinData, readDecimal } from '../../../src/finance/records.js';
import { ReviewQueue, reviewBadgeText, tagSuggestions, tagsChanged, typedTag } from '../../../src/finance/review.js';
import { createFinanceLoader, createFinanceState } from '../../../src/finance/state.js';
import { incomeAndSpending, monthlySpending, topCategory } from '../../../src/finance/summary.js';

const at = (y, m, d, h = 12) => new Date(y, m - 1, d, h);
const tx = (fields) => ({
  id: 't', accountId: 'a', date: at(2025, 3, 15), merchant: 'Shop', category: 'Shopping', amount: -10,
  reviewed: false, excludedFromReports: false, tags: [], notes: '', ...fields,
});

describe('category model', () => {
  it('lists the built-in tree: parents by code units, children by locale, 31 names', () => {
    const list = getAllCategoriesList([], []);
    assert.equal(list.length, 31);
    assert.deepEqual(list.slice(0, 5), ['Bills & Utilities', 'Bills & Utilities - Electric',
      'Bills & Utilities - Internet', 'Bills & Utilities - Phone', 'Entertainment']);
    assert.deepEqual(list.slice(-4), ['Travel', 'Travel - Car Rental', 'Travel - Flights', 'Travel - Hotels']);
  });

  it('merges custom and hidden categories: a custom child revives a hidden parent and replaces a default child', () => {
    const custom = [
      { name: 'zoo', parent_name: null }, { name: 'Zoo', parent_name: null },
      { name: 'Pets', parent_name: 'Travel' }, { name: 'Coffee', parent_name: 'Food & Dining', sort_order: 3 },
    ];
    const hidden = ['Travel', 'Shopping - Groceries', 'Income'];
    const tree = buildCategoryHierarchy(custom, hidden);
    assert.deepEqual(tree.get('Travel').map((c) => c.name), ['Pets']);
    assert.equal(tree.has('Income'), false);
    assert.deepEqual(tree.get('Shopping').map((c) => c.name), ['Clothing', 'Electronics']);
    assert.equal(tree.get('Food & Dining').find((c) => c.name === 'Coffee').isDefault, undefined);
    const list = getAllCategoriesList(custom, hidden);
    // "Zoo" sorts before "zoo" and after every other capital.
    assert.deepEqual(list.slice(-2), ['Zoo', 'zoo']);
    assert.equal(isCustomParent('Travel', custom), false);
    assert.equal(isCustomParent('zoo', custom), true);
  });

  it('splits names at the first and the last separator', () => {
    assert.deepEqual([parentOf('A - B - C'), ownNameOf('A - B - C'), parentOf(null), ownNameOf('Solo')],
      ['A', 'C', '', 'Solo']);
  });

  it('refuses names that hold the separator or that a custom category or a parent already bears, a hidden built-in one too', () => {
    const customCategories = [{ name: 'Pets', parent_name: 'Travel' }, { name: 'Hobby', parent_name: null }];
    const tree = buildCategoryHierarchy(customCategories, ['Healthcare']);
    const table = [
      ['Hobby', null, 'Category already exists'],
      ['Shopping', null, 'Category already exists'],
      ['Pets', null, 'Category already exists'],
      // The separator is refused for what it is, before any clash.
      ['A - B', null, 'Category names cannot contain " - "'],
      ['Shopping - Gifts', null, 'Category names cannot contain " - "'],
      ['Toys - Lego', 'Shopping', 'Category names cannot contain " - "'],
      ['Garden', null, null],
      ['Groceries', 'Shopping', 'Subcategory already exists'],
      ['Pets', 'Shopping', 'Subcategory already exists'],
      ['Hobby', 'Shopping', 'Subcategory already exists'],
      ['Income', 'Shopping', 'Subcategory already exists'],
      ['Groceries', 'Travel', null],
      // Hidden, Healthcare comes back with Show: deleting a subcategory of that name would
      // delete Healthcare's own subcategories in the ledger.
      ['Healthcare', 'Shopping', 'Subcategory already exists'],
      ['Healthcare', null, 'Category already exists'],
      ['Pharmacy', 'Shopping', null],
    ];
    assert.deepEqual(table.map(([name, parent]) => categoryNameProblem(name, { customCategories, tree, parent })),
      table.map(([, , want]) => want));
    // Renaming a record to its own name is not a clash with itself.
    assert.equal(categoryNameProblem('Pets', { customCategories, tree: new Map(), parent: 'Travel', except: customCategories[0] }), null);
  });

  it('labels descriptions by the first bucket that matches and guesses account types', () => {
    const labels = [['STARBUCKS #12', 'food'], ['Shell Oil', 'transport'], ['Amazon.com', 'shopping'],
      ['NETFLIX', 'entertainment'], ['Comcast', 'bills'], ['ACME PAYROLL', 'income'], ['Zzz', 'other'],
      ['Business lunch', 'transport'], [null, 'other']];
    assert.deepEqual(labels.map(([d]) => categorizeTransaction(d)), labels.map(([, l]) => l));
    // Every keyword, as the description holds it in any case, with its neighbours' letters and
    // characters that patterns treat as special: the first bucket with a keyword the
    // lower-cased text contains, as a test of each keyword in turn finds it.
    const byEachKeyword = (d) => {
      const text = String(d).toLowerCase();
      return FALLBACK_BUCKETS.find(([, keywords]) => keywords.some((k) => text.includes(k)))?.[0] ?? 'other';
    };
    const descriptions = ['', 'a.b*c', '(.*)', 'at&', 't-mobil', 'wholefoods', '\u0130stanbul', 'CAF\u00c9'];
    for (const [, keywords] of FALLBACK_BUCKETS) {
      for (const k of keywords) descriptions.push(k, `POS ${k.toUpperCase()} #1`, `x${k}y`, k.slice(0, -1), `${k.slice(1)}.*`);
    }
    assert.deepEqual(descriptions.map(categorizeTransaction), descriptions.map(byEachKeyword));
    const types = [['Total Checking', 5, 'checking'], ['Gold Savings', 5, 'savings'], ['Gold', 5, 'credit'],
      ['Roth IRA', 5, 'investment'], ['Auto Loan', 5, 'loan'], ['Misc', -1, 'credit'], ['Misc', 0, 'account']];
    assert.deepEqual(types.map(([n, b]) => inferAccountType(n, b)), types.map(([, , t]) => t));
    assert.deepEqual(['Food', 'food', 'Food & Dining', 'Transfer'].map(getCategoryColor),
      ['#f59e0b', '#f59e0b', '#6b7280', '#6b7280']);
  });
});

describe('records', () => {
  it('reads the leading decimal of a text and nothing else', () => {
    const table = [['12.50', 12.5], ['-250.10', -250.1], ['1,250.00', 1], ['', 0], ['abc', 0], ['  .5', 0.5],
      ['Infinity', 0], ['1e400', 0], [null, 0], ['2e3x', 2000], ['0x1A', 0], ['0.75', 0.75], ['-1e3', -1000],
      ['7 ', 7], ['-Infinity', 0], ['1_000', 1], ['9.5.1', 9.5], [42, 42]];
    assert.deepEqual(table.map(([t]) => readDecimal(t)), table.map(([, v]) => v));
  });

  it('maps ledger rows: seconds to dates, hidden accounts and their rows apart, fallback label and transfer exclusion', () => {
    const accounts = [
      { id: 'acc-1234', institution_id: 'x', institution_name: '', name: 'Checking', currency: 'USD', balance: '10.00',
        available_balance: null, balance_date: 0, last_sync_at: 0, is_hidden: false },
      { id: 'h1', institution_name: 'Bank', name: 'Old', balance: '1', last_sync_at: 1700000000, is_hidden: true },
    ];
    const row = (id, account, posted, extra = {}) => ({ id, account_id: account, posted, amount: '-5.00',
      description: 'Coffee Shop', pending: false, category: null, tags: [], notes: null, reviewed: false,
      excluded_from_reports: false, ...extra });
    const rows = [row('1', 'acc-1234', 100), row('2', 'h1', 300), row('3', 'acc-1234', 200, { category: 'Transfer' }),
      row('4', 'gone', 200, { category: 'Income' })];
    const now = 1750000000000;
    const { financeAccounts, hiddenAccounts, financeTransactions } = mapLedger(accounts, rows, now);
    assert.deepEqual(financeAccounts.map((a) => [a.institution, a.lastFour, a.lastSync.getTime()]), [['Unknown Bank', '1234', now]]);
    assert.deepEqual(hiddenAccounts.map((a) => a.lastSync.getTime()), [1700000000000]);
    assert.deepEqual(financeTransactions.map((t) => [t.id, t.category, t.excludedFromReports, t.accountName]),
      [['3', 'Transfer', true, 'Checking'], ['4', 'Income', false, 'Unknown'], ['1', 'food', false, 'Checking']]);
    assert.equal(financeTransactions[2].date.getTime(), 100000);
  });

  it('maps a large ledger one row at a time, as the rows arrive, to the records of the mapping in one go', () => {
    const accounts = [{ id: 'A', name: 'Main', balance: '1', last_sync_at: 1, is_hidden: false },
      { id: 'H', name: 'Old', balance: '1', last_sync_at: 1, is_hidden: true }];
    const rows = Array.from({ length: 25000 }, (_, i) => ({ id: `t${i}`, account_id: i % 9 ? 'A' : 'H',
      posted: 1700000000 - i + (i % 7 === 0 ? 50 : 0), amount: `-${i % 300}.25`, description: `SHOP ${i % 40}`,
      pending: false, category: i % 3 ? null : 'Travel', tags: [], notes: null, reviewed: false,
      excluded_from_reports: false }));
    const whole = mapLedger(accounts, rows, 5);
    const mapper = ledgerMapper(accounts, 5);
    const records = [];
    for (const row of rows) {
      const record = mapper.transaction(row);
      if (row.account_id === 'H') assert.equal(record, undefined, 'a row of a hidden account');
      else records.push(record);
    }
    assert.deepEqual(mapper.result(records), whole);
    assert.equal(whole.financeTransactions.length, rows.filter((r) => r.account_id === 'A').length);
  });

  it('builds example records from a demo account set and from the generator', () => {
    const set = { errors: [], accounts: [{ org: { name: null }, id: 'demo-1', name: 'Visa', currency: 'USD',
      balance: '-3.50', 'balance-date': 1700000000, transactions: [
        { id: 'a', posted: 10, amount: '1', description: 'Refund', extra: { category: 'Bank says' } },
        { id: 'b', posted: 20, amount: '-2', description: 'x', pending: true }] }] };
    const { financeAccounts, financeTransactions } = parseSimpleFinData(set, 0);
    assert.deepEqual(financeAccounts.map((a) => [a.institution, a.type, a.lastFour]), [['Unknown Bank', 'credit', 'mo-1']]);
    assert.deepEqual(financeTransactions.map((t) => [t.id, t.category, t.pending]), [['b', 'other', true], ['a', 'income', false]]);

    let seed = 1;
    const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const now = at(2025, 3, 20).getTime();
    const sample = generateSimulatedData(now, random);
    assert.equal(sample.financeTransactions.length, 1000);
    assert.deepEqual(sample.financeAccounts.map((a) => [a.id, a.lastFour, a.type]),
      [['acc1', '4521', 'checking'], ['acc2', '1008', 'credit'], ['acc3', '7890', 'savings']]);
    const first = at(2024, 9, 1, 0).getTime();
    assert.ok(sample.financeTransactions.every((t, i, all) => t.date >= first && t.date <= now
      && (i === 0 || all[i - 1].date >= t.date) && Math.abs(Math.round(t.amount * 100) - t.amount * 100) < 1e-6));
  });
});

describe('filters and sums', () => {
  const now = at(2025, 1, 20).getTime();
  it('periods are local calendar months; last month in January is December; three months has no upper bound', () => {
    assert.deepEqual(periodRange('last-month', now), [at(2024, 12, 1, 0).getTime(), at(2025, 1, 1, 0).getTime()]);
    assert.deepEqual(periodRange('last-3-months', now), [at(2024, 10, 1, 0).getTime(), null]);
    assert.deepEqual(periodRange('all', now), [null, null]);
  });

  it('every rule must hold: period, account, category by parent or whole name, tag, status, transfers, hidden', () => {
    const list = [
      tx({ id: 'jan', date: at(2025, 1, 3) }),
      tx({ id: 'dec', date: at(2024, 12, 31) }),
      tx({ id: 'future', date: at(2025, 3, 1) }),
      tx({ id: 'child', date: at(2025, 1, 4), category: 'Shopping - Clothing', tags: ['gift'] }),
      tx({ id: 'transfer', date: at(2025, 1, 5), category: 'Transfer', excludedFromReports: true }),
      tx({ id: 'transferchild', date: at(2025, 1, 5), category: 'Transfer - Out' }),
      tx({ id: 'excluded', date: at(2025, 1, 6), excludedFromReports: true }),
      tx({ id: 'reviewed', date: at(2025, 1, 7), reviewed: true }),
      tx({ id: 'otheracct', date: at(2025, 1, 8), accountId: 'b' }),
      tx({ id: 'hiddencat', date: at(2025, 1, 9), category: 'Travel' }),
      tx({ id: 'none', date: at(2025, 1, 10), category: '' }),
    ];
    const ids = (filters, extra = {}) => getFilteredTransactions(list, { ...DEFAULT_FILTERS, ...filters },
      { now, hiddenAccounts: [{ id: 'b' }], hiddenCategories: ['Travel'], ...extra }).map((t) => t.id);
    assert.deepEqual(ids({}), ['jan', 'child', 'transferchild', 'reviewed', 'none']);
    assert.deepEqual(ids({ period: 'last-3-months', includeHidden: true, reviewed: 'unreviewed' }),
      ['jan', 'dec', 'future', 'child', 'transferchild', 'excluded', 'none']);
    assert.deepEqual(ids({ category: 'Shopping' }), ['jan', 'child', 'reviewed']);
    assert.deepEqual(ids({ category: 'Shopping - Clothing', tag: 'gift' }), ['child']);
    assert.deepEqual(ids({ category: 'Other' }), ['none']);
    assert.deepEqual(ids({ account: 'b' }), []);
    // The chart ignores the period and the hidden categories, not the other rules.
    assert.deepEqual(chartTransactions(list, { ...DEFAULT_FILTERS, account: 'a' }).map((t) => t.id),
      ['jan', 'dec', 'future', 'child', 'transferchild', 'reviewed', 'hiddencat', 'none']);
  });

  it('sorts stably by date or size, and the first rows come out as the whole sort would give them', () => {
    const list = [tx({ id: 'a', amount: 5 }), tx({ id: 'b', amount: -9, date: at(2025, 4, 1) }),
      tx({ id: 'c', amount: -5 }), tx({ id: 'd', amount: 9 }), tx({ id: 'e', amount: 1, date: at(2025, 1, 1) })];
    assert.deepEqual(sortTransactions(list, 'amount').map((t) => t.id), ['b', 'd', 'a', 'c', 'e']);
    assert.deepEqual(sortTransactions(list, 'date').map((t) => t.id), ['b', 'a', 'c', 'd', 'e']);
    for (const sort of ['amount', 'date']) {
      for (const count of [1, 3, 10]) {
        assert.deepEqual(firstSorted(list, sort, count), sortTransactions(list, sort).slice(0, count), `${sort} ${count}`);
      }
    }
  });

  it('select entries: accounts with their bank, parents without transfers or hidden parents, tags in code-unit order', () => {
    const list = [tx({ category: 'Travel - Hotels', tags: ['b', 'B'] }), tx({ category: 'Transfer' }),
      tx({ category: 'Food & Dining' }), tx({ category: 'Gone' }), tx({ category: '' })];
    const entries = filterSelectEntries([{ id: 'a', name: 'Main', institution: 'Bank' }], list, ['Gone']);
    assert.deepEqual(entries, { accounts: [['a', 'Main (Bank)']],
      categories: [['Food & Dining', 'Food & Dining'], ['Travel', 'Travel']], tags: [['B', 'B'], ['b', 'b']] });
  });

  it('sums income and spending, finds the top group, fills six months ending now', () => {
    const list = [tx({ amount: 100, category: 'Income' }), tx({ amount: -30, category: 'Food - Coffee' }),
      tx({ amount: -30, category: 'Shopping' }), tx({ amount: -10, category: 'Food', date: at(2024, 10, 2) }),
      tx({ amount: -50, category: 'Transfer' }), tx({ amount: -7, category: '', date: at(2024, 9, 30) })];
    assert.deepEqual(incomeAndSpending(list), { income: 100, spending: 127, difference: -27 });
    // The Transactions view hands over its filtered list, transfers already gone.
    assert.deepEqual(topCategory(list.filter((t) => t.category !== 'Transfer')), { name: 'Food', sum: 40, colour: '#f59e0b', percent: 52 });
    assert.equal(topCategory([tx({ amount: 5 })]), null);
    const months = monthlySpending(list, at(2025, 3, 31).getTime());
    assert.deepEqual(months.map((m) => [m.key, m.label, m.total]), [['2024-10', 'Oct 2024', 10], ['2024-11', 'Nov 2024', 0],
      ['2024-12', 'Dec 2024', 0], ['2025-01', 'Jan 2025', 0], ['2025-02', 'Feb 2025', 0], ['2025-03', 'Mar 2025', 60]]);
  });

  it('places spending in its local month at the edges, and the chart rule picks what counts', () => {
    const midnight = (y, m) => new Date(y, m - 1, 1, 0, 0, 0, 0);
    const edge = (date, amount, fields = {}) => tx({ date, amount, ...fields });
    const list = [
      edge(midnight(2025, 3), -1), edge(new Date(midnight(2025, 3).getTime() - 1), -2),
      edge(midnight(2024, 10), -4), edge(new Date(midnight(2024, 10).getTime() - 1), -8),
      edge(midnight(2025, 4), -16), edge(new Date(midnight(2025, 4).getTime() - 1), -32),
      edge(at(2025, 1, 9), -64, { accountId: 'b' }), edge(at(2025, 1, 9), 128),
    ];
    const totals = (keep) => monthlySpending(list, at(2025, 3, 20).getTime(), keep).map((m) => m.total);
    assert.deepEqual(totals(null), [4, 0, 0, 64, 2, 33]);
    assert.deepEqual(totals(chartRule({ ...DEFAULT_FILTERS, account: 'a' })), [4, 0, 0, 0, 2, 33]);
    assert.deepEqual(totals(null), monthlySpending(chartTransactions(list, { ...DEFAULT_FILTERS, includeHidden: true }),
      at(2025, 3, 20).getTime()).map((m) => m.total));
  });
});

describe('money and time texts', () => {
  it('formats dollars in full and short', () => {
    const table = [[[1234.5], '$1,234.50'], [[-0.004], '-$0.00'], [[-2500, true], '-$3K'], [[999999, true], '$1000K'],
      [[2340000, true], '$2.3M'], [[999, true], '$999.00'], [[1.005], '$1.01']];
    assert.deepEqual(table.map(([args]) => formatCurrency(...args)), table.map(([, t]) => t));
  });

  it('labels the chart\'s money axis so that no two ticks read alike', () => {
    const table = [
      // The axis of a dashboard of about $2,800 a month.
      [3000, '$3K'], [2500, '$2.5K'], [2000, '$2K'], [1500, '$1.5K'], [1000, '$1K'], [500, '$500'], [0, '$0'],
      // An axis below $1,000 throughout, and one of tens of thousands.
      [800, '$800'], [600, '$600'], [200, '$200'], [50, '$50'], [1, '$1'],
      [12000, '$12K'], [12500, '$12.5K'], [1200, '$1.2K'], [999.6, '$1K'], [1234567, '$1,234.6K'],
    ];
    assert.deepEqual(table.map(([value]) => formatAxisAmount(value)), table.map(([, label]) => label));
    // The short form of the other figures stays as it is.
    assert.deepEqual([2500, 500, 0].map((v) => formatCurrency(v, true)), ['$3K', '$500.00', '$0.00']);
  });

  it('tells sync times in two forms', () => {
    const now = at(2025, 1, 20).getTime();
    const ago = (ms) => new Date(now - ms);
    const min = 60000;
    const table = [[-5 * min, 'Just now', 'Just now'], [59000, 'Just now', 'Just now'], [min, '1 min ago', '1m ago'],
      [5 * min, '5 mins ago', '5m ago'], [60 * min, '1 hour ago', '1h ago'], [49 * 60 * min, '2 days ago', '2d ago'],
      [15 * 1440 * min, 'Jan 5, 2025', '15d ago']];
    assert.deepEqual(table.map(([ms]) => [formatSyncTime(ago(ms), now), getRelativeTime(ago(ms), now)]),
      table.map(([, a, b]) => [a, b]));
    assert.equal(formatSyncTime(null, now), 'Never');
  });
});

describe('review queue and tags', () => {
  it('walks, skips to completion, and removes by identity whatever the position', () => {
    const records = ['a', 'b', 'c', 'd'].map((id) => tx({ id }));
    records[1].reviewed = true;
    const queue = new ReviewQueue(records);
    assert.deepEqual(queue.items.map((r) => r.id), ['a', 'c', 'd']);
    assert.equal(queue.back(), false);
    queue.skip(); queue.skip(); queue.skip();
    assert.equal(queue.current, null);
    queue.back();
    queue.remove(records[3]);
    assert.equal(queue.current.id, 'c');
    queue.remove(records[1]); // not in the queue: nothing moves
    queue.remove(records[0]);
    assert.deepEqual([queue.current.id, queue.index, queue.length], ['c', 0, 1]);
  });

  it('marks the record shown and moves on before its save, so that each press marks the next one', () => {
    const records = ['a', 'b', 'c'].map((id) => tx({ id }));
    const queue = new ReviewQueue(records);
    // Presses in a row, as while the first save still runs: [marked, shown after it, index].
    const table = [['a', 'b', 0], ['b', 'c', 0], ['c', null, 0], [null, null, 0]];
    assert.deepEqual(table.map(() => {
      const marked = queue.markCurrent();
      return [marked?.id ?? null, queue.current?.id ?? null, queue.index];
    }), table);
    assert.deepEqual(records.map((r) => r.reviewed), [true, true, true]);
    // From the last item the one before it shows; Back and Skip keep working meanwhile.
    const other = new ReviewQueue(['d', 'e', 'f'].map((id) => tx({ id })));
    other.skip(); other.skip();
    assert.equal(other.markCurrent().id, 'f');
    assert.deepEqual([other.current.id, other.back(), other.current.id, other.skip(), other.current.id],
      ['e', true, 'd', true, 'e']);
  });

  it('counts the badge, suggests tags, refuses commas, compares tag lists without order', () => {
    const many = Array.from({ length: 120 }, (_, i) => tx({ id: String(i), reviewed: i < 10 }));
    assert.deepEqual([reviewBadgeText(many), reviewBadgeText(many.slice(0, 10)), reviewBadgeText(many.slice(0, 15))],
      ['99+', null, '5']);
    const all = ['car', 'Scar', 'cards', 'bar', 'carp', 'arc', 'x car'];
    assert.deepEqual(tagSuggestions(all, ['cards'], ' CAR ', { trim: true }), ['car', 'Scar', 'carp', 'x car']);
    // The queue keeps a trailing blank in its query; the dialog trims it away.
    assert.deepEqual(tagSuggestions(all, [], 'x ', { trim: false }), ['x car']);
    assert.deepEqual(tagSuggestions(all, [], 'car ', { trim: false }), []);
    assert.deepEqual(tagSuggestions(all, [], '   ', { trim: false }), []);
    assert.deepEqual([typedTag('  Trip '), typedTag('   ')], ['trip', null]);
    assert.throws(() => typedTag('a,b'), (e) => e === 'Tags cannot contain commas');
    assert.deepEqual([tagsChanged(['a', 'b'], ['b', 'a']), tagsChanged(['a'], ['b']), tagsChanged(['a'], [])], [false, true, true]);
  });
});

describe('finance load', () => {
  // The rows of an array answer pass through `mapItem`, as core/host.js hands them over.
  const mapped = (value, mapItem) => (mapItem && Array.isArray(value) ?
    value.map(mapItem).filter((item) => item !== undefined) : value);
  const answers = (overrides = {}) => async (name, args, mapItem) => {
    if (Object.hasOwn(overrides, name)) {
      const v = overrides[name];
      return mapped(await (typeof v === 'function' ? v() : v), mapItem);
    }
    return mapped({ is_simplefin_connected: true, get_custom_categories: [], get_hidden_categories: [],
      get_all_transaction_tags: [], get_all_accounts_including_hidden: [{ id: 'a', name: 'A', balance: '1', is_hidden: false }],
      get_finance_transactions: [] }[name], mapItem);
  };
  const quiet = () => {};

  it('a later load wins even when an earlier one finishes last, and only it runs the after-load step; a successful load ends example mode', async () => {
    const state = createFinanceState();
    state.isExampleMode = true;
    let releaseFirst;
    let calls = 0;
    const invoke = answers({ get_all_accounts_including_hidden: () => {
      calls++;
      if (calls === 1) return new Promise((r) => { releaseFirst = () => r([{ id: 'old', name: 'Old', is_hidden: false }]); });
      return [{ id: 'new', name: 'New', is_hidden: false }];
    } });
    const seenAfterLoad = [];
    const loaded = () => seenAfterLoad.push(state.financeAccounts.map((a) => a.id));
    const loader = createFinanceLoader({ invoke, state, report: quiet, log: quiet, loaded });
    const first = loader.load();
    await new Promise((r) => setImmediate(r));
    assert.equal(await loader.load(), 'loaded');
    releaseFirst();
    assert.equal(await first, 'superseded');
    assert.deepEqual(state.financeAccounts.map((a) => a.id), ['new']);
    assert.deepEqual(seenAfterLoad, [['new']]);
    assert.equal(state.isExampleMode, false);
  });

  it('locked empties quietly, a ledger that could not be opened is told apart, other failures replace nothing', async () => {
    const table = [
      ['Vault is locked', 'locked', [], false, 0],
      ['Finance database not loaded', 'unavailable', [], false, 0],
      ['Database error: disk I/O error', 'failed', ['keep'], true, 1],
    ];
    for (const [text, outcome, accounts, connected, reports] of table) {
      const state = createFinanceState();
      state.financeAccounts = [{ id: 'keep' }];
      state.hasConnectedAccounts = true;
      const reported = [];
      const invoke = answers({ get_finance_transactions: () => Promise.reject(text) });
      let afterLoad = 0;
      const loader = createFinanceLoader({ invoke, state, report: (t) => reported.push(t), log: quiet,
        loaded: () => afterLoad++ });
      assert.equal(await loader.load(), outcome, text);
      assert.equal(afterLoad, 1, text);
      assert.deepEqual([state.financeAccounts.map((a) => a.id), state.hasConnectedAccounts, reported.length],
        [accounts, connected, reports], text);
      assert.equal(state.ledgerUnavailable, outcome === 'unavailable');
    }
  });

  it('a failed category read empties the three lists and the load goes on', async () => {
    const state = createFinanceState();
    state.customCategories = [{ name: 'x' }];
    const invoke = answers({ get_hidden_categories: () => Promise.reject('Database error: x') });
    const loader = createFinanceLoader({ invoke, state, report: quiet, log: quiet });
    assert.equal(await loader.load(), 'loaded');
    assert.deepEqual([state.customCategories, state.hasConnectedAccounts], [[], true]);
  });

  it('a lock while a large ledger is still arriving commits nothing and runs no after-load step; without the lock the load goes on', async () => {
    const rows = Array.from({ length: 25000 }, (_, i) => ({ id: `t${i}`, account_id: 'a', posted: 1700000000 - i,
      amount: '-1.00', description: `SHOP ${i % 40}`, pending: false, category: null, tags: [], notes: null,
      reviewed: false, excluded_from_reports: false }));
    const table = [
      // [what, the lock's step runs while the list arrives, outcome, transactions, after-load steps]
      ['locked while the list arrives', true, 'superseded', 1, 0],
      ['lock refused: nothing superseded', false, 'loaded', rows.length, 1],
    ];
    for (const [what, locks, outcome, transactions, afterLoads] of table) {
      const state = createFinanceState();
      state.financeTransactions = [{ id: 'before' }];
      let loader;
      const arriving = async () => {
        await new Promise((r) => setImmediate(r));
        if (locks) loader.supersede();
        return rows;
      };
      let afterLoad = 0;
      loader = createFinanceLoader({ invoke: answers({ get_finance_transactions: arriving }), state, report: quiet,
        log: quiet, loaded: () => afterLoad++ });
      assert.equal(await loader.load(), outcome, what);
      assert.equal(state.financeTransactions.length, transactions, what);
      assert.equal(afterLoad, afterLoads, what);
    }
  });

  it('a sync reloads and answers its result; its failure passes on unchanged with no reload', async () => {
    const state = createFinanceState();
    const seen = [];
    const invoke = async (name) => { seen.push(name); if (name === 'sync_simplefin_data') return { accounts_synced: 1 }; return answers()(name); };
    const loader = createFinanceLoader({ invoke, state, report: quiet, log: quiet, loaded: () => seen.push('loaded') });
    assert.deepEqual(await loader.sync(), { accounts_synced: 1 });
    assert.equal(seen.at(-1), 'loaded');
    assert.equal(seen.includes('get_finance_transactions'), true);
    const failing = createFinanceLoader({ invoke: async () => { throw 'Sync failed here'; }, state, report: quiet, log: quiet });
    await assert.rejects(failing.sync(), (e) => e === 'Sync failed here');
  });
});
