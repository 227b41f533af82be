// How the page holds up to long texts and to the window's size, as a person sees it: a long tag
// is cut short but its × stays clickable, a long title keeps a dialog's close button in the
// dialog, and the finance dashboard fits the window with the header always in view.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');

const { financeOf, ledgerRow, ledgerAccount } = h.finance;
const SHOTS = process.env.PAGE_SHOTS_DIR || h.tempDir('coffernook-page-shots-');
fs.mkdirSync(SHOTS, { recursive: true });

const LONG_TAG = 'receipts-and-warranties-' + 'x'.repeat(56);
const LONG_TITLE = 'Scan_' + 'ABCDEFGHIJ'.repeat(15) + '.png';
const PNG_1x1 = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')];
const LONG_CATEGORY = `Household ${'H'.repeat(70)}`;
const SIZES = [[1400, 900], [800, 600]];

let server;
before(async () => { server = await h.startServer(); });
after(() => server.close());

// Whether the element is the one a click at its own centre lands on, and where it lies.
function hitAtCentre(page, selector) {
  return page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { hit: hit === e || e.contains(hit), left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  });
}

const rectOf = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
});

function seedFinance(backend) {
  const f = financeOf(backend);
  const today = Math.floor(Date.now() / 1000) - 60;
  f.connected = true;
  f.accounts = [ledgerAccount({ id: 'CHK', name: `Everyday Checking ${'M'.repeat(150)}`, institution_name: 'First Bank', balance: '2450.10', is_hidden: false })];
  f.rows = Array.from({ length: 40 }, (_, i) => ledgerRow({
    id: `r${i}`, account_id: 'CHK', posted: today - i * 3600, amount: `-${i + 1}.25`,
    description: i === 0 ? 'CORNER SHOP' : `SHOP ${i}`, tags: i === 0 ? [LONG_TAG] : [],
    category: i === 0 ? LONG_CATEGORY : null,
  }));
  f.custom = [{ name: LONG_CATEGORY, parent: null }, ...Array.from({ length: 30 }, (_, i) => ({ name: `Custom ${i}`, parent: null }))];
  return f;
}

describe('long tags and titles', () => {
  let app;
  let page;
  before(async () => {
    const backend = new h.FakeBackend();
    seedFinance(backend);
    backend.seedDocuments([{ title: LONG_TITLE, file: 'scan.png', mime: 'image/png', bytes: PNG_1x1, tags: [LONG_TAG, 'short'] }]);
    app = await h.startApp(server, { backend });
    page = app.page;
    await h.setUpPin(page, '13579');
    await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length > 0);
  });
  after(async () => {
    assert.deepEqual(app.errors.map(String), []);
    await app.close();
  });

  it('an 80-character tag in Transaction Details is cut short, adds no sideways scroll, and its × takes the click', async () => {
    await page.click('.fin-tx-compact >> text=CORNER SHOP');
    await page.waitForSelector('#modal-transaction:not(.hidden) .tx-tag');
    const scroll = await page.$eval('#modal-transaction .modal-body', (b) => b.scrollWidth - b.clientWidth);
    assert.equal(scroll, 0, 'the dialog scrolls sideways');
    const chip = await page.$eval('.tx-tag', (t) => ({ title: t.title, cut: t.scrollWidth > t.clientWidth }));
    assert.deepEqual(chip, { title: LONG_TAG, cut: true });
    const cross = await hitAtCentre(page, '.tx-tag .tx-tag-remove');
    const panel = await rectOf(page, '#modal-transaction .modal-content');
    assert.equal(cross.hit, true, 'something lies over the ×');
    assert.ok(cross.right <= panel.right, 'the × lies outside the dialog');
    await page.screenshot({ path: path.join(SHOTS, 'dark-layout-transaction-long-tag.png') });
    await page.click('.tx-tag .tx-tag-remove');
    assert.equal(await page.$$eval('.tx-tag', (t) => t.length), 0);
    await page.click('#btn-close-transaction');
  });

  it('the review queue takes a long tag, account and category without a sideways scroll', async () => {
    await page.click('#btn-review-transactions');
    await page.waitForSelector('#modal-review-queue:not(.hidden) .review-tx-tag');
    const seen = await page.$eval('#modal-review-queue .modal-body', (b) => ({
      scroll: b.scrollWidth - b.clientWidth,
      cut: [...b.querySelectorAll('.review-tx-tag')].some((t) => t.scrollWidth > t.clientWidth),
    }));
    assert.deepEqual(seen, { scroll: 0, cut: true });
    assert.equal((await hitAtCentre(page, '.review-tx-tag .review-tx-tag-remove')).hit, true);
    await page.click('#btn-close-review-queue');
    await page.waitForSelector('#modal-review-queue', { state: 'hidden' });
  });

  it('a long tag on a vault card keeps its × on the card, and a long file title keeps the preview\'s close button in the dialog', async () => {
    await page.click('.mode-toggle-btn[data-mode="vault"]');
    await page.waitForSelector('#document-list .document-card:not([hidden]) .tag');
    const card = await rectOf(page, '.document-card');
    const chip = await page.$eval('.document-card .tag', (t) => ({ title: t.title, cut: t.scrollWidth > t.clientWidth }));
    assert.deepEqual(chip, { title: LONG_TAG, cut: true });
    const cross = await hitAtCentre(page, '.document-card .tag-remove[data-tag^="receipts"]');
    assert.equal(cross.hit, true, 'the card\'s × cannot be reached');
    assert.ok(cross.right <= card.right && cross.left >= card.left, 'the × lies outside the card');
    await page.screenshot({ path: path.join(SHOTS, 'dark-layout-vault-long-tag.png') });

    await page.click('.document-card .title');
    await page.waitForSelector('#modal-preview:not(.hidden)');
    const panel = await rectOf(page, '#modal-preview .modal-content');
    const close = await hitAtCentre(page, '#btn-close-preview');
    assert.equal(close.hit, true, 'the close button is covered');
    assert.ok(close.right <= panel.right && close.left >= panel.left, 'the close button lies outside the dialog');
    const previewChip = await hitAtCentre(page, '#preview-tags .tag-remove[data-tag^="receipts"]');
    assert.equal(previewChip.hit, true);
    assert.ok(previewChip.right <= panel.right);
    await page.screenshot({ path: path.join(SHOTS, 'dark-layout-preview-long-title.png') });
    await page.click('#btn-close-preview');
    await page.waitForSelector('#modal-preview', { state: 'hidden' });
  });
});

describe('the finance dashboard in the window', () => {
  for (const [width, height] of SIZES) {
    describe(`at ${width} x ${height}`, () => {
      let app;
      let page;
      before(async () => {
        const backend = new h.FakeBackend();
        seedFinance(backend);
        app = await h.startApp(server, { backend });
        page = app.page;
        await page.setViewportSize({ width, height });
        await h.setUpPin(page, '13579');
        await page.click('#fin-viz-period .fin-filter-pill[data-value="all"]');
        await page.waitForFunction(() => document.querySelectorAll('.fin-tx-compact').length >= 40);
      });
      after(async () => {
        assert.deepEqual(app.errors.map(String), []);
        await app.close();
      });

      it('the page does not scroll, and the header stays in the window after the list is wheeled past its end', async () => {
        const list = await rectOf(page, '.fin-tx-card-body');
        await page.mouse.move(list.left + 20, Math.min(list.bottom, height) - 20);
        for (let i = 0; i < 12; i++) await page.mouse.wheel(0, 600);
        await page.waitForTimeout(200);
        const state = await page.evaluate(() => ({
          listAtEnd: (() => {
            const b = document.querySelector('.fin-tx-card-body');
            return b.scrollTop > 0 && b.scrollTop + b.clientHeight >= b.scrollHeight - 1;
          })(),
          pageScroll: document.scrollingElement.scrollHeight - innerHeight,
          scrolled: document.scrollingElement.scrollTop,
        }));
        assert.deepEqual(state, { listAtEnd: true, pageScroll: 0, scrolled: 0 });
        const header = await rectOf(page, '.app-header');
        assert.equal(header.top, 0);
        await page.screenshot({ path: path.join(SHOTS, `dark-layout-dashboard-${width}x${height}.png`) });
      });

      it('the view scrolls inside the window to the chart\'s month labels, and the summary card is as wide as the cards below', async () => {
        const chart = await page.$eval('#fin-bar-container', (c) => {
          c.scrollIntoView({ block: 'end' });
          const r = c.getBoundingClientRect();
          return { bottom: r.bottom, height: r.height };
        });
        assert.ok(chart.bottom <= height, `the chart ends at ${chart.bottom}, below the window`);
        assert.ok(chart.height >= 280);
        assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
        const [summary, grid] = [await rectOf(page, '.fin-summary'), await rectOf(page, '.fin-spending-grid')];
        assert.deepEqual([grid.left, grid.width], [summary.left, summary.width]);
        await page.screenshot({ path: path.join(SHOTS, `dark-layout-dashboard-chart-${width}x${height}.png`) });
      });

      it('the Categories view shows its hint line whole, its list scrolling inside the card', async () => {
        await page.click('.btn-nav[data-view="categories"]');
        await page.waitForSelector('#category-list-panel .category-item');
        const hint = await rectOf(page, '#fin-view-categories .categories-hint');
        const view = await rectOf(page, '#fin-view-categories');
        assert.ok(hint.bottom <= view.bottom && hint.bottom <= height, `the hint ends at ${hint.bottom}`);
        const list = await page.$eval('#category-list-panel', (l) => l.scrollHeight > l.clientHeight);
        assert.equal(list, true, 'the list does not scroll inside the card');
        assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight - innerHeight), 0);
        await page.screenshot({ path: path.join(SHOTS, `dark-layout-categories-${width}x${height}.png`) });
        await page.click('.btn-nav[data-view="spending"]');
      });
    });
  }
});
