// The finance mode as a person uses it, against the fake ledger and bank of fake-finance.js:
// connecting a bank with a setup token, the dashboard with its views and filters, the
// transaction dialog, category management, the review queue, example data, what a lock
// empties, and text from the bank, the ledger or the person never read as markup.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');
const steps = require('./finance-steps');

const { financeOf, ledgerRow, ledgerAccount } = h.finance;
const SHOTS = process.env.PAGE_SHOTS_DIR || h.tempDir('coffernook-page-shots-');
fs.mkdirSync(SHOTS, { recursive: true });
const { TOKEN, connect, text, waitShown } = steps;

let server;
before(async () => { server = await h.startServer(); });
after(() => server.close());

const enter = (options) => steps.enter(server, options);

const shown = (page, id) => page.$eval(`#${id}`, (e) => e.getClientRects().length > 0);
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const toast = (page) => page.$eval('#toast', (t) => t.textContent);
const rows = (page) => page.$$eval('#fin-viz-transactions .fin-tx-compact', (els) => els.map((e) => ({
  merchant: e.querySelector('.fin-tx-compact-merchant').textContent,
  amount: e.querySelector('.fin-tx-compact-amount').textContent,
  category: e.querySelector('.fin-tx-compact-category').textContent,
  hidden: e.classList.contains('excluded'),
})));

async function shoot(page, theme, name) {
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(SHOTS, `${theme}-finance-${name}.png`) });
}

describe('connecting a bank', () => {
  it('checks the token, claims it, keeps the access URL, syncs and shows the dashboard', async () => {
    const app = await enter();
    const { page, backend } = app;
    try {
      await waitShown(page, 'finance-empty-state');
      await page.click('#btn-connect-account');
      const cases = [['', 'Please enter your SimpleFIN setup token'],
        ['bm90IGEgdG9rZW4=', 'Invalid token format. The token should start with "aHR0c..."']];
      for (const [token, error] of cases) {
        await page.fill('#simplefin-token', token);
        await page.press('#simplefin-token', 'Enter');
        assert.equal(await text(page, '#connect-error'), error);
      }
      // The save fails once: the retry must not claim the single-use token again.
      financeOf(backend).saveFails = 'IO error: disk full';
      await page.fill('#simplefin-token', `  ${TOKEN} `);
      await page.click('#btn-submit-connect');
      await page.waitForFunction(() => document.getElementById('connect-error').textContent === 'IO error: disk full');
      assert.equal(await page.$eval('#btn-submit-connect', (b) => b.disabled), false);
      delete financeOf(backend).saveFails;
      await page.click('#btn-submit-connect');
      await page.waitForFunction(() => document.getElementById('modal-connect').classList.contains('hidden'));
      assert.equal(financeOf(backend).claims, 1);
      await waitShown(page, 'finance-dashboard');
      await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
      assert.match(await toast(page), /^Connected! 3 accounts, 5 transactions$/);
      assert.equal(await shown(page, 'fin-example-banner'), false);
      // Transfers never show in the list; the two accounts' "t1" are two transactions.
      const all = await rows(page);
      assert.ok(all.every((r) => r.category !== 'Transfer'));
      assert.ok(all.some((r) => r.merchant === 'BLUE BOTTLE COFFEE') && all.some((r) => r.merchant === 'NETFLIX.COM'));
      assert.match(await page.$eval('#btn-sync-finances', (b) => b.title), /^Last sync: .*\nLatest: .* on [A-Z][a-z]{2} \d+$/);
    } finally {
      await app.close();
    }
  });

  it('a sync that fails after the save still counts the bank as connected and offers the sync again', async () => {
    const app = await enter();
    const { page, backend } = app;
    try {
      financeOf(backend).syncFails = 'Fetch failed with status 500: <b>down</b>';
      await connect(page);
      await page.waitForFunction(() => document.getElementById('modal-connect').classList.contains('hidden'));
      assert.equal(await toast(page), 'Sync failed: Fetch failed with status 500: <b>down</b>');
      await waitShown(page, 'fin-sync-pending');
      delete financeOf(backend).syncFails;
      await page.click('#btn-sync-welcome');
      await waitShown(page, 'finance-dashboard');
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'Synced! 5 new transactions');
      await page.click('#btn-sync-finances');
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'All up to date');
    } finally {
      await app.close();
    }
  });
});

// A connected ledger of known rows, dated relative to today so that the period filters have
// something in each month.
function seed(backend) {
  const f = financeOf(backend);
  const now = new Date();
  const at = (monthsBack, day) => Math.floor(new Date(now.getFullYear(), now.getMonth() - monthsBack, day, 12).getTime() / 1000);
  const today = Math.floor(now.getTime() / 1000) - 60;
  f.connected = true;
  f.accounts = [
    ledgerAccount({ id: 'CHK', name: 'Everyday Checking', institution_name: 'First Bank', balance: '2450.10', is_hidden: false }),
    ledgerAccount({ id: 'CRD', name: 'Rewards Card', institution_name: 'Card Co', balance: '-312.40', is_hidden: false }),
  ];
  f.rows = [
    ledgerRow({ id: 'a', account_id: 'CHK', posted: today, amount: '-4.50', description: 'BLUE BOTTLE COFFEE' }),
    ledgerRow({ id: 'b', account_id: 'CHK', posted: today - 3600, amount: '3200.00', description: 'ACME PAYROLL', category: 'Income - Salary' }),
    ledgerRow({ id: 'a', account_id: 'CRD', posted: today - 7200, amount: '-45.99', description: 'NETFLIX.COM', category: 'Entertainment - Streaming', tags: ['fun'] }),
    ledgerRow({ id: 'c', account_id: 'CHK', posted: at(1, 10), amount: '-120.00', description: 'COMCAST', category: 'Bills & Utilities - Internet', reviewed: true }),
    ledgerRow({ id: 'd', account_id: 'CHK', posted: at(2, 10), amount: '-500.00', description: 'TRANSFER', category: 'Transfer' }),
    ledgerRow({ id: 'e', account_id: 'CRD', posted: at(3, 10), amount: '-60.00', description: 'SHELL OIL', excluded_from_reports: true }),
  ];
  return f;
}

describe('the dashboard', () => {
  let app;
  let page;
  let f;
  before(async () => {
    const backend = new h.FakeBackend();
    f = seed(backend);
    app = await enter({ backend });
    page = app.page;
    await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
  });
  after(() => app.close());

  it('filters by period, status, hidden flag, account, category and tag, and Reset brings the defaults', async () => {
    const merchants = async () => (await rows(page)).map((r) => r.merchant);
    const pill = (group, v) => page.click(`#${group} .fin-filter-pill[data-value="${v}"]`);
    assert.deepEqual(await merchants(), ['BLUE BOTTLE COFFEE', 'ACME PAYROLL', 'NETFLIX.COM']);
    assert.deepEqual([await text(page, '#fin-total-income'), await text(page, '#fin-total-expense'), await text(page, '#fin-total-diff')],
      ['+$3,200.00', '-$50.49', '+$3,149.51']);
    await pill('fin-viz-period', 'all');
    assert.deepEqual(await merchants(), ['BLUE BOTTLE COFFEE', 'ACME PAYROLL', 'NETFLIX.COM', 'COMCAST']);
    assert.equal(await text(page, '#fin-spending-label'), 'All Time');
    await page.click('.fin-filter-switch');
    assert.equal((await merchants()).at(-1), 'SHELL OIL');
    await pill('fin-viz-reviewed', 'unreviewed');
    assert.equal((await merchants()).includes('COMCAST'), false);
    await pill('fin-viz-sort', 'amount');
    assert.deepEqual(await merchants(), ['ACME PAYROLL', 'SHELL OIL', 'NETFLIX.COM', 'BLUE BOTTLE COFFEE']);
    await page.selectOption('#fin-viz-filter-account', 'CRD');
    assert.deepEqual(await merchants(), ['SHELL OIL', 'NETFLIX.COM']);
    await page.selectOption('#fin-viz-filter-tag', 'fun');
    assert.deepEqual(await merchants(), ['NETFLIX.COM']);
    assert.deepEqual(await texts(page, '#fin-viz-filter-category option'),
      // The page's own labels of rows the ledger left without a category are choices too.
      ['All Categories', 'Bills & Utilities', 'Entertainment', 'Income', 'food', 'transport']);
    await page.click('#btn-reset-filters');
    assert.deepEqual(await merchants(), ['BLUE BOTTLE COFFEE', 'ACME PAYROLL', 'NETFLIX.COM']);
    assert.equal(await page.$eval('#fin-viz-include-hidden', (c) => c.checked), false);
  });

  it('draws the monthly chart with the shipped library under the page policy', async () => {
    await page.waitForFunction(() => document.querySelector('#fin-bar-container svg path') !== null);
    assert.equal(await shown(page, 'fin-bar-empty'), false);
    assert.deepEqual(app.errors, []);
    assert.equal(await text(page, '.fin-top-cat-name'), 'Entertainment');
  });

  it('redraws the chart whenever its figures change, and only its figures decide', async () => {
    const drawn = () => page.evaluate(() => echarts.getInstanceByDom(document.getElementById('fin-bar-container'))
      .getOption().series[0].data.map((v) => Math.round(v * 100) / 100));
    const pill = (group, v) => page.click(`#${group} .fin-filter-pill[data-value="${v}"]`);
    // Each step: what the person does, then the six months the chart shows.
    const steps = [
      [() => page.selectOption('#fin-viz-filter-account', 'CRD'), [0, 0, 0, 0, 0, 45.99]],
      [() => page.click('.fin-filter-switch'), [0, 0, 60, 0, 0, 45.99]],
      [() => pill('fin-viz-period', 'all'), [0, 0, 60, 0, 0, 45.99]],
      [() => page.selectOption('#fin-viz-filter-account', 'all'), [0, 0, 60, 0, 120, 50.49]],
      [() => page.click('#btn-reset-filters'), [0, 0, 0, 0, 120, 50.49]],
    ];
    try {
      assert.deepEqual(await drawn(), [0, 0, 0, 0, 120, 50.49]);
      for (const [act, months] of steps) {
        await act();
        assert.deepEqual(await drawn(), months);
      }
    } finally {
      await page.click('#btn-reset-filters');
    }
  });

  it('lists accounts by balance with their total, and hides and shows one through the ledger', async () => {
    await page.click('.btn-nav[data-view="accounts"]');
    assert.deepEqual(await texts(page, '#fin-accounts-list .fin-account-name'), ['Everyday Checking', 'Rewards Card']);
    assert.equal(await text(page, '#fin-accounts-total'), '(total: $2,137.70)');
    await page.hover('.fin-account-row[data-id="CRD"]');
    await page.click('.fin-account-row[data-id="CRD"] .fin-account-hide-btn');
    await page.waitForFunction(() => document.querySelector('.fin-hidden-accounts-header')?.textContent === 'Hidden Accounts (1)'
      || !document.getElementById('fin-view-spending').classList.contains('hidden'));
    assert.deepEqual(f.writes.at(-1), { name: 'set_account_hidden', args: { accountId: 'CRD', hidden: true } });
    // The reload ends on the Transactions view, without the hidden account's rows.
    await page.waitForFunction(() => ![...document.querySelectorAll('.fin-tx-compact-merchant')].some((m) => m.textContent === 'NETFLIX.COM'));
    await page.click('.btn-nav[data-view="accounts"]');
    assert.equal(await text(page, '.fin-hidden-accounts-header'), 'Hidden Accounts (1)');
    await page.click('.fin-account-show-btn');
    await page.waitForFunction(() => [...document.querySelectorAll('.fin-tx-compact-merchant')].some((m) => m.textContent === 'NETFLIX.COM'));
  });

  it('the transaction dialog writes only what changed, in order, and refuses a tag with a comma', async () => {
    await page.click('.btn-nav[data-view="spending"]');
    f.writes.length = 0;
    await page.click('.fin-tx-compact:has-text("BLUE BOTTLE COFFEE")');
    await waitShown(page, 'modal-transaction');
    assert.equal(await text(page, '#tx-modal-amount'), '-$4.50');
    // The page's own label "food" is shown as the record's category; nothing is written for it.
    assert.deepEqual(await page.$eval('#tx-modal-category', (s) => [s.value, s.selectedIndex]), ['food', 1]);
    await page.fill('#tx-modal-tag-input', 'a,b');
    await page.press('#tx-modal-tag-input', 'Enter');
    assert.equal(await toast(page), 'Tags cannot contain commas');
    await page.fill('#tx-modal-tag-input', ' Trip ');
    await page.press('#tx-modal-tag-input', 'Enter');
    await page.fill('#tx-modal-notes', '  with Sam  ');
    await page.click('label.tx-switch-row:has(#tx-modal-reviewed)');
    await page.click('#btn-save-transaction');
    await page.waitForFunction(() => document.getElementById('modal-transaction').classList.contains('hidden'));
    assert.deepEqual(f.writes.map((w) => [w.name, w.args]), [
      ['set_transaction_tags', { accountId: 'CHK', transactionId: 'a', tags: ['trip'] }],
      ['set_transaction_notes', { accountId: 'CHK', transactionId: 'a', notes: 'with Sam' }],
      ['set_transaction_reviewed', { accountId: 'CHK', transactionId: 'a', reviewed: true }],
    ]);
    // A failed write leaves the dialog open and the record as it was.
    f.writes.length = 0;
    await page.click('.fin-tx-compact:has-text("NETFLIX.COM")');
    await page.selectOption('#tx-modal-category', 'Transfer');
    app.backend.failNext('set_transaction_category', 'Crypto error: failed');
    await page.click('#btn-save-transaction');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Error updating transaction');
    assert.equal(await shown(page, 'modal-transaction'), true);
    await page.click('#btn-save-transaction');
    await page.waitForFunction(() => document.getElementById('modal-transaction').classList.contains('hidden'));
    assert.deepEqual(f.writes.map((w) => w.name), ['set_transaction_category']);
    assert.equal((await rows(page)).some((r) => r.merchant === 'NETFLIX.COM'), false);
  });

  it('adds, renames, hides and deletes categories, refusing names that would clash', async () => {
    await page.click('.btn-nav[data-view="categories"]');
    const input = '#new-category-input-panel';
    await page.fill(input, 'Pets');
    await page.press(input, 'Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('#category-list-panel .category-item-name')].some((n) => n.textContent === 'Pets'));
    const refused = [['Pets', 'Category already exists'], ['Shopping', 'Category already exists'],
      ['A - B', 'Category names cannot contain " - "']];
    for (const [name, refusal] of refused) {
      await page.fill(input, name);
      await page.press(input, 'Enter');
      assert.equal(await toast(page), refusal, name);
    }
    const row = (name) => page.locator(`#category-list-panel .category-item:has(> .category-item-name[data-name="${name}"])`);
    await row('Pets').hover();
    await row('Pets').locator('.category-add-sub').click();
    await page.fill('.category-new-input', 'Groceries');
    await page.press('.category-new-input', 'Enter');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Subcategory added');
    await row('Pets').hover();
    await row('Pets').locator('.category-edit').click();
    await page.fill('#category-list-panel .category-inline-edit', 'Animals');
    await page.press('#category-list-panel .category-inline-edit', 'Enter');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Category renamed');
    await row('Travel - Hotels').hover();
    await row('Travel - Hotels').locator('.category-delete').click();
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Category hidden');
    await row('Animals').hover();
    await row('Animals').locator('.category-delete').click();
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Category deleted');
    assert.deepEqual(f.writes.slice(-4).map((w) => [w.name, w.args]), [
      ['upsert_custom_category', { name: 'Groceries', color: null, sortOrder: 1, parentName: 'Pets' }],
      ['rename_category', { oldName: 'Pets', newName: 'Animals' }],
      ['hide_category', { name: 'Travel - Hotels' }],
      ['delete_custom_category', { name: 'Animals' }],
    ]);
    assert.deepEqual(f.custom, []);
    assert.deepEqual(f.hidden, ['Travel - Hotels']);
  });

  it('works through the review queue with the keyboard, showing the next item while the save runs', async () => {
    await page.click('.btn-nav[data-view="spending"]');
    const unreviewed = f.rows.filter((r) => !r.reviewed && !f.accounts.find((a) => a.id === r.account_id)?.is_hidden).length;
    assert.equal(await text(page, '#review-badge'), String(unreviewed));
    await page.click('#btn-review-transactions');
    await waitShown(page, 'modal-review-queue');
    // The keys work from the empty category filter, which takes the focus with every item.
    await page.waitForFunction(() => document.activeElement === document.getElementById('review-tx-category-input'));
    assert.equal(await text(page, '#review-total'), String(unreviewed));
    const first = await text(page, '#review-tx-merchant');
    await page.keyboard.press('ArrowRight');
    const second = await text(page, '#review-tx-merchant');
    assert.notEqual(first, second);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await text(page, '#review-tx-merchant'), first);
    const release = app.backend.hold('set_transaction_reviewed');
    await page.keyboard.press('Enter');
    // Before the save has answered, the next item shows and Skip and Back move on from it.
    assert.deepEqual([await text(page, '#review-total'), await text(page, '#review-tx-merchant')], [String(unreviewed - 1), second]);
    await page.keyboard.press('ArrowRight');
    assert.notEqual(await text(page, '#review-tx-merchant'), second);
    await page.keyboard.press('ArrowLeft');
    release();
    assert.equal(await text(page, '#review-tx-merchant'), second);
    const deadline = Date.now() + 5000;
    while (f.writes.filter((w) => w.name === 'set_transaction_reviewed').length < 1 && Date.now() < deadline) await page.evaluate(() => 0);
    assert.equal(f.writes.filter((w) => w.name === 'set_transaction_reviewed').length, 1);
    await page.fill('#review-tx-category-input', 'groc');
    await page.press('#review-tx-category-input', 'Enter');
    await page.waitForFunction(() => document.getElementById('review-tx-category-current').textContent === 'Shopping - Groceries');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('modal-review-queue').classList.contains('hidden'));
    assert.equal(await text(page, '#review-badge'), String(unreviewed - 1));
  });

  it('a lock empties every list and closes the finance dialogs; the unlock brings the edits back', async () => {
    await page.click('.fin-tx-compact');
    await waitShown(page, 'modal-transaction');
    // The dialog's backdrop covers the lock button; the lock must still close what is open.
    await page.$eval('#btn-lock', (b) => b.click());
    await h.waitForScreen(page, 'screen-unlock');
    const left = await page.evaluate(() => ({
      rows: document.querySelectorAll('.fin-tx-compact, .fin-account-row, .category-item').length,
      dialog: !document.getElementById('modal-transaction').classList.contains('hidden'),
      chart: document.querySelector('#fin-bar-container svg') !== null,
    }));
    assert.deepEqual(left, { rows: 0, dialog: false, chart: false });
    await h.typePin(page, 'unlock-pin', '10101');
    await h.waitForScreen(page, 'screen-main');
    await page.waitForFunction(() => [...document.querySelectorAll('.fin-tx-compact-category')].some((c) => c.textContent === 'Shopping - Groceries'));
    // The chart that the lock took away is drawn again.
    await page.waitForFunction(() => document.querySelector('#fin-bar-container svg path') !== null);
  });
});

// The dashboard's first drawing after a load goes over several frames. Here the page's frames
// are held and let through one at a time, so that a lock or a reload lands between two of them.
describe('the dashboard drawn over frames', () => {
  // Runs the frames waiting now (each may ask for the next); answers how many ran.
  const frame = (page) => page.evaluate(() => {
    const due = window.__held.splice(0);
    for (const callback of due) callback(performance.now());
    return due.length;
  });
  const drawn = (page) => page.evaluate(() => ({
    rows: [...document.querySelectorAll('#fin-viz-transactions .fin-tx-compact-merchant')].map((e) => e.textContent),
    chart: document.getElementById('fin-bar-container').childElementCount > 0,
  }));
  const poll = { polling: 20 };
  const dashboardHidden = () => document.getElementById('finance-dashboard').classList.contains('hidden');

  // A lock, then an unlock whose drawing is let through `before` frames.
  async function unlockAndStop(page, before) {
    await page.$eval('#btn-lock', (b) => b.click());
    await h.waitForScreen(page, 'screen-unlock');
    await page.evaluate(() => {
      window.__held = [];
      window.requestAnimationFrame = (callback) => window.__held.push(callback);
    });
    await h.typePin(page, 'unlock-pin', '10101');
    await page.waitForFunction(() => window.__held.length > 0 &&
      !document.getElementById('finance-dashboard').classList.contains('hidden'), null, poll);
    for (let k = 0; k < before; k++) await frame(page);
  }

  // The page anew with its own frames, unlocked and drawn.
  async function fresh(page) {
    await page.reload();
    await h.waitForScreen(page, 'screen-unlock');
    await h.typePin(page, 'unlock-pin', '10101');
    await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
  }

  // Two frames pass before the view is drawn, then figures, months, chart start, chart, list.
  const cases = [
    ['a lock', async ({ page }) => {
      await page.$eval('#btn-lock', (b) => b.click());
      await page.waitForFunction(dashboardHidden, null, poll);
      for (let k = 0; k < 10 && await frame(page) > 0;) k++;
      return { rows: [], chart: false };
    }],
    ['a reload with other rows', async ({ page, f }) => {
      f.rows = [ledgerRow({ id: 'n', account_id: 'CHK', posted: Math.floor(Date.now() / 1000) - 60,
        amount: '-9.99', description: 'NEWER SHOP' })];
      f.bankRows = [];
      await page.$eval('#btn-sync-finances', (b) => b.click());
      await page.waitForFunction(() => /up to date|Synced/.test(document.getElementById('toast').textContent), null, poll);
      // From here on no frame may draw the older rows.
      for (let k = 0; k < 12 && await frame(page) > 0; k++) {
        const { rows: now } = await drawn(page);
        assert.ok(now.every((m) => m === 'NEWER SHOP'), `older rows drawn: ${now}`);
      }
      return { rows: ['NEWER SHOP'], chart: true };
    }],
  ];
  for (const [what, act] of cases) {
    it(`${what} between any two of its frames leaves nothing older drawn`, async () => {
      const backend = new h.FakeBackend();
      const f = seed(backend);
      const app = await enter({ backend });
      const { page } = app;
      try {
        await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
        for (let before = 2; before <= 6; before++) {
          seed(backend);
          await unlockAndStop(page, before);
          const want = await act({ page, f });
          assert.deepEqual(await drawn(page), want, `${what} after ${before} frames`);
          await fresh(page);
        }
      } finally {
        await app.close();
      }
    });
  }
});

describe('example data and a damaged ledger', () => {
  it('shows sample data offline under its banner, writes nothing, and returns to the welcome state', async () => {
    const app = await enter();
    const { page, backend } = app;
    try {
      financeOf(backend).claimFails = true;
      await page.click('#btn-see-example');
      await waitShown(page, 'finance-dashboard');
      // The demo answered from the recording here; a demo out of reach falls back to sample data.
      assert.equal(await shown(page, 'fin-example-banner'), true);
      await page.click('.fin-filter-pill[data-value="all"]');
      await page.click('.fin-tx-compact');
      await page.click('label.tx-switch-row:has(#tx-modal-reviewed)');
      await page.click('#btn-save-transaction');
      await page.waitForFunction(() => document.getElementById('modal-transaction').classList.contains('hidden'));
      assert.deepEqual(financeOf(backend).writes, []);
      await page.click('#btn-return-welcome');
      await waitShown(page, 'finance-empty-state');
      backend.failNext('simplefin_fetch_accounts', 'Request failed: Could not resolve host');
      await page.click('#btn-see-example');
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'Using simulated data (demo unavailable)');
      // The dashboard draws its rows two frames after it is shown, which may come after the toast.
      await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
    } finally {
      await app.close();
    }
  });

  it('says the finance data could not be opened instead of offering to connect', async () => {
    const backend = new h.FakeBackend();
    financeOf(backend).ledgerDamaged = true;
    const app = await enter({ backend });
    try {
      await waitShown(app.page, 'finance-unavailable');
      assert.equal(await shown(app.page, 'finance-empty-state'), false);
    } finally {
      await app.close();
    }
  });
});

describe('text from the bank, the ledger and the person', () => {
  it('reaches every field, tooltip and attribute as text', async () => {
    const backend = new h.FakeBackend();
    const f = seed(backend);
    const evil = (n) => `<img src=x onerror="window.__pwned=${n}">"'&<b>${n}</b>`;
    f.accounts[0].name = evil(1);
    f.accounts[0].institution_name = evil(2);
    f.rows[0].description = evil(3);
    f.rows[0].category = evil(4) + ' - ' + evil(5);
    f.rows[0].tags = [evil(6)];
    f.rows[0].notes = evil(7);
    f.custom = [{ name: evil(8), color: null, sort_order: 0, parent_name: null }, { name: evil(9), color: null, sort_order: 1, parent_name: evil(8) }];
    const app = await enter({ backend });
    const { page } = app;
    try {
      await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
      await page.selectOption('#fin-viz-filter-tag', evil(6));
      await page.click('.fin-tx-compact');
      await page.fill('#tx-modal-tag-input', '<img');
      await page.click('#btn-cancel-transaction');
      await page.click('.btn-nav[data-view="accounts"]');
      await page.click('.btn-nav[data-view="categories"]');
      await page.click('.btn-nav[data-view="spending"]');
      await page.click('#btn-review-transactions');
      await page.keyboard.press('Escape');
      const seen = await page.evaluate(() => ({
        pwned: window.__pwned ?? null,
        injected: [...document.querySelectorAll('img[src="x"], b')].filter((e) => e.tagName === 'IMG' || /^\d$/.test(e.textContent)).length,
        merchant: document.querySelector('.fin-tx-compact-merchant').textContent,
        tooltip: document.getElementById('btn-sync-finances').title,
      }));
      assert.deepEqual([seen.pwned, seen.injected], [null, 0]);
      assert.equal(seen.merchant, evil(3));
      assert.ok(seen.tooltip.includes(evil(3)), seen.tooltip);
      assert.ok((await texts(page, '#category-list-panel .category-item-name')).includes(evil(8)));
    } finally {
      await app.close();
    }
  });
});

for (const theme of ['dark', 'light']) {
  describe(`${theme} look of the finance mode`, () => {
    it('every view and dialog, with the chart drawn', async () => {
      const backend = new h.FakeBackend();
      seed(backend);
      const app = await enter({ backend, colorScheme: theme });
      const { page } = app;
      try {
        await page.waitForFunction(() => document.querySelector('#fin-bar-container svg path') !== null);
        await page.click('.fin-filter-pill[data-value="all"]');
        await shoot(page, theme, '1-transactions');
        await page.click('.btn-nav[data-view="categories"]');
        await shoot(page, theme, '2-categories');
        await page.click('.btn-nav[data-view="accounts"]');
        await shoot(page, theme, '3-accounts');
        await page.click('.btn-nav[data-view="spending"]');
        await page.click('.fin-tx-compact');
        await shoot(page, theme, '4-transaction-dialog');
        await page.click('#btn-manage-categories');
        await shoot(page, theme, '5-manage-categories');
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.click('#btn-review-transactions');
        await shoot(page, theme, '6-review-queue');
        await page.keyboard.press('Escape');
        await page.click('#btn-lock');
        await h.waitForScreen(page, 'screen-unlock');
        backend.finance = undefined;
        await h.typePin(page, 'unlock-pin', '10101');
        await waitShown(page, 'finance-empty-state');
        await shoot(page, theme, '7-welcome');
        await page.click('#btn-connect-account');
        await page.fill('#simplefin-token', 'nope');
        await page.click('#btn-submit-connect');
        await shoot(page, theme, '8-connect');
      } finally {
        await app.close();
      }
    });
  });
}
