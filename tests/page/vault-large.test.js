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
const state = () => page.evaluate(() => {
  const list = document.getElementById('document-list');
  const all = [...list.querySelectorAll('.document-card')];
  const matching = all.filter((c) => !c.hidden);
  const drawn = matching.filter((c) => c.getClientRects().length > 0);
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
  return {
    all: all.length,
    matching: matching.length,
    drawn: drawn.length,
    drawnTitles: drawn.map((c) => c.querySelector('.title').textContent),
    firstMatching: matching.slice(0, 3).map((c) => c.querySelector('.title').textContent),
    lastMatching: matching.at(-1)?.querySelector('.title').textContent,
    covered,
  };
});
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

  it('draws again for a narrower window and after the finance area was shown', async () => {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.setViewportSize({ width: 600, height: 900 });
    await settle((x) => x.covered, 'the narrow view covered');
    await page.click('.mode-toggle-btn[data-mode="finance"]');
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.click('.mode-toggle-btn[data-mode="vault"]');
    await settle((x) => x.covered, 'the wide view covered again');
  });
});
