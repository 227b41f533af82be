// The lock in the real window when the vault cannot be saved (the vault file's place taken by a
// folder, so that every save fails whoever runs the test): the question "Lock Without Saving?",
// Cancel, and the person goes on working with what they had (a rename, a tag, the search, a
// finance filter); then, with Vault Stats open, the question drawn above it, and "Lock Anyway",
// after which the page holds nothing of the vault or the ledger. Each step is photographed in
// both looks into E2E_SHOTS_DIR or a new temporary folder. Runs when COFFERNOOK_PAGE_BIN names
// the application built with its page.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Key, Origin } = require('selenium-webdriver');
const { startPage, Shots, blockVaultSaves, PAGE_SKIP: skip } = require('../harness');
const { makeTestCa } = require('../test-ca');
const { startFakeBank, bankAccount } = require('../fake-bank');

const PIN = '24680';

let shots;
let app;
let bank;
const now = () => Math.floor(Date.now() / 1000);

before(async () => {
  if (skip) return;
  shots = new Shots('lock');
  const ca = makeTestCa(fs.mkdtempSync(path.join(os.tmpdir(), 'coffernook-ca-')));
  bank = await startFakeBank({ tls: ca });
  bank.accounts = [
    bankAccount('CHK', 'Everyday Checking', 'First Bank', '2450.10', [
      { id: 't1', posted: now() - 3600, amount: '-18.25', description: 'ZZQX MARKET 0042' },
    ]),
    bankAccount('CRD', 'Rewards Card', 'Card Co', '-312.40', [
      { id: 't1', posted: now() - 5400, amount: '-45.99', description: 'NETFLIX.COM' },
      { id: 't2', posted: now() - 35 * 86400 + 3600, amount: '-80.00', description: 'SHELL OIL' },
    ]),
  ];
  app = await startPage({ env: { COFFERNOOK_TEST_CA_FILE: ca.caFile } });
});
after(async () => {
  await app?.close();
  await bank?.close();
  shots?.report('the lock in the real window');
});

const click = (css) => app.click(css);
const type = (text) => app.type(text);
const shown = (id) => app.shown(id);
const waitShown = (id, want = true) => app.waitShown(id, want);
const shotBothLooks = (name) => shots.bothLooks(app, name);
const titles = () => app.script(() => [...document.querySelectorAll('#document-list .document-card:not([hidden]) .title')].map((t) => t.textContent));
const merchants = () => app.script(() => [...document.querySelectorAll('#fin-viz-transactions .fin-tx-compact-merchant')].map((m) => m.textContent));
const toastText = () => app.script(() => document.getElementById('toast').textContent);
const waitToast = (text) => app.waitFor(async () => (await toastText()) === text, `the toast "${text}"`);
const cardSelector = (title) => app.waitFor(() => app.script((title) => {
  const card = [...document.querySelectorAll('.document-card:not([hidden])')].find((c) => c.querySelector('.title').textContent === title);
  return card ? `.document-card[data-id="${card.dataset.id}"]` : null;
}, title), `the card "${title}"`);
const chips = (selector) => app.script((s) => [...document.querySelectorAll(`${s} .tag-remove`)].map((b) => b.dataset.tag), selector);


// A note written in the editor.
async function writeNote(title) {
  await click('#btn-add-note');
  await waitShown('modal-editor');
  await type(title);
  await click('#btn-save-note');
  await waitShown('modal-editor', false);
  await app.waitFor(async () => (await titles()).includes(title), `the card "${title}"`);
}

// The lock's question, open with the back end's text and the focus on Cancel.
async function waitForLockQuestion() {
  await waitShown('modal-lock-unsaved');
  assert.match(await app.script(() => document.getElementById('lock-unsaved-error').textContent), /^IO error: /);
  assert.equal(await app.script(() => document.activeElement.id), 'btn-cancel-lock-unsaved');
}

describe('the lock in the real window', { skip }, () => {
  it('starts with a ledger, an account filter, two notes and a search', async () => {
    await app.setUpPin(PIN);
    await waitShown('finance-empty-state');
    await click('#btn-connect-account');
    await waitShown('modal-connect');
    await click('#simplefin-token');
    await type(bank.setupToken());
    await click('#btn-submit-connect');
    await waitShown('finance-dashboard');
    await app.waitFor(async () => (await merchants()).length === 2, 'this month\'s rows');
    await click('#fin-viz-period .fin-filter-pill[data-value="all"]');
    assert.deepEqual(await merchants(), ['ZZQX MARKET 0042', 'NETFLIX.COM', 'SHELL OIL']);

    await click('.mode-toggle-btn[data-mode="vault"]');
    await writeNote('Tax Return');
    await writeNote('Recipes');
    await click('#search-input');
    await type('tax');
    assert.deepEqual(await titles(), ['Tax Return']);
  });

  it('refused for a change that could not be saved, then Cancel: the rename, the tag, the search and the finance filters still work', async () => {
    const allowSaves = blockVaultSaves(app.appDir);
    const selector = await cardSelector('Tax Return');
    await click(`${selector} [data-action="tag"]`);
    // Its save fails, so the back end holds the tag in memory only; the lock, which runs after
    // it, tries that save once more.
    await type('draft' + Key.ENTER);
    await click('#btn-lock');
    await waitForLockQuestion();
    await shotBothLooks('1-refused');
    await click('#btn-cancel-lock-unsaved');
    await waitShown('modal-lock-unsaved', false);
    assert.deepEqual(await app.visibleScreens(), ['screen-main']);
    allowSaves();

    // The next keystroke in the search still finds the card.
    await click('#search-input');
    await type(Key.END + Key.BACK_SPACE);
    assert.equal(await app.script(() => document.getElementById('search-input').value), 'ta');
    assert.deepEqual(await titles(), ['Tax Return']);
    assert.equal(await shown('empty-state'), false);

    await click(`${selector} [data-action="rename"]`);
    await waitShown('modal-prompt');
    assert.equal(await app.script(() => document.getElementById('prompt-input').value), 'Tax Return');
    await type(Key.END + ' 2025' + Key.ENTER);
    await waitToast('Document renamed');
    assert.deepEqual(await titles(), ['Tax Return 2025']);

    await click(`${selector} [data-action="tag"]`);
    await type('urgent' + Key.ENTER);
    await app.waitFor(async () => (await chips(selector)).includes('urgent'), 'the new tag\'s chip');
    // Beside the tags the automatic tagging gave the note.
    assert.deepEqual((await chips(selector)).filter((t) => ['draft', 'urgent'].includes(t)), ['draft', 'urgent']);
    assert.equal(await app.script(() => document.getElementById('search-input').value), 'ta');
    await shotBothLooks('2-after-cancel');

    await click('.mode-toggle-btn[data-mode="finance"]');
    assert.deepEqual(await merchants(), ['ZZQX MARKET 0042', 'NETFLIX.COM', 'SHELL OIL']);
    await click('#fin-viz-filter-account option[value="CRD"]');
    await app.waitFor(async () => (await merchants()).length === 2, 'the account filter');
    assert.deepEqual(await merchants(), ['NETFLIX.COM', 'SHELL OIL']);
    await click('.mode-toggle-btn[data-mode="vault"]');
  });

  it('asks again above Vault Stats, and Lock Anyway leaves nothing of the vault or the ledger in the page', async () => {
    const allowSaves = blockVaultSaves(app.appDir);
    const selector = await cardSelector('Tax Return 2025');
    await click(`${selector} [data-action="tag"]`);
    await type('lost' + Key.ENTER);
    await click('#btn-stats');
    await waitShown('modal-stats');
    // The lock pressed just before the statistics opened, its answer coming while they show.
    await app.script(() => document.getElementById('btn-lock').click());
    await waitForLockQuestion();
    const onTop = await app.script(() => {
      const button = document.getElementById('btn-confirm-lock-unsaved');
      const r = button.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return hit === button || button.contains(hit);
    });
    await shotBothLooks('3-question-over-stats');
    assert.equal(onTop, true, '"Lock Anyway" lies beneath Vault Stats');
    // A real click at the button's centre: whatever is drawn there takes it.
    const button = await app.driver.findElement({ id: 'btn-confirm-lock-unsaved' });
    await app.driver.actions().move({ origin: button }).pause(100).click().perform();
    await app.waitForScreen('screen-unlock');
    allowSaves();

    const left = await app.script(() => ({
      cards: document.querySelectorAll('.document-card').length,
      search: document.getElementById('search-input').value,
      rows: document.querySelectorAll('#fin-viz-transactions .fin-tx-compact, .fin-account-row').length,
      badge: document.getElementById('review-badge').classList.contains('hidden'),
      dialogs: [...document.querySelectorAll('.modal:not(.hidden)')].map((m) => m.id),
      stats: document.getElementById('stat-doc-count').textContent,
    }));
    assert.deepEqual(left, { cards: 0, search: '', rows: 0, badge: true, dialogs: [], stats: '--' });

    // Open again: the change made before the refusal and the ones after it were saved; the one
    // made while the saves failed the second time is gone.
    await click('#unlock-pin input');
    await app.unlock(PIN);
    await app.waitFor(async () => (await titles()).length === 2, 'the list again');
    assert.deepEqual(await titles(), ['Recipes', 'Tax Return 2025']);
    const kept = await chips(await cardSelector('Tax Return 2025'));
    assert.deepEqual(kept.filter((t) => ['draft', 'urgent', 'lost'].includes(t)), ['draft', 'urgent']);
    await click('.mode-toggle-btn[data-mode="finance"]');
    await app.waitFor(async () => (await merchants()).length === 2, 'the ledger again, filter kept');
  });
});
