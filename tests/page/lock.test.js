// The lock as a person meets it when the back end refuses it for a change it could not save:
// after Cancel every area works as before the lock button was pressed (the cards' actions, the
// search, the inbox, the finance filters), and Lock Anyway then empties everything; the
// question is drawn above a dialog opened while the lock was saving; and a lock that comes
// while a large ledger is still being loaded leaves nothing of it in the page.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');
const steps = require('./finance-steps');

const { financeOf, ledgerRow, ledgerAccount } = h.finance;
const SHOTS = process.env.PAGE_SHOTS_DIR || h.tempDir('coffernook-page-shots-');
const PIN = '10101';
const REFUSAL = 'IO error: No space left on device';

let server;
before(async () => { server = await h.startServer(); });
after(() => server.close());

// A small ledger of two accounts, every row from the last minutes, so that "This Month" shows
// them all.
function seedLedger(backend) {
  const f = financeOf(backend);
  const now = Math.floor(Date.now() / 1000) - 600;
  f.connected = true;
  f.accounts = [
    ledgerAccount({ id: 'CHK', name: 'Everyday Checking', balance: '2450.10', is_hidden: false }),
    ledgerAccount({ id: 'CRD', name: 'Rewards Card', balance: '-312.40', is_hidden: false }),
  ];
  f.rows = [
    ledgerRow({ id: 'a', account_id: 'CHK', posted: now, amount: '-4.50', description: 'BLUE BOTTLE COFFEE' }),
    ledgerRow({ id: 'b', account_id: 'CRD', posted: now - 60, amount: '-45.99', description: 'NETFLIX.COM', tags: ['fun'] }),
    ledgerRow({ id: 'c', account_id: 'CRD', posted: now - 120, amount: '-60.00', description: 'SHELL OIL' }),
  ];
  f.bankAccounts = f.accounts.map((a) => ({ ...a }));
  f.bankRows = [];
  return f;
}

const visible = (page, id) => page.$eval(`#${id}`, (e) => !e.classList.contains('hidden'));
const titles = (page) => page.$$eval('#document-list .document-card:not([hidden]) .title', (els) => els.map((e) => e.textContent));
const merchants = (page) => page.$$eval('#fin-viz-transactions .fin-tx-compact-merchant', (els) => els.map((e) => e.textContent));
const card = (page, title) => page.locator('#document-list .document-card:not([hidden])',
  { has: page.locator('.title', { hasText: title }) }).first();
const calls = (backend, name) => backend.calls.filter((c) => c.name === name).map((c) => c.args);
async function waitForCalls(page, backend, name, count) {
  await page.waitForFunction(() => true);
  const deadline = Date.now() + 5000;
  while (calls(backend, name).length < count) {
    if (Date.now() > deadline) throw new Error(`${name} was sent ${calls(backend, name).length} times, not ${count}`);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 10)));
  }
}

// The lock refused for `text`: the question is open and has the focus on Cancel.
async function refusedLock(page, backend, text = REFUSAL) {
  backend.failNext('lock_vault', text);
  await page.click('#btn-lock');
  await page.waitForSelector('#modal-lock-unsaved:not(.hidden)');
  assert.equal(await page.textContent('#lock-unsaved-error'), text);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-cancel-lock-unsaved');
}

// What the page still holds of the vault and the ledger, in its modules and on the screen.
const held = (page) => page.evaluate(async () => {
  const { vault } = await import('/vault/state.js');
  const { fin } = await import('/finance/ledger.js');
  const badge = document.getElementById('review-badge');
  return {
    documents: vault.documents.length,
    tags: vault.allTags.length,
    query: vault.searchQuery,
    cards: document.querySelectorAll('.document-card').length,
    search: document.getElementById('search-input').value,
    accounts: fin.financeAccounts.length,
    transactions: fin.financeTransactions.length,
    rows: document.querySelectorAll('#fin-viz-transactions .fin-tx-compact').length,
    badge: badge.classList.contains('hidden') ? null : badge.textContent,
    dialogs: [...document.querySelectorAll('.modal:not(.hidden)')].map((m) => m.id),
  };
});

const EMPTIED = { documents: 0, tags: 0, query: '', cards: 0, search: '', accounts: 0, transactions: 0, rows: 0,
  badge: null, dialogs: [] };

describe('a refused lock', () => {
  it('keeps the cards, the search, the inbox and the finance filters working after Cancel; Lock Anyway empties everything', async () => {
    const backend = new h.FakeBackend();
    backend.seedDocuments([
      { title: 'Tax Return', tags: ['finance'], content: 'first' },
      { title: 'Recipes', content: 'soup' },
      { title: 'Tax Notes', content: 'deductions' },
    ]);
    seedLedger(backend);
    const app = await steps.enter(server, { backend, beforeLoad: (p) => p.clock.install() });
    const { page } = app;
    page.on('dialog', (d) => d.accept());
    try {
      // Before the lock: an account filter on the dashboard and a search in the vault.
      await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
      await page.selectOption('#fin-viz-filter-account', 'CRD');
      assert.deepEqual(await merchants(page), ['NETFLIX.COM', 'SHELL OIL']);
      await page.click('.mode-toggle-btn[data-mode="vault"]');
      await page.fill('#search-input', 'tax');
      assert.deepEqual(await titles(page), ['Tax Notes', 'Tax Return']);

      await refusedLock(page, backend);
      await page.click('#btn-cancel-lock-unsaved');
      assert.equal(await visible(page, 'modal-lock-unsaved'), false);
      assert.equal(await h.visibleScreen(page), 'screen-main');

      // The next keystroke in the search still finds the documents it names.
      await page.focus('#search-input');
      await page.keyboard.press('End');
      await page.keyboard.press('Backspace');
      assert.equal(await page.inputValue('#search-input'), 'ta');
      assert.deepEqual(await titles(page), ['Tax Notes', 'Tax Return']);
      assert.equal(await visible(page, 'empty-state'), false);

      // Rename asks, sends and shows the new title.
      await card(page, 'Tax Return').locator('[data-action="rename"]').click();
      await page.waitForSelector('#modal-prompt:not(.hidden)');
      assert.equal(await page.inputValue('#prompt-input'), 'Tax Return');
      await page.fill('#prompt-input', 'Tax Return 2025');
      await page.click('#btn-confirm-prompt');
      await waitForCalls(page, backend, 'update_document_title', 1);
      await page.waitForFunction(() => [...document.querySelectorAll('.document-card .title')].some((t) => t.textContent === 'Tax Return 2025'));

      // Add Tag opens the card's field, which sends the tag and shows its chip.
      await card(page, 'Tax Return 2025').locator('[data-action="tag"]').click();
      const input = card(page, 'Tax Return 2025').locator('.card-tag-input input');
      assert.equal(await input.evaluate((i) => document.activeElement === i), true);
      await input.fill('urgent');
      await input.press('Enter');
      await waitForCalls(page, backend, 'update_document_tags', 1);
      assert.deepEqual(calls(backend, 'update_document_tags').at(-1).tags, ['finance', 'urgent']);
      await page.waitForFunction(() => document.querySelectorAll('.tag-remove[data-tag="urgent"]').length === 1);

      // Remove asks and deletes.
      await card(page, 'Tax Notes').locator('[data-action="remove"]').click();
      await page.waitForSelector('#modal-confirm:not(.hidden)');
      await page.click('#btn-confirm-delete');
      await waitForCalls(page, backend, 'delete_document', 1);
      await page.waitForFunction(() => ![...document.querySelectorAll('.document-card:not([hidden]) .title')].some((t) => t.textContent === 'Tax Notes'));

      // The inbox runs again, and the reload after its import keeps the search in force.
      backend.seedDocuments([{ title: 'Garden', content: 'roses' }]);
      backend.inboxResults = [{ imported_count: 1, imported_files: ['garden.txt'], errors: [] }];
      await page.clock.runFor(10000);
      await page.waitForFunction(() => document.querySelectorAll('.document-card').length === 3);
      assert.deepEqual(await titles(page), ['Tax Return 2025']);
      assert.equal(await page.inputValue('#search-input'), 'ta');

      // The finance filters are as they were, and a change of them applies.
      await page.click('.mode-toggle-btn[data-mode="finance"]');
      assert.equal(await page.inputValue('#fin-viz-filter-account'), 'CRD');
      assert.deepEqual(await merchants(page), ['NETFLIX.COM', 'SHELL OIL']);
      await page.selectOption('#fin-viz-filter-tag', 'fun');
      assert.deepEqual(await merchants(page), ['NETFLIX.COM']);
      await page.click('.mode-toggle-btn[data-mode="vault"]');

      // Refused again, and this time locked anyway: nothing of either area stays.
      await refusedLock(page, backend);
      await page.click('#btn-confirm-lock-unsaved');
      await h.waitForScreen(page, 'screen-unlock');
      assert.deepEqual(calls(backend, 'lock_vault').at(-1), { discardUnsaved: true });
      await page.clock.runFor(1000);
      assert.deepEqual(await held(page), EMPTIED);
      const passes = calls(backend, 'process_inbox').length;
      await page.clock.runFor(30000);
      assert.equal(calls(backend, 'process_inbox').length, passes, 'an inbox pass while locked');

      // Unlocked again: the list whole, the search empty, the finance filters still chosen.
      await h.typePin(page, 'unlock-pin', PIN);
      await h.waitForScreen(page, 'screen-main');
      await page.waitForFunction(() => document.querySelectorAll('.document-card').length === 3);
      assert.deepEqual(await titles(page), ['Garden', 'Recipes', 'Tax Return 2025']);
      await page.click('.mode-toggle-btn[data-mode="finance"]');
      await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
      assert.deepEqual(await merchants(page), ['NETFLIX.COM']);
    } finally {
      await app.close();
    }
  });

  it('asks its question above Settings or the statistics opened while the lock was saving', async () => {
    const backend = new h.FakeBackend();
    backend.seedDocuments([{ title: 'Tax Return', content: 'first' }]);
    const app = await steps.enter(server, { backend });
    const { page } = app;
    try {
      await page.click('.mode-toggle-btn[data-mode="vault"]');
      const openers = [
        ['modal-stats', () => page.click('#btn-stats')],
        ['modal-settings', async () => {
          await page.click('#btn-menu');
          await page.click('#menu-settings');
        }],
      ];
      for (const [dialog, open] of openers) {
        const release = backend.hold('lock_vault');
        backend.failNext('lock_vault', REFUSAL);
        await page.click('#btn-lock');
        await open();
        await page.waitForSelector(`#${dialog}:not(.hidden)`);
        release();
        await page.waitForSelector('#modal-lock-unsaved:not(.hidden)');
        const onTop = await page.$eval('#btn-confirm-lock-unsaved', (button) => {
          const r = button.getBoundingClientRect();
          return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === button;
        });
        if (dialog === 'modal-stats') await page.screenshot({ path: path.join(SHOTS, 'dark-lock-question-over-stats.png') });
        assert.equal(onTop, true, `"Lock Anyway" is beneath ${dialog}`);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-cancel-lock-unsaved', dialog);
        await page.click('#btn-cancel-lock-unsaved');
        assert.equal(await visible(page, 'modal-lock-unsaved'), false, dialog);
        assert.equal(await visible(page, dialog), true, `${dialog} stays open after Cancel`);
        await page.keyboard.press('Escape');
        await page.waitForSelector(`#${dialog}.hidden`, { state: 'attached' });
      }
    } finally {
      await app.close();
    }
  });
});

describe('a lock that locks', () => {
  it('closes Settings opened while it saved, and the stored automatic tagging stays as it was through the next unlock', async () => {
    const backend = new h.FakeBackend();
    // Commands run one after the other, as on the back end's worker: the settings question
    // asked behind the lock is answered by a locked vault.
    backend.serial = true;
    backend.seedDocuments([]);
    backend.vault.settings = { auto_tagging_enabled: false };
    const app = await steps.enter(server, { backend });
    const { page } = app;
    try {
      const release = backend.hold('lock_vault');
      await page.click('#btn-lock');
      await page.click('#btn-menu');
      await page.click('#menu-settings');
      backend.failNext('get_settings', 'Vault is locked');
      release();
      await h.waitForScreen(page, 'screen-unlock');
      await page.waitForTimeout(300);
      assert.deepEqual(await page.$$eval('.modal:not(.hidden)', (ms) => ms.map((m) => m.id)), []);
      await h.typePin(page, 'unlock-pin', PIN);
      await h.waitForScreen(page, 'screen-main');
      assert.equal(await visible(page, 'modal-settings'), false);
      // Opened now, it shows the stored choice and sends it back unchanged.
      await page.click('#btn-menu');
      await page.click('#menu-settings');
      await page.waitForSelector('#modal-settings:not(.hidden)');
      assert.equal(await page.$eval('#auto-tagging-toggle', (t) => t.checked), false);
      await page.click('#btn-close-settings');
      await page.waitForSelector('#modal-settings.hidden', { state: 'attached' });
      assert.deepEqual(backend.vault.settings, { auto_tagging_enabled: false });
    } finally {
      await app.close();
    }
  });
});

describe('a lock during a large load of the ledger', () => {
  // The lanes in which the bridge asks for the pieces of a list still being written.
  const LANES = 8;
  // A sync that brings `count` new rows, then the reload that lists them all: every piece of
  // the list reaches the page, but the end of the list, already on its way, is held until
  // `release()` (`held` once each of the bridge's lanes waits for it), so that the lock comes
  // while the load is still running.
  function largeSync(backend, prefix, count) {
    const f = financeOf(backend);
    const now = Math.floor(Date.now() / 1000) - 600;
    f.bankRows = Array.from({ length: count }, (_, i) => ledgerRow({ id: `${prefix}${i}`, account_id: i % 2 ? 'CHK' : 'CRD',
      posted: now - i, amount: '-1.00', description: `SHOP ${i % 50}` }));
    const give = backend.givePiece.bind(backend);
    let release;
    const gate = new Promise((r) => { release = r; });
    let reached;
    const held = new Promise((r) => { reached = r; });
    let waiting = 0;
    backend.givePiece = async (id, index) => {
      const stream = backend.streams.get(id);
      if (!stream || index < stream.pieces.length) return give(id, index);
      if (++waiting === LANES) reached();
      await gate;
      return backend.giveStreamPiece(stream, index);
    };
    return { held, release: () => { backend.givePiece = give; release(); } };
  }

  it('a lock that locked leaves none of it in the page; a refused one lets it finish', async () => {
    const backend = new h.FakeBackend();
    backend.pieceBytes = 256 * 1024;
    const f = seedLedger(backend);
    const app = await steps.enter(server, { backend });
    const { page } = app;
    try {
      await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
      // Enough rows for the mapping to go in slices; each sync's count tells its toast apart.
      const table = [
        // [what, rows the sync brings, the lock is refused, what the page holds once the load has ended]
        ['refused, then Cancel', 12000, true, { transactions: f.rows.length + 12000, badge: '99+' }],
        ['locked', 11000, false, { transactions: 0, badge: null }],
      ];
      for (const [what, count, refused, want] of table) {
        const sync = largeSync(backend, what[0], count);
        await page.click('#btn-sync-finances');
        await sync.held;
        if (refused) {
          await refusedLock(page, backend);
          await page.click('#btn-cancel-lock-unsaved');
        } else {
          await page.click('#btn-lock');
          await h.waitForScreen(page, 'screen-unlock');
        }
        sync.release();
        await page.waitForFunction((n) => document.getElementById('toast').textContent === `Synced! ${n} new transactions`,
          count, { timeout: 60000 });
        const { transactions, badge } = await held(page);
        assert.deepEqual({ transactions, badge }, want, what);
        if (!refused) assert.deepEqual(await held(page), EMPTIED, what);
      }
    } finally {
      await app.close();
    }
  });
});
