// The finance mode in the real window, walked as a person would, against a bank-data server
// on 127.0.0.1 over HTTPS (its test certificate trusted through COFFERNOOK_TEST_CA_FILE):
// connect with a setup token, sync, switch views and filters, edit a transaction and see the
// learned category file the next sync's transaction, hide an account, lock and unlock, restart.
// The page policy must let the chart draw and block nothing the page does. Every finance view
// and dialog is photographed in both looks into E2E_SHOTS_DIR or a new temporary folder.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startPage, Shots, PAGE_SKIP: skip } = require('../harness');
const { makeTestCa } = require('../test-ca');
const { startFakeBank, bankAccount } = require('../fake-bank');

const PIN = '13579';

let shots;
let app;
let bank;
let env;
const now = () => Math.floor(Date.now() / 1000);

before(async () => {
  if (skip) return;
  shots = new Shots('finance');
  const ca = makeTestCa(fs.mkdtempSync(path.join(os.tmpdir(), 'coffernook-ca-')));
  bank = await startFakeBank({ tls: ca });
  bank.accounts = [
    bankAccount('CHK', 'Everyday Checking', 'First Bank', '2450.10', [
      { id: 't1', posted: now() - 3600, amount: '-18.25', description: 'ZZQX MARKET 0042' },
      { id: 't2', posted: now() - 7200, amount: '3200.00', description: 'ACME PAYROLL' },
      { id: 't3', posted: now() - 40 * 86400, amount: '-120.00', description: 'COMCAST CABLE' },
    ]),
    bankAccount('CRD', 'Rewards Card', 'Card Co', '-312.40', [
      { id: 't1', posted: now() - 5400, amount: '-45.99', description: 'NETFLIX.COM' },
    ]),
  ];
  env = { COFFERNOOK_TEST_CA_FILE: ca.caFile };
  app = await startPage({ env });
});
after(async () => {
  await app?.close();
  await bank?.close();
  shots?.report('the finance mode');
});

const shown = (id) => app.shown(id);
const waitShown = (id) => app.waitShown(id);
const click = (css) => app.click(css);
const type = (text) => app.type(text);
const merchants = () => app.script(() => [...document.querySelectorAll('.fin-tx-compact-merchant')].map((m) => m.textContent));

const shotBothLooks = (name) => shots.bothLooks(app, name);
const unlock = () => app.unlock(PIN);

describe('the finance mode in the real window', { skip }, () => {
  it('connects a bank with a setup token over HTTPS and shows its accounts and transactions', async () => {
    await app.setUpPin(PIN);
    await waitShown('finance-empty-state');
    await app.script(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    // The page's policy holds in the real web view: no inline script, no eval.
    const blocked = await app.script(() => {
      const s = document.createElement('script');
      s.textContent = 'window.inlineRan = true;';
      document.head.appendChild(s);
      let evaluated = false;
      try { evaluated = eval('true'); } catch { /* refused */ }
      return { inline: window.inlineRan === true, evaluated };
    });
    assert.deepEqual(blocked, { inline: false, evaluated: false });
    await app.script(() => { window.__violations = []; });
    await shotBothLooks('1-welcome');
    await click('#btn-connect-account');
    await waitShown('modal-connect');
    await click('#simplefin-token');
    await type(bank.setupToken());
    await shotBothLooks('2-connect');
    await click('#btn-submit-connect');
    await waitShown('finance-dashboard');
    await app.waitFor(async () => (await merchants()).length === 3, 'three rows of this month');
    assert.deepEqual(await merchants(), ['ZZQX MARKET 0042', 'NETFLIX.COM', 'ACME PAYROLL']);
    assert.ok(bank.requests.some((r) => r.startsWith('POST /simplefin/claim/')));
    await app.waitFor(() => app.script(() => document.querySelector('#fin-bar-container svg path') !== null), 'the chart');
    await shotBothLooks('3-transactions');
  });

  it('switches views and filters, and edits a transaction whose category the next sync learns', async () => {
    await click('#fin-viz-period .fin-filter-pill[data-value="all"]');
    assert.equal((await merchants()).length, 4);
    await click('.btn-nav[data-view="accounts"]');
    assert.deepEqual(await app.script(() => [...document.querySelectorAll('.fin-account-name')].map((n) => n.textContent)),
        ['Everyday Checking', 'Rewards Card']);
    await shotBothLooks('4-accounts');
    await click('.btn-nav[data-view="categories"]');
    await shotBothLooks('5-categories');
    await click('.btn-nav[data-view="spending"]');
    await app.waitFor(async () => (await merchants()).length === 4, 'the list again');
    await click('.fin-tx-compact[data-id="t1"][data-account-id="CHK"]');
    await waitShown('modal-transaction');
    await app.script(() => {
      const select = document.getElementById('tx-modal-category');
      select.value = 'Shopping - Groceries';
      select.dispatchEvent(new Event('change'));
    });
    await click('#tx-modal-notes');
    await type('weekly shop');
    await shotBothLooks('6-transaction-dialog');
    await click('#btn-save-transaction');
    await app.waitFor(async () => !(await shown('modal-transaction')), 'the dialog closed');
    bank.accounts[0].transactions.push({ id: 't9', posted: now() - 60, amount: '-22.10', description: 'ZZQX MARKET 0042' });
    await click('#btn-sync-finances');
    await app.waitFor(() => app.script(() => document.getElementById('toast').textContent === 'Synced! 1 new transactions'), 'the sync');
    // The dashboard draws two frames after the reload.
    const learned = await app.waitFor(() => app.script(() =>
      document.querySelector('.fin-tx-compact[data-id="t9"] .fin-tx-compact-category')?.textContent ?? null), 'the new row');
    assert.equal(learned, 'Shopping - Groceries');
    await click('#btn-review-transactions');
    await waitShown('modal-review-queue');
    await shotBothLooks('7-review-queue');
    await type('\uE007');  // Enter: marks the first reviewed
    await app.waitFor(() => app.script(() => document.getElementById('review-total').textContent === '4'), 'one reviewed');
    await type('\uE00C');  // Escape
    await app.waitFor(async () => !(await shown('modal-review-queue')), 'the queue closed');
    assert.deepEqual(await app.script(() => window.__violations), []);
  });

  it('hides an account, and keeps every edit through a lock and a restart', async () => {
    await click('.btn-nav[data-view="accounts"]');
    await app.script(() => document.querySelector('.fin-account-row[data-id="CRD"] .fin-account-hide-btn').click());
    await app.waitFor(async () => !(await merchants()).includes('NETFLIX.COM'), 'the card hidden');
    const kept = () => app.script(() => ({
      rows: [...document.querySelectorAll('.fin-tx-compact')].map((r) => r.dataset.accountId + '/' + r.dataset.id).sort(),
      category: document.querySelector('.fin-tx-compact[data-id="t1"][data-account-id="CHK"] .fin-tx-compact-category')?.textContent,
    }));
    await click('#fin-viz-period .fin-filter-pill[data-value="all"]');
    const before = await kept();
    assert.equal(before.category, 'Shopping - Groceries');
    await click('#btn-lock');
    await unlock();
    await app.waitFor(async () => (await merchants()).length > 0, 'the rows after the unlock');
    assert.deepEqual(await kept(), before);
    const folder = app.folder;
    await app.quit();
    app = await startPage({ folder, env });
    await unlock();
    await app.waitFor(async () => (await merchants()).length > 0, 'the rows after the restart');
    await click('#fin-viz-period .fin-filter-pill[data-value="all"]');
    assert.deepEqual(await kept(), before);
  });

  it('a transaction list larger than one piece of the bridge reaches the page whole, as the ledger wrote it', async () => {
    // About 2 MB of rows: the shell sends the list while the ledger still writes it.
    const many = Array.from({ length: 6000 }, (_, i) => ({ id: `m${i}`, posted: now() - 90 * 86400 - i * 600,
      amount: `-${1 + (i % 90)}.25`, description: `ZZQX "BULK" \\ caf\u00e9 ${i} ${'x'.repeat(200)}` }));
    bank.accounts.push(bankAccount('BLK', 'Bulk Account', 'Bulk Bank', '10.00', many));
    await click('#btn-sync-finances');
    await app.waitFor(() => app.script(() => document.getElementById('toast').textContent === 'Synced! 6000 new transactions'), 'the sync');
    const got = await app.asyncScript((done) => {
      window.nookHost.invoke('get_finance_transactions', { filters: {} }).then((rows) => done({
        count: rows.length, bulk: rows.filter((r) => r.account_id === 'BLK').map((r) => r.id),
        description: rows.find((r) => r.id === 'm17')?.description,
      }), (e) => done({ error: String(e) }));
    });
    assert.equal(got.error, undefined);
    assert.equal(got.bulk.length, 6000);
    assert.deepEqual(got.bulk.slice(0, 3), ['m0', 'm1', 'm2'], 'newest first, in the ledger\'s order');
    assert.equal(got.description, `ZZQX "BULK" \\ caf\u00e9 17 ${'x'.repeat(200)}`);
    assert.ok(got.count > 6000);
  });

  it('a ledger file that cannot be read: the vault opens, finance says its data could not be opened', async () => {
    const folder = app.folder;
    await app.quit();
    const ledger = path.join(folder.appDir, 'data', 'finance', 'finance.db.enc');
    assert.ok(fs.existsSync(ledger), ledger);
    fs.writeFileSync(ledger, 'not a ledger');
    app = await startPage({ folder, env });
    await unlock();
    await waitShown('finance-unavailable');
    assert.equal(await shown('finance-empty-state'), false);
    await shotBothLooks('8-ledger-unavailable');
  });
});
