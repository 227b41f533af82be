// The finance page around the lock and around answers that come late: what the lock leaves in
// the finance area's fields, what a sync or a write still under way says once the vault is
// locked, the review queue's item shown again while its tag or hidden flag is still being
// saved, and the Review badge after hiding an account of the example data.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');
const steps = require('./finance-steps');

const { financeOf, ledgerRow, ledgerAccount } = h.finance;

let server;
before(async () => { server = await h.startServer(); });
after(() => server.close());

const todayAt = (hoursBack) => Math.floor(Date.now() / 1000) - 60 - hoursBack * 3600;

function seed(backend) {
  const f = financeOf(backend);
  f.connected = true;
  f.accounts = [
    ledgerAccount({ id: 'CHK', name: 'Everyday Checking', institution_name: 'First Bank', balance: '2450.10', is_hidden: false }),
    ledgerAccount({ id: 'CRD', name: 'Rewards Card', institution_name: 'Card Co', balance: '-312.40', is_hidden: false }),
  ];
  f.rows = [
    ledgerRow({ id: 'a', account_id: 'CHK', posted: todayAt(0), amount: '-4.50', description: 'BLUE BOTTLE COFFEE', category: 'Food & Dining - Coffee' }),
    ledgerRow({ id: 'b', account_id: 'CHK', posted: todayAt(1), amount: '-200.00', description: 'DEPARTMENT STORE', category: 'Shopping', excluded_from_reports: true }),
    ledgerRow({ id: 'a', account_id: 'CRD', posted: todayAt(2), amount: '-45.99', description: 'NETFLIX.COM', category: 'Entertainment - Streaming', tags: ['holiday-trip'] }),
    ledgerRow({ id: 'c', account_id: 'CRD', posted: todayAt(3), amount: '-80.00', description: 'CORNER HARDWARE', notes: 'gift for Anna' }),
  ];
  f.custom = [{ name: 'Pet Care', color: null, sort_order: 0, parent_name: null }];
  f.bankAccounts = f.accounts.map((a) => ({ ...a }));
  f.bankRows = [];
  return f;
}

async function onDashboard(walk) {
  const backend = new h.FakeBackend();
  const f = seed(backend);
  const app = await steps.enter(server, { backend });
  try {
    await app.page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
    await walk({ app, page: app.page, backend, f });
  } finally {
    await app.close();
  }
}

const notifications = (page) => page.$$eval('#notification-list .notification-message', (els) => els.map((e) => e.textContent));
const toastShown = (page) => page.$eval('#toast', (t) => (t.classList.contains('show') ? t.textContent : null));
const openReview = async (page) => {
  await page.click('#btn-review-transactions');
  await page.waitForSelector('#modal-review-queue:not(.hidden)');
};
const hideSwitch = (page) => page.click('label.tx-switch-row:has(#review-tx-excluded)');

describe('the lock', () => {
  it('leaves no text of the ledger in the finance area: no merchant, note, account, tag or category', () => onDashboard(async ({ page }) => {
    // Every view drawn; the review queue and Transaction Details opened and closed again.
    await page.click('.btn-nav[data-view="accounts"]');
    await page.click('.btn-nav[data-view="categories"]');
    await page.click('.btn-nav[data-view="spending"]');
    await openReview(page);
    await page.keyboard.press('Escape');
    await page.click('.fin-tx-compact:has-text("CORNER HARDWARE")');
    await page.waitForSelector('#modal-transaction:not(.hidden)');
    await page.click('#btn-cancel-transaction');
    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    const left = await page.evaluate(() => {
      const needles = ['BLUE BOTTLE', 'DEPARTMENT', 'NETFLIX', 'HARDWARE', 'gift for Anna', 'Everyday Checking', 'Rewards Card',
        'First Bank', 'Card Co', 'holiday-trip', 'Pet Care', '$4.50', '$80.00'];
      const hits = new Set();
      const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
      for (let n = walker.currentNode; n; n = walker.nextNode()) {
        const where = n.nodeType === 3 ? n.parentElement : n;
        const values = n.nodeType === 3 ? [n.nodeValue]
          : [...n.attributes].map((a) => a.value).concat(typeof n.value === 'string' ? [n.value] : []);
        for (const v of values) for (const s of needles) if (v.includes(s)) hits.add(`${where.id || where.tagName.toLowerCase()}: ${s}`);
      }
      return [...hits];
    });
    assert.deepEqual(left, []);
  }));
});

describe('answers that come once the vault is locked', () => {
  it('a sync under way when the lock comes says nothing over the unlock screen', () => onDashboard(async ({ page, backend }) => {
    const release = backend.hold('sync_simplefin_data');
    await page.click('#btn-sync-finances');
    await page.waitForFunction(() => document.getElementById('btn-sync-finances').disabled);
    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    release();
    await page.waitForFunction(() => !document.getElementById('btn-sync-finances').disabled);
    assert.deepEqual({ toast: await toastShown(page), stored: await notifications(page) }, { toast: null, stored: [] });
  }));

  it('a Clear & Resync under way when the lock comes says nothing over the unlock screen', () => onDashboard(async ({ page, backend }) => {
    page.on('dialog', (d) => d.accept());
    await page.click('#btn-menu');
    await page.click('#menu-settings');
    await page.waitForSelector('#modal-settings:not(.hidden)');
    const release = backend.hold('sync_simplefin_data');
    await page.click('#btn-clear-transactions');
    await page.waitForFunction(() => document.getElementById('btn-clear-transactions').textContent === 'Syncing...');
    await page.click('#btn-close-settings');
    await page.waitForSelector('#modal-settings.hidden', { state: 'attached' });
    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    release();
    await page.waitForFunction(() => !document.getElementById('btn-clear-transactions').disabled);
    assert.deepEqual({ toast: await toastShown(page), stored: await notifications(page) }, { toast: null, stored: [] });
  }));

  for (const what of ['Mark Reviewed', 'Hide account', 'Save in Transaction Details']) {
    it(`${what} pressed while the lock is on its way says nothing over the unlock screen`, () => onDashboard(async ({ page, backend }) => {
      backend.serial = true;
      if (what === 'Hide account') await page.click('.btn-nav[data-view="accounts"]');
      const release = backend.hold('lock_vault');
      await page.click('#btn-lock');
      if (what === 'Mark Reviewed') {
        await openReview(page);
        await page.click('#btn-review-mark');
      } else if (what === 'Hide account') {
        await page.hover('.fin-account-row[data-id="CRD"]');
        await page.click('.fin-account-row[data-id="CRD"] .fin-account-hide-btn');
      } else {
        await page.click('.fin-tx-compact');
        await page.waitForSelector('#modal-transaction:not(.hidden)');
        await page.fill('#tx-modal-notes', 'a note');
        await page.click('#btn-save-transaction');
      }
      await page.waitForFunction(() => true);
      release();
      await h.waitForScreen(page, 'screen-unlock');
      await page.waitForTimeout(300);
      assert.deepEqual({ toast: await toastShown(page), stored: await notifications(page) }, { toast: null, stored: [] });
    }));
  }
});

describe('the review queue', () => {
  it('keeps a tag whose save is still under way when its item is shown again', () => onDashboard(async ({ page, backend, f }) => {
    await openReview(page);
    const chips = () => page.$$eval('#review-tx-tags .review-tx-tag', (els) => els.map((e) => e.firstChild.textContent));
    const release = backend.hold('set_transaction_tags');
    await page.click('#review-tx-add-tag');
    await page.fill('#review-tx-tag-input', 'first');
    await page.press('#review-tx-tag-input', 'Enter');
    assert.deepEqual(await chips(), ['first']);
    // Skip and Back while the save runs: the item shows again.
    await page.click('#btn-review-skip');
    await page.click('#btn-review-back');
    release();
    await page.waitForFunction(() => true);
    assert.deepEqual(await chips(), ['first']);
    await page.click('#review-tx-add-tag');
    await page.fill('#review-tx-tag-input', 'second');
    await page.press('#review-tx-tag-input', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('#review-tx-tags .review-tx-tag').length > 0);
    const deadline = Date.now() + 5000;
    while (f.writes.filter((w) => w.name === 'set_transaction_tags').length < 2 && Date.now() < deadline) await page.evaluate(() => 0);
    assert.deepEqual(f.rows[0].tags, ['first', 'second']);
  }));

  it('shows the hidden flag of the record shown when a change of another one answers late', () => onDashboard(async ({ page, backend }) => {
    const flag = async () => ({
      merchant: await page.textContent('#review-tx-merchant'),
      on: await page.$eval('#review-tx-excluded', (e) => e.checked),
    });
    await openReview(page);
    // Switched on for the first item, whose save then fails once the second item shows.
    const release = backend.hold('set_transaction_excluded');
    backend.failNext('set_transaction_excluded', 'IO error: No space left on device');
    await hideSwitch(page);
    await page.click('#btn-review-mark');
    assert.deepEqual(await flag(), { merchant: 'DEPARTMENT STORE', on: true });
    release();
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Error updating transaction');
    assert.deepEqual(await flag(), { merchant: 'DEPARTMENT STORE', on: true });
  }));

  it('shows the hidden flag saved while its item was left and shown again', () => onDashboard(async ({ page, backend, f }) => {
    await openReview(page);
    const release = backend.hold('set_transaction_excluded');
    await hideSwitch(page);
    await page.click('#btn-review-skip');
    await page.click('#btn-review-back');
    release();
    const deadline = Date.now() + 5000;
    while (!f.rows[0].excluded_from_reports && Date.now() < deadline) await page.evaluate(() => 0);
    await page.waitForTimeout(100);
    assert.equal(await page.$eval('#review-tx-excluded', (e) => e.checked), true);
  }));
});

describe('the review queue when the ledger cannot be saved', () => {
  // Until the fake ledger has taken `count` writes of `name` (each answered, refused or not),
  // then a moment for the page to handle the answers.
  async function writesTaken(page, f, name, count) {
    const deadline = Date.now() + 5000;
    while (f.writes.filter((w) => w.name === name).length < count && Date.now() < deadline) {
      await page.evaluate(() => 0);
    }
    await page.waitForTimeout(300);
  }
  const ledgerExcluded = (f) => Boolean(f.rows.find((r) => r.description === 'BLUE BOTTLE COFFEE').excluded_from_reports);

  it('shows the hidden flag the ledger holds after the switch was pressed twice and both writes failed', () => onDashboard(async ({ page, backend, f }) => {
    await openReview(page);
    assert.equal(await page.textContent('#review-tx-merchant'), 'BLUE BOTTLE COFFEE');
    f.ledgerSaveFails = 'IO error: No space left on device';
    backend.serial = true;
    // Switched on, then off again before the first answer came (a double click).
    const release = backend.hold('set_transaction_excluded');
    await hideSwitch(page);
    await hideSwitch(page);
    await page.waitForFunction(() => true);
    release();
    await writesTaken(page, f, 'set_transaction_excluded', 2);
    assert.deepEqual({ switch: await page.$eval('#review-tx-excluded', (e) => e.checked), ledger: ledgerExcluded(f) },
        { switch: false, ledger: false });
  }));

  it('shows the flag of the last write that went through when an earlier one was refused', () => onDashboard(async ({ page, backend, f }) => {
    await openReview(page);
    backend.serial = true;
    // On, off, on again before any answer; only the first write is refused.
    backend.failNext('set_transaction_excluded', 'IO error: No space left on device');
    const release = backend.hold('set_transaction_excluded');
    for (let i = 0; i < 3; i++) await hideSwitch(page);
    release();
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Error updating transaction');
    await writesTaken(page, f, 'set_transaction_excluded', 2);
    assert.deepEqual({ switch: await page.$eval('#review-tx-excluded', (e) => e.checked), ledger: ledgerExcluded(f) },
        { switch: true, ledger: true });
  }));

  it('shows the tags it had before when two tags were added quickly and both writes failed', () => onDashboard(async ({ page, backend, f }) => {
    await openReview(page);
    const chips = () => page.$$eval('#review-tx-tags .review-tx-tag', (els) => els.map((e) => e.firstChild.textContent));
    f.ledgerSaveFails = 'IO error: No space left on device';
    backend.serial = true;
    const release = backend.hold('set_transaction_tags');
    for (const tag of ['first', 'second']) {
      await page.click('#review-tx-add-tag');
      await page.fill('#review-tx-tag-input', tag);
      await page.press('#review-tx-tag-input', 'Enter');
    }
    await page.waitForFunction(() => true);
    release();
    await writesTaken(page, f, 'set_transaction_tags', 2);
    // As after one failed write: the item shows the tags it had before.
    assert.deepEqual(await chips(), []);
  }));
});

describe('example data', () => {
  it('hiding an account recounts the Review badge, as the queue counts', async () => {
    const app = await steps.enter(server, {});
    const { page } = app;
    const badge = () => page.$eval('#review-badge', (b) => (b.classList.contains('hidden') ? null : b.textContent));
    try {
      await page.click('#btn-see-example');
      await steps.waitShown(page, 'finance-dashboard');
      await page.waitForFunction(() => document.getElementById('review-badge').textContent === '5');
      await page.click('.btn-nav[data-view="accounts"]');
      await page.hover('.fin-account-row[data-id="CRD"]');
      await page.click('.fin-account-row[data-id="CRD"] .fin-account-hide-btn');
      await page.waitForFunction(() => !document.getElementById('fin-view-spending').classList.contains('hidden'));
      const shownBadge = await badge();
      await openReview(page);
      assert.deepEqual({ badge: shownBadge, queue: await page.textContent('#review-total') }, { badge: '4', queue: '4' });
    } finally {
      await app.close();
    }
  });
});
