// The application update on the application's own page in the real window, as a person meets
// it. A loopback HTTPS feed (test CA) serves a release that scripts/release made of the same
// program built as 1.18.0, signed with a throw-away minisign key. The silent check after
// start-up shows the indicator; checks from Settings say "You are on the latest version" and
// "Failed to check for updates"; a tampered package ends in "Update failed: …" with the
// executable unchanged, then "Retry" installs the real one with its progress texts: the
// executable in the test's folder is replaced, the old one kept as `.previous`, the data
// folder untouched, and the relaunch (recorded by the test hook) starts the same path with the
// same arguments. The installed file then starts as the new version. Pictures of the indicator
// and of the dialog's states in both looks go to E2E_SHOTS_DIR or a new temporary folder.
// Runs when COFFERNOOK_PAGE_BIN and COFFERNOOK_NEXT_BIN name the two builds.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { Key } = require('selenium-webdriver');
const { startPage, Shots, PAGE_BINARY, NEXT_BINARY } = require('../harness');
const { makeSigningSetup, makeRelease, feedEnvironment, listing } = require('../update-release');
// The same readers as the page tests' (they run inside the page).
const { readUpdateDialog, readUpdateStatus } = require('../../../../tests/page/update-dialog');

const skip = PAGE_BINARY && NEXT_BINARY ? false : 'COFFERNOOK_PAGE_BIN and COFFERNOOK_NEXT_BIN are not both set';
const PIN = '13579';
const NOTES = 'Faster sync\n<b>not markup</b>';
const PACKAGE = 'coffernook-1.18.0-linux-x86_64.gz';

// What the feed serves: the manifest by `manifest` ('release', 'current' or 'fail'); the
// package with one byte flipped while `tamper`; with `hold` set, the package's first half,
// then the rest once hold.release() is called.
const feedState = { manifest: 'release', tamper: false, hold: null, requests: [] };

function startFeed(tls, releaseDir) {
  const server = https.createServer({ key: tls.key, cert: tls.cert }, async (req, res) => {
    feedState.requests.push(req.url);
    if (req.url === '/updates/latest.json') {
      if (feedState.manifest === 'fail') return res.writeHead(500).end('broken');
      if (feedState.manifest === 'current') return res.end(JSON.stringify({ version: '1.17.11' }));
      return res.end(fs.readFileSync(path.join(releaseDir, 'latest.json')));
    }
    if (req.url !== `/packages/${PACKAGE}`) return res.writeHead(404).end();
    let body = fs.readFileSync(path.join(releaseDir, PACKAGE));
    if (feedState.tamper) {
      body = Buffer.from(body);
      body[Math.floor(body.length / 3)] ^= 0x01;
    }
    res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
    const hold = feedState.hold;
    if (hold) {
      const half = Math.floor(body.length / 2);
      res.write(body.subarray(0, half));
      hold.reached();
      await hold.gate;
      body = body.subarray(half);
    }
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A pause in the middle of the next package download.
function holdPackage() {
  let release;
  let reached;
  const hold = {
    gate: new Promise((r) => { release = r; }),
    halfway: new Promise((r) => { reached = r; }),
  };
  hold.reached = reached;
  hold.release = () => {
    feedState.hold = null;
    release();
  };
  feedState.hold = hold;
  return hold;
}

let work;
let feed;
let app;
let shots;

before(async () => {
  if (skip) return;
  shots = new Shots('update');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'coffernook-page-update-'));
  const setup = makeSigningSetup(work);
  const releaseDir = path.join(work, 'release');
  feed = await startFeed(setup.tls, releaseDir);
  const host = `127.0.0.1:${feed.address().port}`;
  makeRelease({ setup, host, executable: NEXT_BINARY, version: '1.18.0', notes: NOTES, out: releaseDir });
  app = await startPage({
    env: feedEnvironment({ setup, host, relaunchRecord: path.join(work, 'relaunches.jsonl') }),
  });
});

after(async () => {
  await app?.close();
  feed?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
  shots?.report('the update in the real window');
});

const type = (text) => app.type(text);
const click = (id) => app.driver.findElement({ id }).click();
const waitForScreen = (id) => app.waitForScreen(id);

const indicatorShown = () => app.script(() => !document.getElementById('btn-check-update').classList.contains('hidden'));

const statusLine = () => app.script(readUpdateStatus);

// A check as the Settings button starts it: that button when the page has it, else the call it
// makes. Answers the status line once the check has ended.
async function checkFromSettings() {
  const viaButton = await app.script(() => !!document.getElementById('btn-check-for-updates'));
  if (viaButton) {
    if (await app.script(() => document.getElementById('modal-settings').classList.contains('hidden'))) {
      await click('btn-menu');
      await click('menu-settings');
    }
    await click('btn-check-for-updates');
  } else {
    await app.asyncScript(function (done) {
      import('/update/index.js').then((m) => m.checkForAppUpdates({ announce: true })).then(() => done(), done);
    });
  }
  await app.waitFor(async () => (await statusLine()).text !== 'Checking...', 'the check to end', 30000);
  const line = await statusLine();
  if (viaButton) {
    // Escape saves Settings as its × does; the dialog goes once the save has answered.
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await app.waitShown('modal-settings', false);
  }
  return line;
}

const dialog = () => app.script(readUpdateDialog);

// Every progress text the dialog shows from now on, in order, kept by the page itself.
const recordProgressTexts = () => app.script(() => {
  // Several texts set in one task reach one callback, each as the node it added.
  window.__progressObserver?.disconnect();
  const texts = [];
  window.__progressTexts = texts;
  window.__progressObserver = new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) texts.push(n.textContent);
  });
  window.__progressObserver.observe(document.getElementById('update-progress-text'), { childList: true });
});
const progressTexts = () => app.script(() => window.__progressTexts);

const waitForProgress = (pattern, what, timeoutMs = 60000) => app.waitFor(async () => {
  const text = (await dialog()).progress;
  return text !== null && pattern.test(text) ? text : null;
}, what, timeoutMs);

// ×, Escape and the backdrop, each tried once: which of them closed the dialog (it is opened
// again from the indicator after each).
async function closingWays() {
  const ways = {
    '×': ['click', () => click('btn-close-update')],
    Escape: ['keydown', () => type(Key.ESCAPE)],
    backdrop: ['click', () => app.driver.actions().move({ x: 5, y: 5, origin: 'viewport' }).click().perform()],
  };
  const closed = {};
  for (const [name, [event, act]] of Object.entries(ways)) {
    await app.handled(event, act);
    closed[name] = !(await dialog()).open;
    if (closed[name]) {
      await click('btn-check-update');
      await app.waitFor(async () => (await dialog()).open, 'the dialog again');
    }
  }
  return closed;
}

const shotBothLooks = (name) => shots.bothLooks(app, name);

describe('the update on the page in the real window', { skip }, () => {
  it('the silent check after start-up shows the indicator on the main screen', async () => {
    await waitForScreen('screen-setup');
    await statusLine();  // before the silent check, 5 s after start-up
    await app.setUpPin(PIN);
    await waitForScreen('screen-main');
    await app.waitFor(indicatorShown, 'the update indicator', 30000);
    assert.equal(feedState.requests.filter((r) => r === '/updates/latest.json').length, 1);
    assert.deepEqual(await statusLine(), { text: 'Version 1.18.0 available', cls: 'settings-status success' });
    assert.equal((await dialog()).open, false, 'a check never opens the dialog');
    await shotBothLooks('1-indicator');
  });

  it('checks from Settings say "You are on the latest version" and "Failed to check for updates"', async () => {
    feedState.manifest = 'current';
    assert.deepEqual(await checkFromSettings(), { text: 'You are on the latest version', cls: 'settings-status' });
    feedState.manifest = 'fail';
    assert.deepEqual(await checkFromSettings(), { text: 'Failed to check for updates', cls: 'settings-status error' });
    assert.equal(await indicatorShown(), true, 'the indicator stays');
    feedState.manifest = 'release';
  });

  it('the dialog shows both versions and the notes as text', async () => {
    await click('btn-check-update');
    await app.waitFor(async () => (await dialog()).currentVersion !== '', 'the current version');
    assert.deepEqual(await dialog(), {
      open: true, newVersion: '1.18.0', currentVersion: '1.17.11', notes: NOTES, notesMarkup: 0,
      progress: null, bar: '', later: true, main: { enabled: true, label: 'Update Now' },
    });
    await shotBothLooks('2-ready');
  });

  it('a tampered package ends in "Update failed: …" with the executable unchanged, then "Retry"', async () => {
    const original = fs.readFileSync(app.exe);
    feedState.tamper = true;
    const hold = holdPackage();
    await recordProgressTexts();
    await click('btn-update-now');
    await hold.halfway;
    // The feed has sent half of the package and waits.
    const halfway = await app.waitFor(async () => {
      const m = /^Downloading\.\.\. (\d+)%$/.exec((await dialog()).progress);
      return m && Number(m[1]) >= 45 ? m[0] : null;
    }, 'a percentage half-way', 60000);
    assert.deepEqual((await dialog()).main, { enabled: false, label: 'Updating...' });
    assert.deepEqual(await closingWays(), { '×': false, Escape: false, backdrop: false });
    await shotBothLooks('3-downloading');
    hold.release();
    await waitForProgress(/^Update failed: /, 'the failure');
    const failed = await dialog();
    assert.equal(failed.progress, "Update failed: The update's signature does not verify");
    assert.deepEqual([failed.later, failed.main], [true, { enabled: true, label: 'Retry' }]);
    const texts = await progressTexts();
    assert.equal(texts[0], 'Starting download...');
    assert.ok(texts.includes(halfway) && texts.includes('Downloading... 100%'), texts.join(' | '));
    assert.equal(texts.at(-2), 'Installing...');
    assert.ok(fs.readFileSync(app.exe).equals(original), 'the executable is unchanged');
    assert.deepEqual(fs.readdirSync(app.appDir).sort(), ['coffernook', 'data', 'inbox']);
    await shotBothLooks('4-failed');
  });

  it('"Retry" installs the release, keeps the old file and the data, and relaunches the same way', async () => {
    feedState.tamper = false;
    const original = fs.readFileSync(app.exe);
    const originalInode = fs.statSync(app.exe).ino;
    const dataDir = path.join(app.appDir, 'data');
    const dataBefore = listing(dataDir);
    await recordProgressTexts();
    await click('btn-update-now');
    // The relaunch comes 1,000 ms after the install; the data folder is read at once.
    await app.waitFor(() => fs.statSync(app.exe).ino !== originalInode, 'the new executable', 60000);
    const dataAfter = listing(dataDir);
    const texts = await app.waitFor(async () => {
      const t = await progressTexts();
      return t.at(-1) === 'Update installed. Restarting...' ? t : null;
    }, 'the installed state');
    assert.deepEqual((await dialog()).main, { enabled: false, label: 'Updating...' });
    // The relaunch ends this window a second after the text; the picture is taken if it can be.
    await shotBothLooks('5-installed').catch(() => {});

    assert.equal(texts[0], 'Starting download...');
    const percents = texts.filter((t) => t.startsWith('Downloading... ')).map((t) => Number(t.slice(15, -1)));
    assert.ok(percents.length > 0 && percents.at(-1) === 100, texts.join(' | '));
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'the percentage only grows');
    assert.deepEqual(texts.slice(-2), ['Installing...', 'Update installed. Restarting...']);
    const packageFile = path.join(work, 'release', PACKAGE);
    assert.ok(fs.readFileSync(app.exe).equals(zlib.gunzipSync(fs.readFileSync(packageFile))));
    assert.equal(fs.statSync(app.exe).mode & 0o777, 0o755);
    assert.ok(fs.readFileSync(`${app.exe}.previous`).equals(original));
    assert.deepEqual(fs.readdirSync(app.appDir).sort(), ['coffernook', 'coffernook.previous', 'data', 'inbox']);
    assert.deepEqual(dataAfter, dataBefore, 'the install leaves the data folder alone');

    const record = path.join(work, 'relaunches.jsonl');
    await app.waitFor(() => fs.existsSync(record), 'the recorded relaunch', 15000);
    const [started] = fs.readFileSync(record, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(started.executable, app.exe);
    assert.deepEqual(started.args.slice(1), ['--automation']);
    await app.waitFor(() => app.processes().length === 0, 'the old instance to end', 15000);
  });

  it('the installed file starts as the new version on the same data', async () => {
    const folder = app.folder;
    await app.quit();
    app = await startPage({ folder });
    await waitForScreen('screen-unlock');
    const versions = await app.script(() =>
      [...document.querySelectorAll('#screen-unlock .app-version')].map((e) => e.textContent));
    assert.deepEqual([...new Set(versions)], ['Version 1.18.0']);
  });
});
