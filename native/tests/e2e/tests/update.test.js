// The application update through the host bridge in the real window: a loopback HTTPS feed
// (test CA) serves a release that scripts/release made of the same program built as 1.18.0,
// signed with a throw-away minisign key. A failing feed, no newer version and a tampered
// package come first; then the install replaces the executable in the test's folder, keeps
// the old one as `.previous`, leaves the data folder alone, and the relaunch (recorded by the
// test hook) starts the same path with the same arguments; the installed file then starts
// as the new version. Runs when COFFERNOOK_NEXT_BIN names that 1.18.0 build.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { startApp, APP_BINARY } = require('../harness');
const { makeSigningSetup, makeRelease, feedEnvironment, listing } = require('../update-release');

const NEXT_BINARY = process.env.COFFERNOOK_NEXT_BIN;
const skip = NEXT_BINARY ? false : 'COFFERNOOK_NEXT_BIN is not set';

let work;
let feed;
let app;
const served = { mode: 'fail', requests: [] };

// The feed: the manifest in the current mode, and the packages of the release folder.
function startFeed(tls, releaseDir) {
  const manifest = () => JSON.parse(fs.readFileSync(path.join(releaseDir, 'latest.json'), 'utf8'));
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    served.requests.push(req.url);
    if (req.url === '/updates/latest.json') {
      if (served.mode === 'fail') return res.writeHead(500).end('broken');
      if (served.mode === 'current') return res.end(JSON.stringify({ version: '1.17.11' }));
      const m = manifest();
      if (served.mode === 'tampered') {
        m.platforms['linux-x86_64'].url = m.platforms['linux-x86_64'].url.replace(/[^/]+$/, 'tampered.gz');
      }
      return res.end(JSON.stringify(m));
    }
    const match = /^\/packages\/([A-Za-z0-9._-]+)$/.exec(req.url);
    if (!match) return res.writeHead(404).end();
    let name = match[1];
    let body;
    if (name === 'tampered.gz') {
      name = fs.readdirSync(releaseDir).find((f) => f.endsWith('.gz'));
      body = Buffer.from(fs.readFileSync(path.join(releaseDir, name)));
      body[Math.floor(body.length / 2)] ^= 0x01;
    } else {
      const file = path.join(releaseDir, name);
      if (!fs.existsSync(file)) return res.writeHead(404).end();
      body = fs.readFileSync(file);
    }
    res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'coffernook-update-'));
  const setup = makeSigningSetup(work);
  const releaseDir = path.join(work, 'release');
  feed = await startFeed(setup.tls, releaseDir);
  const host = `127.0.0.1:${feed.address().port}`;
  makeRelease({ setup, host, executable: NEXT_BINARY, version: '1.18.0',
    notes: 'Faster sync\n<b>not markup</b>', out: releaseDir });
  app = await startApp({
    env: feedEnvironment({ setup, host, relaunchRecord: path.join(work, 'relaunches.jsonl') }),
  });
});

after(async () => {
  await app?.close();
  feed?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const check = () => app.asyncScript(function (done) {
  window.nookHost.update.check().then(
      (r) => done({ ok: true, record: r && { version: r.version, currentVersion: r.currentVersion,
        notes: r.notes, frozen: Object.isFrozen(r) } }),
      (e) => done({ ok: false, error: e }));
});

// Runs the install of the record the check found, keeping every report.
const install = () => app.asyncScript(function (done) {
  const events = [];
  window.nookHost.update.check()
      .then((r) => r.downloadAndInstall((e) => events.push(e)))
      .then(() => done({ ok: true, events }), (e) => done({ ok: false, error: e, events }));
});

function expectReports(events, size) {
  assert.deepEqual(events[0], { event: 'Started', data: { contentLength: size } });
  assert.deepEqual(events.at(-1), { event: 'Finished' });
  const chunks = events.slice(1, -1);
  assert.ok(chunks.every((e) => e.event === 'Progress' && e.data.chunkLength > 0));
  assert.equal(chunks.reduce((n, e) => n + e.data.chunkLength, 0), size);
}

test('update checks: a failing feed, then nothing newer', { skip }, async () => {
  served.mode = 'fail';
  assert.deepEqual(await check(), { ok: false, error: 'The update feed answered 500 Internal Server Error' });
  served.mode = 'current';
  assert.deepEqual(await check(), { ok: true, record: null });
});

test('a tampered package is refused and the executable stays', { skip }, async () => {
  const before = fs.readFileSync(app.exe);
  served.mode = 'tampered';
  const result = await install();
  assert.equal(result.ok, false);
  assert.equal(result.error, "The update's signature does not verify");
  const size = fs.statSync(path.join(work, 'release', 'coffernook-1.18.0-linux-x86_64.gz')).size;
  expectReports(result.events, size);
  assert.ok(fs.readFileSync(app.exe).equals(before));
  assert.deepEqual(fs.readdirSync(app.appDir).sort(), ['coffernook', 'data', 'inbox']);
});

test('the release installs, keeps the old file and relaunches the same way', { skip }, async () => {
  served.mode = 'release';
  const original = fs.readFileSync(app.exe);
  const dataBefore = listing(path.join(app.appDir, 'data'));
  const found = await check();
  assert.deepEqual(found, { ok: true, record: { version: '1.18.0', currentVersion: '1.17.11',
    notes: 'Faster sync\n<b>not markup</b>', frozen: true } });

  const result = await install();
  assert.equal(result.ok, true, result.error);
  const packageFile = path.join(work, 'release', 'coffernook-1.18.0-linux-x86_64.gz');
  expectReports(result.events, fs.statSync(packageFile).size);
  assert.ok(fs.readFileSync(app.exe).equals(zlib.gunzipSync(fs.readFileSync(packageFile))));
  assert.equal(fs.statSync(app.exe).mode & 0o777, 0o755);
  assert.ok(fs.readFileSync(`${app.exe}.previous`).equals(original));
  assert.deepEqual(fs.readdirSync(app.appDir).sort(), ['coffernook', 'coffernook.previous', 'data', 'inbox']);
  assert.deepEqual(listing(path.join(app.appDir, 'data')), dataBefore);

  const record = path.join(work, 'relaunches.jsonl');
  const relaunched = await app.asyncScript(function (done) {
    window.nookHost.process.relaunch().then(() => done('ok'), (e) => done(String(e)));
  }).catch(() => 'the window closed first');
  assert.ok(['ok', 'the window closed first'].includes(relaunched), relaunched);
  await app.waitFor(() => fs.existsSync(record), 'the recorded relaunch');
  const [started] = fs.readFileSync(record, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(started.executable, app.exe);
  assert.deepEqual(started.args.slice(1), ['--automation']);
  // The instance ends by itself after the relaunch.
  await app.waitFor(() => app.processes().length === 0, 'the old instance to end', 15000);
});

test('the installed file starts as the new version', { skip }, async () => {
  const folder = app.folder;
  await app.quit();
  app = await startApp({ folder, waitForPage: false });
  const version = await app.waitFor(async () => {
    try {
      return await app.script(() => window.nookHost.version());
    } catch {
      return null;
    }
  }, 'the new version', 30000);
  assert.equal(version, '1.18.0');
});

test('the bridge of a build without a feed offers no update check', { skip: APP_BINARY ? false : 'no binary' }, async () => {
  const plain = await startApp();
  try {
    assert.deepEqual(await plain.script(() => [typeof window.nookHost.update, typeof window.nookHost.update.check]),
        ['object', 'undefined']);
  } finally {
    await plain.close();
  }
});
