// The application update when the run ends in the middle of the download: the window closed,
// or the session ending (SIGTERM). A loopback HTTPS feed (test CA) serves the release of the
// 1.18.0 build and holds the package half-way until the run has ended. The executable's folder
// is left as it was: the executable, the data folder and the inbox, nothing else. Runs when
// COFFERNOOK_NEXT_BIN names that 1.18.0 build.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { startApp } = require('../harness');
const { makeSigningSetup, makeRelease, feedEnvironment } = require('../update-release');

const NEXT_BINARY = process.env.COFFERNOOK_NEXT_BIN;
const skip = NEXT_BINARY ? false : 'COFFERNOOK_NEXT_BIN is not set';

let work;
let feed;
let setup;
let host;
const served = { halfway: null, gate: null };

// The feed: the manifest, and the package's first half, the rest only once the gate opens.
function startFeed(tls, releaseDir) {
  const server = https.createServer({ key: tls.key, cert: tls.cert }, async (req, res) => {
    if (req.url === '/updates/latest.json') return res.end(fs.readFileSync(path.join(releaseDir, 'latest.json')));
    const match = /^\/packages\/([A-Za-z0-9._-]+)$/.exec(req.url);
    if (!match || !fs.existsSync(path.join(releaseDir, match[1]))) return res.writeHead(404).end();
    const body = fs.readFileSync(path.join(releaseDir, match[1]));
    res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
    const half = Math.floor(body.length / 2);
    res.write(body.subarray(0, half));
    served.halfway?.();
    await served.gate;
    res.end(body.subarray(half));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'coffernook-update-ended-'));
  setup = makeSigningSetup(work);
  const releaseDir = path.join(work, 'release');
  feed = await startFeed(setup.tls, releaseDir);
  host = `127.0.0.1:${feed.address().port}`;
  makeRelease({ setup, host, executable: NEXT_BINARY, version: '1.18.0', notes: 'Faster sync', out: releaseDir });
});

after(() => {
  feed?.closeAllConnections?.();
  feed?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Starts the install in the page without waiting for it, and answers once the feed has sent
// half of the package.
async function startInstallAndWaitHalfway(app) {
  let open;
  served.gate = new Promise((r) => { open = r; });
  const halfway = new Promise((r) => { served.halfway = r; });
  const started = await app.asyncScript(function (done) {
    window.nookHost.update.check().then((r) => {
      r.downloadAndInstall(() => {}).catch(() => {});
      done(r && r.version);
    }, (e) => done(`check failed: ${e}`));
  });
  assert.equal(started, '1.18.0');
  await Promise.race([halfway, new Promise((_, no) => setTimeout(() => no(new Error('the feed sent no package')), 60000))]);
  // The first half has reached the application's folder.
  await app.waitFor(() => fs.readdirSync(app.appDir).length > 3, 'the download to begin', 30000);
  return open;
}

for (const [way, end] of [
  ['the window is closed', (app) => app.quit()],
  ['the session ends (SIGTERM)', async (app) => {
    const [pid] = app.processes().filter((p) => fs.readlinkSync(`/proc/${p}/exe`) === app.exe);
    process.kill(pid, 'SIGTERM');
    await app.waitFor(() => app.processes().length === 0, 'the application to end', 20000);
    await app.quit();
  }],
]) {
  test(`${way} during the download: nothing of the download is left beside the executable`, { skip }, async () => {
    const app = await startApp({
      env: feedEnvironment({ setup, host, relaunchRecord: path.join(work, 'relaunches.jsonl') }),
    });
    let ended = false;
    try {
      const open = await startInstallAndWaitHalfway(app);
      await end(app);
      ended = true;
      open();
      assert.deepEqual(fs.readdirSync(app.appDir).sort(), ['coffernook', 'data', 'inbox']);
    } finally {
      served.gate = null;
      if (ended) fs.rmSync(app.dir, { recursive: true, force: true });
      else await app.close();
    }
  });
}

// A run killed outright (no end of its own) during the download: the next start removes it.
test('the next start after a run killed during the download leaves nothing of it beside the executable', { skip }, async () => {
  const env = feedEnvironment({ setup, host, relaunchRecord: path.join(work, 'relaunches.jsonl') });
  const first = await startApp({ env });
  const folder = first.folder;
  let again = null;
  try {
    const open = await startInstallAndWaitHalfway(first);
    const [pid] = first.processes().filter((p) => fs.readlinkSync(`/proc/${p}/exe`) === first.exe);
    process.kill(pid, 'SIGKILL');
    await first.waitFor(() => first.processes().length === 0, 'the application to end', 20000);
    await first.quit();
    assert.ok(fs.readdirSync(folder.appDir).some((n) => n.startsWith('.coffernook.update-')), 'the killed run left its download');
    open();
    served.gate = null;
    again = await startApp({ folder });
    assert.deepEqual(fs.readdirSync(folder.appDir).sort(), ['coffernook', 'data', 'inbox']);
  } finally {
    served.gate = null;
    if (again) await again.close();
    else fs.rmSync(folder.dir, { recursive: true, force: true });
  }
});
