// A vault of many documents on the page: every card is in the list, but boxes are made only for
// the matching cards in and near the view, and scrolling, a search and a narrower window draw
// the ones that come into view.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');

const COUNT = 900;

let server;
let app;
let page;

before(async () => {
  server = await h.startServer();
  const backend = new h.FakeBackend();
  backend.seedDocuments(Array.from({ length: COUNT }, (_, i) => ({
    title: `Note ${i}`, tags: [i % 3 === 0 ? 'three' : 'other'], content: 'x',
  })));
  app = await h.startApp(server, { backend });
  page = app.page;
  await h.setUpPin(page, '24680');
  await page.click('.mode-toggle-btn[data-mode="vault"]');
  await page.waitForSelector('#document-list .document-card:not([hidden])');
});
after(async () => {
  assert.deepEqual(app.errors.map(String), []);
  await app.close();
  server.close();
});

// What the list holds and what of it has boxes, and whether the drawn cards cover the view.
// Also usable inside page.evaluate, at a chosen moment (as `window.__listState`).
function listState() {
  const list = document.getElementById('document-list');
  const all = [...list.querySelectorAll('.document-card')];
  const matching = all.filter((c) => !c.hidden);
  // What has boxes is what a person can see, whatever `hidden` says yet.
  const drawn = all.filter((c) => c.getClientRects().length > 0);
  const inView = drawn.filter((c) => {
    const r = c.getBoundingClientRect();
    return r.bottom > 0 && r.top < window.innerHeight;
  });
  // The list's rows, drawn or not, span from the room above the drawn ones to the room below.
  const gridTop = document.getElementById('document-list-before').getBoundingClientRect().top;
  const gridBottom = document.getElementById('document-list-after').getBoundingClientRect().bottom;
  // The view's band that the rows cover must be covered by drawn cards: no empty screen.
  const top = Math.max(0, gridTop);
  const bottom = Math.min(window.innerHeight, gridBottom);
  const covered = inView.length === 0 ? bottom <= top :
    Math.min(...inView.map((c) => c.getBoundingClientRect().top)) <= top + 300 &&
    Math.max(...inView.map((c) => c.getBoundingClientRect().bottom)) >= bottom - 300;
  const tops = [...new Set(drawn.map((c) => c.getBoundingClientRect().top))].sort((a, b) => a - b);
  return {
    all: all.length,
    matching: matching.length,
    drawn: drawn.length,
    // How far the drawn rows reach, in views and in rows.
    drawnViews: drawn.length === 0 ? 0 : (Math.max(...drawn.map((c) => c.getBoundingClientRect().bottom)) - tops[0]) / window.innerHeight,
    rowsPerView: tops.length < 2 ? 0 : window.innerHeight / (tops[1] - tops[0]),
    drawnHidden: drawn.filter((c) => c.hidden).length,
    drawnTitles: drawn.map((c) => c.querySelector('.title').textContent),
    firstMatching: matching.slice(0, 3).map((c) => c.querySelector('.title').textContent),
    lastMatching: matching.at(-1)?.querySelector('.title').textContent,
    height: gridBottom - gridTop,
    busy: list.hasAttribute('aria-busy'),
    covered,
  };
}
const state = () => page.evaluate(listState);

// Scrolls to `scrollAt` (a share of the page's height) when given, then types `text` into the
// search field as one keystroke does, and answers the list as that keystroke's frame draws it:
// from a frame callback queued after the page's own, before anything the page leaves for later.
async function searchAtFrame(text, scrollAt = null) {
  await page.evaluate(`window.__listState = ${listState}`);
  return page.evaluate(async ({ text, scrollAt }) => {
    if (scrollAt !== null) window.scrollTo(0, document.documentElement.scrollHeight * scrollAt);
    const field = document.getElementById('search-input');
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return { ...window.__listState(), empty: !document.getElementById('empty-state').classList.contains('hidden') };
  }, { text, scrollAt });
}
const number = (title) => Number(title.split(' ')[1]);
const nextFrames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function settle(check, what) {
  const deadline = Date.now() + 5000;
  for (;;) {
    await nextFrames();
    const s = await state();
    if (check(s)) return s;
    if (Date.now() > deadline) throw new Error(`${what}: ${JSON.stringify({ ...s, drawnTitles: s.drawnTitles.length })}`);
  }
}

describe('a large vault', () => {
  it('keeps every card in the list and draws only those near the view', async () => {
    const s = await settle((x) => x.covered, 'the first view covered');
    assert.equal(s.all, COUNT);
    assert.equal(s.matching, COUNT);
    assert.ok(s.drawn > 0 && s.drawn < COUNT / 3, `${s.drawn} drawn`);
    // The rows in view and three more either side, though the list was laid out for the first
    // time when the vault area was shown.
    const most = 1 + 8 / s.rowsPerView;
    assert.ok(s.drawnViews <= most, `drawn over ${s.drawnViews} views, at most ${most}`);
    assert.equal(s.drawnTitles[0], s.firstMatching[0], 'drawn from the newest');
  });

  it('draws the cards that a scroll brings into view, down to the last', async () => {
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight / 2));
    let s = await settle((x) => x.covered && !x.drawnTitles.includes(x.firstMatching[0]), 'the middle drawn');
    assert.ok(s.drawn < COUNT / 3);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    s = await settle((x) => x.covered && x.drawnTitles.includes(x.lastMatching), 'the end drawn');
    // The last card is on screen, not merely drawn.
    assert.ok(await page.evaluate(() => {
      const cards = [...document.querySelectorAll('#document-list .document-card')];
      const r = cards.at(-1).getBoundingClientRect();
      return r.top < window.innerHeight && r.bottom > 0;
    }));
  });

  it('draws the matches of a search from the top of the view, wherever the view was', async () => {
    await page.fill('#search-input', 'three');
    let s = await settle((x) => x.covered && x.matching === COUNT / 3, 'the matches drawn');
    assert.ok(s.drawn > 0);
    for (const title of s.drawnTitles) assert.equal(Number(title.split(' ')[1]) % 3, 0, title);
    await page.fill('#search-input', 'Note 899');
    s = await settle((x) => x.matching === 1, 'one match');
    assert.deepEqual(s.drawnTitles, ['Note 899']);
    assert.ok(await page.isVisible('#document-list .document-card:not([hidden])'));
    await page.fill('#search-input', '');
    s = await settle((x) => x.covered && x.matching === COUNT, 'every card again');
    assert.ok(s.drawn < COUNT / 3);
  });

  it('shows a search whole in its own frame and marks the cards out of view after it', async () => {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.fill('#search-input', 'three');
    const three = await settle((x) => x.covered && !x.busy && x.matching === COUNT / 3, 'the matches marked');
    // Clearing the search shows 600 cards that still carry `hidden`: those in view are drawn
    // at once, the others follow after the frame, while the list says it is busy.
    const table = [
      ['', 0, (n) => true],
      ['three', 0, (n) => n % 3 === 0],
      ['', 0.5, (n) => true],
      ['Note 1', 0.2, (n) => String(n).startsWith('1')],
    ];
    for (const [query, scrollAt, shows] of table) {
      const frame = await searchAtFrame(query, scrollAt);
      const what = JSON.stringify([query, scrollAt]);
      assert.ok(frame.covered && frame.drawn > 0, `${what}: the view covered`);
      assert.equal(frame.drawnHidden, 0, `${what}: no drawn card says hidden`);
      for (const title of frame.drawnTitles) assert.ok(shows(number(title)), `${what}: ${title} drawn`);
      const settled = await settle((x) => x.covered && !x.busy, `${what}: marked`);
      assert.equal(settled.matching, Array.from({ length: COUNT }, (_, n) => n).filter(shows).length, what);
      assert.ok(Math.abs(frame.height - settled.height) < 5, `${what}: the list as tall at once (${frame.height}, ${settled.height})`);
      if (query === 'three') assert.ok(Math.abs(frame.height - three.height) < 5);
    }
  });

  it('shows the empty list at once and leaves the cards as the newest search says', async () => {
    await page.fill('#search-input', '');
    await settle((x) => x.covered && !x.busy && x.matching === COUNT, 'every card again');
    const none = await searchAtFrame('zzz');
    assert.equal(none.drawn, 0);
    assert.ok(none.empty, 'the empty state shown');
    assert.ok(none.busy, 'the cards out of view still to be marked');
    // A newer search while the cards are being marked.
    await searchAtFrame('Note 89');
    const s = await settle((x) => x.covered && !x.busy, 'the newest search marked');
    assert.deepEqual(s.drawnTitles.sort(), ['Note 89', ...Array.from({ length: 10 }, (_, i) => `Note 89${i}`)].sort());
    assert.equal(s.matching, 11);
    await page.fill('#search-input', '');
    await settle((x) => x.covered && !x.busy && x.matching === COUNT, 'every card at the end');
  });

  it('draws again for a narrower window and after the finance area was shown', async () => {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.setViewportSize({ width: 600, height: 900 });
    await settle((x) => x.covered, 'the narrow view covered');
    await page.click('.mode-toggle-btn[data-mode="finance"]');
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.click('.mode-toggle-btn[data-mode="vault"]');
    await settle((x) => x.covered, 'the wide view covered again');
  });

  it('leaves a card where it is on the screen while its tag field opens and closes, far down the list', async () => {
    await page.evaluate(() => window.scrollTo(0, 0));
    const where = (id) => page.evaluate((id) => {
      const card = document.querySelector(`#document-list .document-card[data-id="${id}"]`);
      const r = card.getBoundingClientRect();
      return { top: Math.round(r.top), drawn: r.height > 0, focused: document.activeElement === card.querySelector('.card-tag-input input') };
    }, id);
    const moved = [];
    for (const share of [0.5, 0.75, 0.25, 0.99]) {
      await page.evaluate((share) => window.scrollTo(0, Math.round(document.documentElement.scrollHeight * share)), share);
      await settle((x) => x.covered, 'the view covered');
      // The card nearest a third of the way down the view: its field opens in view. At the
      // list's end a shorter list pulls the view up by itself.
      const id = await page.evaluate(() => [...document.querySelectorAll('#document-list .document-card')]
        .filter((c) => c.getClientRects().length > 0)
        .sort((a, b) => Math.abs(a.getBoundingClientRect().top - window.innerHeight / 3) -
          Math.abs(b.getBoundingClientRect().top - window.innerHeight / 3))[0].dataset.id);
      const before = await where(id);
      // Clicked where it is, without the pointer's own scrolling into view.
      await page.evaluate((id) => document.querySelector(`#document-list .document-card[data-id="${id}"] [data-action="tag"]`).click(), id);
      for (let i = 0; i < 3; i++) await nextFrames();
      const opened = await where(id);
      await page.keyboard.press('Escape');
      for (let i = 0; i < 3; i++) await nextFrames();
      const closed = await where(id);
      if (Math.abs(opened.top - before.top) > 1 || !opened.drawn || !opened.focused || Math.abs(closed.top - before.top) > 1) {
        moved.push({ share, before, opened, closed });
      }
    }
    assert.deepEqual(moved, []);
  });
});
