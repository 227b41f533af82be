// The application update on the page, over the shipped bridge script and a fake of the shell's
// update service (fake-updater.js): the silent check after start-up, the header indicator, the
// Settings status line, the update dialog in each of its states, failure and retry, and a
// build without an update feed. Pictures of the indicator and the dialog's states in both
// looks go to PAGE_SHOTS_DIR.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');
const { updaterOf } = require('./fake-updater');
const { readUpdateDialog, readUpdateStatus } = require('./update-dialog');

const SHOTS = process.env.PAGE_SHOTS_DIR || h.tempDir('coffernook-page-shots-');
fs.mkdirSync(SHOTS, { recursive: true });

const NOTES = 'Faster sync\n<b>not markup</b> & "quotes"';
const OFFER = Object.freeze({ version: '1.18.0', currentVersion: h.VERSION, notes: NOTES, date: '2026-12-01T00:00:00Z' });
const started = (contentLength) => ({ event: 'Started', data: { contentLength } });
const chunk = (chunkLength) => ({ event: 'Progress', data: { chunkLength } });
const FINISHED = { event: 'Finished' };
// The clock stands still, and so would the wait for an element to stop moving: clicks go
// straight to their element.
const FORCE = { force: true };

let server;
before(async () => { server = await h.startServer(); });
after(() => {
  server.close();
  console.log(`# screenshots in ${SHOTS}`);
});

// A start on a paused fake clock (only runFor moves it), through set-up to the main screen,
// where the indicator lives.
async function startToMain(options) {
  const app = await h.startApp(server, {
    ...options,
    beforeLoad: async (p) => {
      await p.clock.install({ time: 1000 });
      await p.clock.pauseAt(2000);
    },
  });
  const { page } = app;
  await h.waitForScreen(page, 'screen-setup');
  for (const row of ['setup-pin-1', 'setup-pin-2']) {
    await page.focus(`#${row} input`);
    await page.keyboard.type('10101');
  }
  await page.click('#btn-create-pin', FORCE);
  await h.waitForScreen(page, 'screen-main');
  return app;
}

const statusLine = (page) => page.evaluate(readUpdateStatus);

// A check as the Settings button starts it: that button when the page has it, else the call it
// makes.
async function checkFromSettings(page) {
  const hasButton = await page.evaluate(() => !!document.getElementById('btn-check-for-updates'));
  if (!hasButton) {
    await page.evaluate(async () => (await import('/update/index.js')).checkForAppUpdates({ announce: true }));
    return;
  }
  if (await page.evaluate(() => document.getElementById('modal-settings').classList.contains('hidden'))) {
    await page.click('#btn-menu', FORCE);
    await page.click('#menu-settings', FORCE);
  }
  await page.click('#btn-check-for-updates', FORCE);
  await page.waitForFunction(() => document.getElementById('update-status').textContent !== 'Checking...');
}

const checkCalls = (backend) => backend.calls.filter((c) => c.name === 'updater.check').length;

// The dialog as a person sees it.
const dialog = (page) => page.evaluate(readUpdateDialog);

const indicatorShown = (page) => page.$eval('#btn-check-update', (b) => !b.classList.contains('hidden'));

async function waitForProgress(page, text) {
  await page.waitForFunction((t) => document.getElementById('update-progress-text').textContent === t, text);
}

// Every way of closing: ×, Later, the backdrop, Escape. Reopens in between while it closes.
async function closingWays(page) {
  const ways = {
    '×': () => page.click('#btn-close-update', FORCE),
    Later: () => page.click('#btn-update-later', FORCE),
    backdrop: () => page.mouse.click(5, 5),
    Escape: () => page.keyboard.press('Escape'),
  };
  const closed = {};
  for (const [name, act] of Object.entries(ways)) {
    await act();
    closed[name] = !(await dialog(page)).open;
    if (closed[name]) await page.click('#btn-check-update', FORCE);
    await page.waitForFunction(() => !document.getElementById('modal-update').classList.contains('hidden'));
  }
  return closed;
}

const settle = (page) => page.waitForTimeout(450);

// The look changes at once: with the clock standing still, eased colours would be caught
// half-way.
async function shootBothLooks(page, name) {
  const theme = await page.evaluate(() => {
    if (!document.getElementById('shots-no-easing')) {
      const style = document.createElement('style');
      style.id = 'shots-no-easing';
      style.textContent = '*, *::before, *::after { transition: none !important; }';
      document.head.appendChild(style);
    }
    return document.documentElement.getAttribute('data-theme');
  });
  for (const look of ['dark', 'light']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), look);
    await settle(page);
    const file = path.join(SHOTS, `${look}-update-${name}.png`);
    await page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 0);
  }
  await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
}

describe('update with a feed', () => {
  let app;
  let page;
  let updater;
  before(async () => {
    const backend = new h.FakeBackend();
    updater = updaterOf(backend);
    updater.offer = OFFER;
    app = await startToMain({ backend, updates: true });
    page = app.page;
    await statusLine(page);
  });
  after(() => app.close());

  it('checks once, silently, 5,000 ms after start-up, and shows the indicator', async () => {
    await page.clock.runFor(4000);
    assert.equal(checkCalls(app.backend), 0);
    assert.equal(await indicatorShown(page), false);
    await page.clock.runFor(1000);
    await page.waitForFunction(() => !document.getElementById('btn-check-update').classList.contains('hidden'));
    assert.equal(checkCalls(app.backend), 1);
    assert.deepEqual(await statusLine(page), { text: 'Version 1.18.0 available', cls: 'settings-status success' });
    assert.equal((await dialog(page)).open, false, 'a check never opens the dialog');
    await page.clock.runFor(60000);
    assert.equal(checkCalls(app.backend), 1, 'no periodic re-check');
    await page.hover('#btn-check-update', FORCE);
    await shootBothLooks(page, '1-indicator');
  });

  it('a later check from Settings says so, and keeps the indicator and the found release', async () => {
    updater.offer = null;
    await checkFromSettings(page);
    assert.deepEqual(await statusLine(page), { text: 'You are on the latest version', cls: 'settings-status' });
    updater.checkError = 'The update feed answered 500 Internal Server Error';
    await checkFromSettings(page);
    assert.deepEqual(await statusLine(page), { text: 'Failed to check for updates', cls: 'settings-status error' });
    assert.equal(await indicatorShown(page), true);
    updater.checkError = null;
    updater.offer = OFFER;
    // Settings closed again, so that the indicator behind it takes the next click.
    await page.click('#btn-close-settings', FORCE);
    await page.waitForFunction(() => document.getElementById('modal-settings').classList.contains('hidden'));
  });

  it('opens from the indicator in the Ready state, notes as text, and closes every way', async () => {
    await page.click('#btn-check-update', FORCE);
    await page.waitForFunction(() => document.getElementById('update-current-version').textContent !== '');
    assert.deepEqual(await dialog(page), {
      open: true, newVersion: '1.18.0', currentVersion: h.VERSION, notes: NOTES, notesMarkup: 0,
      progress: null, bar: '', later: true, main: { enabled: true, label: 'Update Now' },
    });
    await shootBothLooks(page, '2-ready');
    assert.deepEqual(await closingWays(page), { '×': true, Later: true, backdrop: true, Escape: true });
  });

  it('"Update Now" follows the reports; nothing closes it; a failure offers "Retry"', async () => {
    updater.plan({
      stepped: true,
      batches: [[started(4000)], [chunk(1000)], [chunk(1000), chunk(1000)]],
      error: "The update's signature does not verify",
    });
    await page.click('#btn-update-now', FORCE);
    assert.deepEqual((await dialog(page)).main, { enabled: false, label: 'Updating...' });
    updater.step();
    await waitForProgress(page, 'Starting download...');
    updater.step();
    await waitForProgress(page, 'Downloading... 25%');
    assert.equal((await dialog(page)).bar, '25%');
    assert.deepEqual(await closingWays(page), { '×': false, Later: false, backdrop: false, Escape: false });
    updater.step();
    await waitForProgress(page, 'Downloading... 75%');
    await shootBothLooks(page, '3-downloading');
    updater.step();
    await waitForProgress(page, "Update failed: The update's signature does not verify");
    const failed = await dialog(page);
    assert.deepEqual([failed.later, failed.main, failed.bar], [true, { enabled: true, label: 'Retry' }, '75%']);
    await shootBothLooks(page, '4-failed');
  });

  it('"Retry" counts from 0 again; the install ends in a relaunch 1,000 ms later, or its failure', async () => {
    updater.plan({
      stepped: true,
      batches: [[started(null)], [chunk(3000)], [chunk(3000), FINISHED]],
      error: null,
    });
    updater.relaunchError = 'Could not start /opt/coffernook/coffernook: Permission denied';
    await page.click('#btn-update-now', FORCE);
    updater.step();
    await waitForProgress(page, 'Starting download...');
    assert.equal((await dialog(page)).bar, '75%', 'the last attempt\'s bar until a report moves it');
    updater.step();
    updater.step();
    await waitForProgress(page, 'Installing...');
    assert.equal((await dialog(page)).bar, '100%', 'no length: the bar jumps at the finish');
    updater.step();
    await waitForProgress(page, 'Update installed. Restarting...');
    await shootBothLooks(page, '5-installed');
    await page.clock.runFor(900);
    assert.equal(updater.relaunches, 0);
    await page.clock.runFor(100);
    await waitForProgress(page, 'Please restart the app manually.');
    assert.equal(updater.relaunches, 1);
    const stuck = await dialog(page);
    assert.deepEqual([stuck.later, stuck.main], [false, { enabled: false, label: 'Updating...' }]);
    assert.deepEqual(await closingWays(page), { '×': false, Later: false, backdrop: false, Escape: false });
    await shootBothLooks(page, '6-restart-manually');
    assert.deepEqual(app.errors, []);
  });
});

describe('update without a feed', () => {
  it('says from the start that the build does not update itself, never checks and offers no check', async () => {
    const app = await startToMain({ updates: false });
    try {
      const { page } = app;
      const noFeed = { text: 'This build does not update itself; install newer versions the way you installed this one.', cls: 'settings-status' };
      assert.deepEqual(await statusLine(page), noFeed);
      assert.equal(await page.evaluate(() => document.getElementById('btn-check-for-updates').disabled), true);
      await page.clock.runFor(6000);
      await checkFromSettings(page);
      assert.equal(await indicatorShown(page), false);
      assert.deepEqual(await statusLine(page), noFeed);
      assert.equal(app.backend.calls.filter((c) => c.name.startsWith('updater.')).length, 0);
      await shootBothLooks(page, '7-no-feed');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
});
