// The page's records of accounts and transactions, built from the ledger's rows, from the
// bank-data service's demo account set, or generated as sample data. No DOM: node --test
// imports this module directly.
//
// FinanceAccount: {id, name, institution, lastFour, balance, type, lastSync (Date), isHidden}
// FinanceTransaction: {id, date (Date), merchant, category, amount, accountId, accountName,
//   pending, reviewed, excludedFromReports, notes, tags}
// A transaction is identified by accountId and id together: two accounts may use one id.
import {categorizeTransaction, inferAccountType} from './categories.js';

const DECIMAL = /^\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;

// The longest leading decimal number of a text ("1,250.00" reads 1); 0 when there is none.
export function readDecimal(text) {
  // Most texts are a plain number ("-12.50"), which Number reads as the pattern does, only
  // faster. The texts that Number reads otherwise ("0x1A", "Infinity", "1,250.00") begin with
  // a 0 or a letter, or read as no finite number: they take the pattern.
  if (typeof text === 'string') {
    const first = text.charCodeAt(0);
    if (first === 45 || (first >= 49 && first <= 57)) {
      const value = Number(text);
      if (Number.isFinite(value)) return value;
    }
  }
  const match = DECIMAL.exec(String(text ?? ''));
  if (match === null) return 0;
  const value = Number(match[0]);
  return Number.isFinite(value) ? value : 0;
}

export function lastFourOf(id) {
  return String(id).slice(-4);
}

export function sameTransaction(a, accountId, id) {
  return a.accountId === accountId && a.id === id;
}

// Newest first; records of the same moment keep their order (Array.prototype.sort is stable).
// The ledger answers its rows newest first already, so an ordered list is left as it is.
export function sortNewestFirst(transactions) {
  let ordered = true;
  for (let i = 1; i < transactions.length; i++) {
    if (transactions[i - 1].date.getTime() < transactions[i].date.getTime()) {
      ordered = false;
      break;
    }
  }
  return ordered ? transactions : transactions.sort((a, b) => b.date - a.date);
}

// A ledger account (StoredAccount) as the page shows it; `now` stands in for a missing sync time.
export function accountFromLedger(row, now) {
  const balance = readDecimal(row.balance);
  return {
    id: row.id,
    name: row.name,
    institution: row.institution_name ? row.institution_name : 'Unknown Bank',
    lastFour: lastFourOf(row.id),
    balance,
    type: inferAccountType(row.name, balance),
    lastSync: row.last_sync_at ? new Date(row.last_sync_at * 1000) : new Date(now),
    isHidden: row.is_hidden === true,
  };
}

// A ledger transaction (StoredTransaction). A row the ledger left without a category shows the
// keyword label of its description (`labelOf`, categorizeTransaction or a memo of it); one in
// "Transfer" counts as excluded from reports. Both exist only in the page's copy. `shared(text)`
// answers the one copy of an equal text met before (see ledgerMapping).
export function transactionFromLedger(row, accountNames, labelOf = categorizeTransaction, shared = (text) => text) {
  const category = row.category ? shared(row.category) : labelOf(row.description);
  return {
    id: row.id,
    date: new Date(row.posted * 1000),
    merchant: row.description,
    category,
    amount: readDecimal(row.amount),
    accountId: shared(row.account_id),
    accountName: accountNames.get(row.account_id) ?? 'Unknown',
    pending: row.pending === true,
    reviewed: row.reviewed === true,
    excludedFromReports: row.excluded_from_reports === true || category === 'Transfer',
    notes: row.notes ?? '',
    tags: Array.isArray(row.tags) ? row.tags : [],
  };
}

// The mapping of the ledger's answers, one transaction row at a time, for the account rows
// given: `transaction(row)` answers the page's record of a row, or undefined for a row of a
// hidden account; `result(records)` answers the accounts split into visible and hidden (the
// ledger's order) and the records newest first.
export function ledgerMapper(accountRows, now) {
  const accounts = accountRows.map((row) => accountFromLedger(row, now));
  const financeAccounts = accounts.filter((a) => !a.isHidden);
  const hiddenAccounts = accounts.filter((a) => a.isHidden);
  const hiddenIds = new Set(hiddenAccounts.map((a) => a.id));
  const names = new Map(financeAccounts.map((a) => [a.id, a.name]));
  // A bank repeats its descriptions (the same shops, month after month): each one's keyword
  // label is worked out once per load.
  const labels = new Map();
  const labelOf = (description) => {
    let label = labels.get(description);
    if (label === undefined) {
      label = categorizeTransaction(description);
      labels.set(description, label);
    }
    return label;
  };
  // Every row brings its own copy of its category and account id, while a ledger holds few
  // distinct ones: each record keeps the first copy, whose hash the engine then works out once,
  // so that the later passes over the whole list (the selects' entries, the figures, the
  // filters) look them up cheaply.
  const texts = new Map();
  const shared = (text) => {
    const first = texts.get(text);
    if (first !== undefined) return first;
    texts.set(text, text);
    return text;
  };
  return {
    transaction: (row) => (hiddenIds.has(row.account_id) ? undefined :
      transactionFromLedger(row, names, labelOf, shared)),
    result: (records) => ({financeAccounts, hiddenAccounts, financeTransactions: sortNewestFirst(records)}),
  };
}

// The ledger's answers mapped in one go: accounts split into visible and hidden (the ledger's
// order), transactions of hidden accounts dropped, the rest newest first.
export function mapLedger(accountRows, transactionRows, now) {
  const mapper = ledgerMapper(accountRows, now);
  const records = [];
  for (let i = 0; i < transactionRows.length; i++) {
    const record = mapper.transaction(transactionRows[i]);
    if (record !== undefined) records.push(record);
  }
  return mapper.result(records);
}

// The demo account set of the bank-data service (SimpleFinAccountSet) as example records.
// The service's own categories are not used: every transaction shows its keyword label.
export function parseSimpleFinData(set, now) {
  const accounts = [];
  const transactions = [];
  for (const account of set?.accounts ?? []) {
    const balance = readDecimal(account.balance);
    const balanceDate = account['balance-date'];
    accounts.push({
      id: account.id,
      name: account.name,
      institution: account.org?.name ? account.org.name : 'Unknown Bank',
      lastFour: lastFourOf(account.id),
      balance,
      type: inferAccountType(account.name, balance),
      lastSync: balanceDate ? new Date(balanceDate * 1000) : new Date(now),
      isHidden: false,
    });
    for (const tx of account.transactions ?? []) {
      transactions.push({
        id: tx.id,
        date: new Date(tx.posted * 1000),
        merchant: tx.description,
        category: categorizeTransaction(tx.description),
        amount: readDecimal(tx.amount),
        accountId: account.id,
        accountName: account.name,
        pending: tx.pending === true,
        reviewed: false,
        excludedFromReports: false,
        notes: '',
        tags: [],
      });
    }
  }
  return {financeAccounts: accounts, financeTransactions: sortNewestFirst(transactions)};
}

export const MERCHANTS = Object.freeze({
  food: ['Whole Foods', 'Trader Joe\'s', 'Safeway', 'Kroger', 'Starbucks', 'Blue Bottle Coffee',
    'Dunkin\'', 'Chipotle', 'Sweetgreen', 'Shake Shack', 'Panera Bread', 'Subway',
    'Corner Bakery', 'Pizza Palace', 'Taco Stand'],
  transport: ['Metro Transit', 'Parking Garage', 'Car Wash', 'Uber', 'Lyft', 'Shell', 'Chevron',
    'Exxon', 'Sunoco', 'AutoZone'],
  shopping: ['Amazon', 'Target', 'Walmart', 'Costco', 'Best Buy', 'Home Depot', 'IKEA', 'Macy\'s',
    'Nordstrom', 'Kohl\'s', 'TJ Maxx', 'Etsy', 'eBay', 'Apple Store', 'Uniqlo'],
  entertainment: ['Netflix', 'Spotify', 'Hulu', 'Disney+', 'AMC Theatres', 'Steam', 'PlayStation Store',
    'Xbox Live', 'YouTube Premium', 'Apple Music'],
  bills: ['Electric Company', 'Water Utility', 'Internet Provider', 'Phone Bill', 'Insurance Co',
    'Gym Membership', 'Cloud Storage', 'Software Sub'],
  other: ['ATM Withdrawal', 'Bank Fee', 'Wire Transfer', 'Cash Back', 'Miscellaneous'],
});

const SAMPLE_COUNT = 1000;

// The amount of one sample transaction by bucket, from two fresh uniform numbers.
function sampleAmount(bucket, u, v) {
  switch (bucket) {
    case 'food': return -(5 + 75 * u);
    case 'transport': return -(10 + 60 * u);
    case 'shopping': return -(20 + 200 * u);
    case 'entertainment': return -(10 + 50 * u);
    case 'bills': return -(50 + 200 * u);
    default: return u > 0.7 ? 50 + 500 * v : -(10 + 100 * v);
  }
}

// Three sample accounts and 1,000 transactions dated from local midnight of the first day of
// the month six months back up to `now`. `random` gives uniform numbers in [0, 1).
export function generateSimulatedData(now, random = Math.random) {
  const at = new Date(now);
  const accounts = [
    {id: 'acc1', name: 'Chase Total Checking', institution: 'Chase', lastFour: '4521', balance: 5432.18,
      lastSync: new Date(at)},
    {id: 'acc2', name: 'Amex Platinum Card', institution: 'American Express', lastFour: '1008',
      balance: -1245.67, lastSync: new Date(at)},
    {id: 'acc3', name: 'Savings Account', institution: 'Ally Bank', lastFour: '7890', balance: 12500.0,
      lastSync: new Date(at.getTime() - 3600000)},
  ].map((a) => ({...a, type: inferAccountType(a.name, a.balance), isHidden: false}));
  const start = new Date(at.getFullYear(), at.getMonth() - 6, 1).getTime();
  const span = at.getTime() - start;
  const buckets = Object.keys(MERCHANTS);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const transactions = [];
  for (let i = 0; i < SAMPLE_COUNT; i++) {
    const bucket = pick(buckets);
    const merchant = pick(MERCHANTS[bucket]);
    const date = new Date(start + random() * span);
    const amount = Math.round(sampleAmount(bucket, random(), random()) * 100) / 100;
    const account = pick(accounts);
    transactions.push({
      id: 'tx' + i,
      date,
      merchant,
      category: bucket,
      amount,
      accountId: account.id,
      accountName: account.name,
      pending: false,
      reviewed: false,
      excludedFromReports: false,
      notes: '',
      tags: [],
    });
  }
  return {financeAccounts: accounts, financeTransactions: sortNewestFirst(transactions)};
}
