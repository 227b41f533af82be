// The ledger and the bank-data service behind the finance commands, for the page tests: a
// small in-memory ledger whose answers are the recorded envelopes (tests/page/fixtures) with
// their records taken as the shape of every record the fake hands out. Its rows start as the
// recorded synchronisation brought them, moved in time so that the newest is from today.
//
// Knobs on `backend.finance` (made by the first finance command, or by financeOf(backend)):
// `rows` and `accounts` (ledger rows), `bankRows` / `bankAccounts` (what the next sync
// brings), `ledgerDamaged` (the ledger could not be opened while the vault is), `writes`
// (every write command, in order), `ledgerSaveFails` (the text of a failing save: as in the
// real back end, each write then changes the ledger in memory and answers that text, and the
// lock is refused with it until a save succeeds or the lock is told to lose the changes, which
// brings back the ledger as last saved).
'use strict';

const { defineCommand, defineLockCheck, fixture } = require('./fake-backend');

const DAY = 86400;
const value = (file, caseName) => fixture(file, caseName).value;

// The recorded transactions, moved so that the newest was posted `daysAgo` days before now.
function recordedRows(nowSeconds = Math.floor(Date.now() / 1000), daysAgo = 1) {
  const rows = value('get_finance_transactions', 'synced');
  const newest = Math.max(...rows.map((r) => r.posted));
  const shift = nowSeconds - daysAgo * DAY - newest;
  return rows.map((r) => ({ ...r, posted: r.posted + shift }));
}

// A ledger transaction of the recorded shape with the given fields.
function ledgerRow(fields) {
  const template = value('get_finance_transactions', 'synced')[0];
  return { ...template, category: null, tags: [], notes: null, reviewed: false, excluded_from_reports: false, ...fields };
}

function ledgerAccount(fields) {
  const template = value('get_all_accounts_including_hidden', 'synced')[0];
  return { ...template, ...fields };
}

function financeOf(backend) {
  if (!backend.finance) {
    backend.finance = {
      connected: false,
      accounts: [],
      rows: [],
      custom: [],
      hidden: [],
      bankAccounts: value('get_all_accounts_including_hidden', 'synced'),
      bankRows: recordedRows(),
      ledgerDamaged: false,
      writes: [],
    };
  }
  return backend.finance;
}

const envelope = (file, caseName, v) => ({ ...fixture(file, caseName), value: v });

// Every finance command answers so while the vault is locked or its ledger is not open.
function closed(backend) {
  if (!backend.unlocked) return fixture('get_finance_transactions', 'locked');
  if (financeOf(backend).ledgerDamaged) return fixture('get_finance_transactions', 'ledger not loaded');
  return null;
}

function reader(name, caseName, read) {
  defineCommand(name, function (args) {
    return closed(this) ?? envelope(name, caseName, read(financeOf(this), args));
  });
}

// The ledger as its file holds it: what a lock that loses the unsaved changes goes back to.
const LEDGER_PARTS = ['accounts', 'rows', 'custom', 'hidden', 'connected'];
const savedLedger = (f) => structuredClone(Object.fromEntries(LEDGER_PARTS.map((k) => [k, f[k]])));

function writer(name, caseName, write) {
  defineCommand(name, function (args) {
    const refusal = closed(this);
    if (refusal) return refusal;
    const f = financeOf(this);
    f.writes.push({ name, args });
    const onDisk = f.unsaved ?? savedLedger(f);
    const answer = write(f, args);
    if (answer?.ok === false) return answer;
    if (f.ledgerSaveFails) {
      f.unsaved = onDisk;
      return { ok: false, error: f.ledgerSaveFails };
    }
    delete f.unsaved;
    return answer ?? fixture(name, caseName);
  });
}

// The lock saves an unsaved change once more.
defineLockCheck(function (args) {
  const f = this.finance;
  if (!f?.unsaved) return null;
  if (f.ledgerSaveFails && !args.discardUnsaved) return { ok: false, error: f.ledgerSaveFails };
  if (f.ledgerSaveFails) Object.assign(f, f.unsaved);
  delete f.unsaved;
  return null;
});

const row = (f, args) => f.rows.find((r) => r.account_id === args.accountId && r.id === args.transactionId);
const patch = (field, from) => (f, args) => {
  const r = row(f, args);
  if (r) r[field] = from(args);
};

defineCommand('is_simplefin_connected', function () {
  return closed(this) ?? fixture('is_simplefin_connected', financeOf(this).connected ? 'connected' : 'not connected');
});
reader('get_custom_categories', 'some', (f) => f.custom.map((c) => ({ ...c })));
reader('get_hidden_categories', 'some', (f) => [...f.hidden].sort());
reader('get_all_transaction_tags', 'some', (f) => [...new Set(f.rows.flatMap((r) => r.tags))].sort());
reader('get_all_accounts_including_hidden', 'synced', (f) => {
  const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  return [...f.accounts.filter((a) => !a.is_hidden).sort(byName), ...f.accounts.filter((a) => a.is_hidden).sort(byName)]
    .map((a) => ({ ...a }));
});
reader('get_finance_transactions', 'synced', (f) =>
  [...f.rows].sort((a, b) => b.posted - a.posted).map((r) => ({ ...r, tags: [...r.tags] })));

defineCommand('simplefin_claim_token', function (args) {
  const f = financeOf(this);
  if (f.claimFails) return { ...fixture('simplefin_claim_token', 'unreachable') };
  f.claims = (f.claims ?? 0) + 1;
  return fixture('simplefin_claim_token', 'claimed');
});
defineCommand('simplefin_fetch_accounts', function () {
  return fixture('simplefin_fetch_accounts', 'account set');
});
writer('save_simplefin_token', 'saved', (f) => {
  if (f.saveFails) return { ok: false, error: f.saveFails };
  f.connected = true;
  return null;
});
defineCommand('sync_simplefin_data', function () {
  const refusal = closed(this);
  if (refusal) return refusal;
  const f = financeOf(this);
  if (!f.connected) return fixture('sync_simplefin_data', 'not connected');
  if (f.syncFails) return { ok: false, error: f.syncFails };
  const answer = fixture('sync_simplefin_data', 'synced');
  let added = 0;
  for (const account of f.bankAccounts) {
    if (!f.accounts.some((a) => a.id === account.id)) f.accounts.push({ ...account });
  }
  for (const r of f.bankRows) {
    if (f.rows.some((x) => x.account_id === r.account_id && x.id === r.id)) continue;
    f.rows.push({ ...r, tags: [...r.tags] });
    added++;
  }
  answer.value = { ...answer.value, accounts_synced: f.bankAccounts.length, transactions_added: added, transactions_updated: 0 };
  return answer;
});

writer('clear_all_transactions', 'cleared', (f) => {
  f.accounts = [];
  f.rows = [];
});
writer('set_transaction_category', 'set', patch('category', (a) => a.category));
writer('set_transaction_tags', 'set', patch('tags', (a) => [...a.tags]));
writer('set_transaction_notes', 'set', patch('notes', (a) => a.notes));
writer('set_transaction_reviewed', 'set', patch('reviewed', (a) => a.reviewed));
writer('set_transaction_excluded', 'set', patch('excluded_from_reports', (a) => a.excluded));
writer('set_account_hidden', 'set', (f, args) => {
  const account = f.accounts.find((a) => a.id === args.accountId);
  if (account) account.is_hidden = args.hidden;
});
writer('upsert_custom_category', 'added', (f, args) => {
  const existing = f.custom.find((c) => c.name === args.name);
  const record = { name: args.name, color: args.color, sort_order: args.sortOrder, parent_name: args.parentName };
  if (existing) Object.assign(existing, record);
  else f.custom.push(record);
});
writer('delete_custom_category', 'deleted', (f, args) => {
  f.custom = f.custom.filter((c) => c.parent_name !== args.name && c.name !== args.name);
});
writer('hide_category', 'hidden', (f, args) => {
  if (!f.hidden.includes(args.name)) f.hidden.push(args.name);
});
writer('unhide_category', 'shown', (f, args) => {
  f.hidden = f.hidden.filter((name) => name !== args.name);
});
writer('rename_category', 'renamed', (f, { oldName, newName }) => {
  const oldOwn = oldName.split(' - ').pop();
  const newOwn = newName.split(' - ').pop();
  for (const c of f.custom) if (c.name === oldOwn) c.name = newOwn;
  if (!oldName.includes(' - ')) for (const c of f.custom) if (c.parent_name === oldName) c.parent_name = newName;
  for (const r of f.rows) {
    if (r.category === oldName) r.category = newName;
    else if (!oldName.includes(' - ') && r.category?.startsWith(oldName + ' - ')) r.category = newName + r.category.slice(oldName.length);
  }
});

module.exports = { financeOf, ledgerRow, ledgerAccount, recordedRows };
