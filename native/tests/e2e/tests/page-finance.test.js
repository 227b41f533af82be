// The finance page in the real window, where its drawing depends on the web view itself: the
// Review badge after Connect, Sync and hiding an account; a category's × clicked at its centre
// (the web view's scroll bar lies over the list's edge); the review queue closed by a click on
// its backdrop; a refused category's toast in the error style; and the monthly chart's size
// when the finance content is shown after an inbox pass and after an unlock done while the
// vault showed. Each screen is photographed in both looks into E2E_SHOTS_DIR or a new
// temporary folder. Runs when COFFERNOOK_PAGE_BIN names the application built with its page.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Origin } = require('selenium-webdriver');
const { startPage, Shots, PAGE_SKIP: skip } = require('../harness');
const { makeTestCa } = require('../test-ca');
const { startFakeBank, bankAccount } = require('../fake-bank');

const PIN = '97531';

let shots;
let app;
let bank;
const now = () => Math.floor(Date.now() / 1000);

before(async () => {
  if (skip) return;
  shots = new Shots('finance-page');
  const ca = makeTestCa(fs.mkdtempSync(path.join(os.tmpdir(), 'coffernook-ca-')));
  bank = await startFakeBank({ tls: ca });
  bank.accounts = [
    bankAccount('CHK', 'Everyday Checking', 'First Bank', '2450.10', [
      { id: 't1', posted: now() - 3600, amount: '-18.25', description: 'ZZQX MARKET 0042' },
      { id: 't2', posted: now() - 7200, amount: '-64.00', description: 'CORNER HARDWARE' },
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
  shots?.report('the finance page in the real window');
});

const click = (css) => app.click(css);
const type = (text) => app.type(text);
const shown = (id) => app.shown(id);
const waitShown = (id, want = true) => app.waitShown(id, want);
const badge = () => app.script(() => {
  const b = document.getElementById('review-badge');
  return b.classList.contains('hidden') ? null : b.textContent;
});
const waitBadge = (want, what) => app.waitFor(async () => (await badge()) === want, `the badge ${want} ${what}`);
const toast = () => app.script(() => {
  const t = document.getElementById('toast');
  return { text: t.textContent, error: t.classList.contains('toast-error'), colour: getComputedStyle(t).borderColor };
});
const waitToast = (text) => app.waitFor(async () => (await toast()).text === text, `the toast "${text}"`);
const shotBothLooks = (name) => shots.bothLooks(app, name);

// The chart's drawn size against its container's.
const chartSize = () => app.script(() => {
  const c = document.getElementById('fin-bar-container');
  const svg = c.querySelector('svg');
  const box = (e) => [Math.round(e.getBoundingClientRect().width), Math.round(e.getBoundingClientRect().height)];
  return svg ? { container: box(c), chart: box(svg) } : null;
});
async function chartFillsContainer(what) {
  await app.waitFor(async () => {
    const s = await chartSize();
    return s && s.container[1] >= 280 && s.chart[0] === s.container[0] && s.chart[1] === s.container[1];
  }, `the chart at its container's size ${what}`, 5000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await chartSize())}`);
  });
}

// A real click at the centre of the element, as the pointer gives it: whatever lies on top
// there (a scroll bar) takes it.
async function clickAtCentre(css) {
  await app.nextFrame();
  const element = await app.driver.findElement({ css });
  await app.driver.actions().move({ origin: element }).pause(100).click().perform();
}

describe('the finance page in the real window', { skip }, () => {
  it('recounts the Review badge after Connect, after Sync and after hiding an account', async () => {
    await app.setUpPin(PIN);
    await waitShown('finance-empty-state');
    await click('#btn-connect-account');
    await waitShown('modal-connect');
    await click('#simplefin-token');
    await type(bank.setupToken());
    await click('#btn-submit-connect');
    await waitShown('finance-dashboard');
    await waitBadge('4', 'after Connect');
    bank.accounts[0].transactions.push(
      { id: 't7', posted: now() - 120, amount: '-3.10', description: 'BAKERY' },
      { id: 't8', posted: now() - 110, amount: '-7.40', description: 'NEWSSTAND' },
      { id: 't9', posted: now() - 100, amount: '-9.99', description: 'MUSIC STORE' });
    await click('#btn-sync-finances');
    await waitToast('Synced! 3 new transactions');
    await waitBadge('7', 'after Sync');
    await click('.btn-nav[data-view="accounts"]');
    await clickAtCentre('.fin-account-row[data-id="CRD"] .fin-account-hide-btn');
    await waitBadge('5', 'after hiding the card');
    await click('.btn-nav[data-view="accounts"]');
    await clickAtCentre('.fin-account-row[data-id="CRD"] .fin-account-show-btn');
    await waitBadge('7', 'after showing it again');
    await app.waitFor(() => app.script(() => document.querySelector('#fin-bar-container svg path') !== null), 'the chart');
    await shotBothLooks('1-transactions');
  });

  it('takes a category\'s × at its centre in the Categories view and in Manage Categories', async () => {
    await click('.btn-nav[data-view="categories"]');
    await waitShown('fin-view-categories');
    const hide = async (list, name) => {
      const row = `#${list} .category-item:has(> .category-item-name[data-name="${name}"])`;
      await app.script((css) => document.querySelector(css).scrollIntoView({ block: 'center' }), row);
      await clickAtCentre(`${row} .category-delete`);
      await waitToast('Category hidden');
      await app.waitFor(() => app.script((css) => document.querySelector(css) === null, row), `${name} gone from ${list}`);
    };
    await hide('category-list-panel', 'Travel - Hotels');
    await shotBothLooks('2-categories');
    await click('.btn-nav[data-view="spending"]');
    await app.waitFor(() => app.script(() => document.querySelector('.fin-tx-compact') !== null), 'the rows');
    await click('.fin-tx-compact');
    await waitShown('modal-transaction');
    await click('#btn-manage-categories');
    await waitShown('modal-categories');
    await hide('category-list', 'Travel - Flights');
    await shotBothLooks('3-manage-categories');
    await click('#btn-close-categories');
    await waitShown('modal-categories', false);
    await click('#btn-close-transaction');
    await waitShown('modal-transaction', false);
  });

  it('shows a refused category in the error style', async () => {
    await click('.btn-nav[data-view="categories"]');
    await click('#new-category-input-panel');
    await type('Shopping\uE007');
    await waitToast('Category already exists');
    const refused = await toast();
    assert.equal(refused.error, true);
    await shotBothLooks('4-refused-category');
    await click('.btn-nav[data-view="spending"]');
  });

  it('closes the review queue on a click on its backdrop, not on one inside it', async () => {
    await click('#btn-review-transactions');
    await waitShown('modal-review-queue');
    await click('#review-tx-merchant');
    assert.equal(await shown('modal-review-queue'), true);
    await shotBothLooks('5-review-queue');
    await app.driver.actions().move({ origin: Origin.VIEWPORT, x: 8, y: 8 }).click().perform();
    await waitShown('modal-review-queue', false);
  });

  it('draws the chart at its container\'s size after an inbox pass and after an unlock done while the vault showed', async () => {
    await click('.mode-toggle-btn[data-mode="vault"]');
    const inbox = path.join(app.appDir, 'inbox');
    const past = new Date(Date.now() - 60000);
    fs.writeFileSync(path.join(inbox, 'receipt.txt'), 'paper receipt');
    fs.utimesSync(path.join(inbox, 'receipt.txt'), past, past);
    await app.waitFor(() => app.script(() => document.getElementById('toast').textContent === 'Imported: receipt.txt'), 'the inbox pass', 25000);
    // The reload draws the finance content two frames later, and resizes its chart 100 ms after.
    await app.nextFrame();
    await new Promise((r) => setTimeout(r, 300));
    await click('.mode-toggle-btn[data-mode="finance"]');
    await chartFillsContainer('after the inbox pass');

    await click('.mode-toggle-btn[data-mode="vault"]');
    await click('#btn-lock');
    await app.waitForScreen('screen-unlock');
    await app.unlock(PIN);
    await app.waitFor(() => app.script(() => document.querySelector('#fin-bar-container svg') !== null), 'the chart drawn again');
    await new Promise((r) => setTimeout(r, 300));
    await click('.mode-toggle-btn[data-mode="finance"]');
    await chartFillsContainer('after the unlock');
    await shotBothLooks('6-chart-after-unlock');
  });
});
