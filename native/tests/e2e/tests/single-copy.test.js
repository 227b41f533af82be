// One running copy per data folder: a second start of the same folder writes nothing and
// brings the running window to the front (or, when it cannot reach it, stops with status 101
// once it has waited for the folder up to its bound), a start right after a close opens once
// the closing copy's last save is done, copies of other folders run side by side, a killed
// copy leaves no lock behind, and a relaunch's new instance takes the folder while the old one
// quits; no copy keeps a core file.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, ended, sleep, xdotool, searchWindows } = require('../harness');

// How long a start waits for a copy that holds the folder without answering (kLockWait).
const LOCK_WAIT_MS = 15000;

// Every file and folder under `dir`: its modification time and a digest of its bytes.
function snapshot(dir) {
  const out = {};
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      const st = fs.lstatSync(p);
      const rel = path.relative(dir, p);
      if (entry.isDirectory()) {
        out[rel] = { mtime: st.mtimeMs };
        walk(p);
      } else {
        out[rel] = { mtime: st.mtimeMs, sha: crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex') };
      }
    }
  };
  walk(dir);
  return out;
}

// Whether some process holds the data folder's lock (flock(1) opens the lock file anew).
function lockHeld(appDir) {
  try {
    execFileSync('flock', ['-n', path.join(appDir, 'data', '.lock'), 'true']);
    return false;
  } catch {
    return true;
  }
}

async function titles(app) {
  const listed = await app.invoke('list_documents', {});
  assert.equal(listed.ok, true, JSON.stringify(listed));
  return listed.value.map((d) => d.title).sort();
}

test('a second start of the same folder writes nothing, and the first keeps every change', async () => {
  const app = await startApp();
  try {
    assert.deepEqual(await app.invoke('setup_pin', { pin: '13579' }), { ok: true, value: null });
    assert.equal((await app.invoke('create_text_note', { title: 'one', content: 'kept', tags: [] })).ok, true);
    const before = snapshot(app.appDir);
    // Let a write of the second start, should there be one, show in the modification times.
    await sleep(50);

    // The same session: the running window comes to the front, and the start ends at once.
    const window = app.xWindow();
    xdotool('windowminimize', '--sync', window);
    const same = spawnSync(app.exe, [], { env: app.env, encoding: 'utf8', timeout: 20000 });
    assert.equal(same.status, 0, same.stderr);
    assert.doesNotMatch(same.stderr, /Another CofferNook/);
    await app.waitFor(() => xdotool('getactivewindow') === window, 'the running window in front');

    // Another session (its own runtime folder) cannot reach the running copy: it waits for the
    // folder as for a copy that is quitting, and says that it is in use once its bound passed.
    const elsewhere = path.join(app.dir, 'other-runtime');
    fs.mkdirSync(elsewhere, { mode: 0o700 });
    const startedAt = Date.now();
    const other = spawnSync(app.exe, [], {
      env: { ...app.env, XDG_RUNTIME_DIR: elsewhere }, encoding: 'utf8', timeout: LOCK_WAIT_MS + 40000,
    });
    assert.ok(Date.now() - startedAt >= LOCK_WAIT_MS, `said "in use" after ${Date.now() - startedAt} ms`);
    assert.equal(other.status, 101, other.stderr);
    assert.match(other.stderr, new RegExp(`^Another CofferNook is using the data folder ${
      path.join(app.appDir, 'data').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}; this copy stops without touching it$`, 'm'));
    fs.rmSync(elsewhere, { recursive: true });
    assert.deepEqual(snapshot(app.appDir), before);

    assert.equal((await app.invoke('create_text_note', { title: 'two', content: 'kept too', tags: [] })).ok, true);
    assert.equal((await app.invoke('lock_vault', {})).ok, true);
    assert.deepEqual(await app.invoke('verify_pin', { pin: '13579' }), { ok: true, value: true });
    assert.deepEqual(await titles(app), ['one', 'two']);
  } finally {
    await app.close();
  }
});

// The person closes the window and clicks the icon again while the closing copy still writes
// a large change that an earlier save could not (a note of 40 MB, renamed while vault.enc was in
// the way). The closing copy closes its socket at once; the new start finds none, waits for the
// lock and opens its window once the last save is done, with the change on disk.
test('a start right after a close with a large last save opens once that save is done', async () => {
  const app = await startApp();
  let second = null;
  try {
    assert.deepEqual(await app.invoke('setup_pin', { pin: '13579' }), { ok: true, value: null });
    const note = await app.asyncScript(function (done) {
      window.nookHost.invoke('create_text_note', { title: 'large', content: 'x'.repeat(40e6), tags: [] })
          .then((d) => done(d.id), (e) => done({ error: String(e) }));
    });
    assert.equal(typeof note, 'string', JSON.stringify(note));
    const vault = path.join(app.appDir, 'data', 'vault', 'vault.enc');
    fs.rmSync(vault);
    fs.mkdirSync(vault);
    fs.writeFileSync(path.join(vault, 'in the way'), '');
    assert.equal((await app.invoke('update_document_title', { id: note, title: 'renamed' })).ok, false);
    fs.rmSync(vault, { recursive: true });

    const runtime = app.env.XDG_RUNTIME_DIR;
    const sockets = () => fs.readdirSync(runtime).filter((n) => n.endsWith('.sock'));
    assert.equal(sockets().length, 1, 'the running copy listens');
    const first = app.pid();
    execFileSync('wmctrl', ['-i', '-c', app.xWindow()]);
    // Looked for every millisecond: on a fast disk the last save takes only a few tens of them.
    await app.waitFor(() => sockets().length === 0, 'the closing copy to close its socket', 10000, 1);
    assert.equal(ended(first), false, 'the closing copy still runs its last save');

    let stderr = '';
    second = spawn(app.exe, [], { env: app.env, stdio: ['ignore', 'ignore', 'pipe'] });
    second.stderr.on('data', (d) => { stderr += d; });
    const window = await app.waitFor(() => {
      assert.equal(second.exitCode, null, `the second start ended: ${stderr}`);
      return searchWindows('CofferNook', { onlyVisible: true })
          .find((id) => Number(xdotool('getwindowpid', id)) === second.pid);
    }, 'the second start\'s window', 60000);
    assert.ok(ended(first), 'the second window opened before the closing copy was done');
    assert.doesNotMatch(stderr, /Another CofferNook|could not be saved/);
    execFileSync('wmctrl', ['-i', '-c', window]);
    await app.waitFor(() => second.exitCode !== null, 'the second copy to end');
    assert.equal(second.exitCode, 0, stderr);
    // Neither copy left its web process extension's folder behind.
    assert.deepEqual(fs.readdirSync(runtime).filter((n) => n.startsWith('coffernook-web-')), []);
    second = null;
  } finally {
    if (second) second.kill('SIGKILL');
    await app.quit();
  }
  const again = await startApp({ folder: app.folder });
  try {
    assert.deepEqual(await again.invoke('verify_pin', { pin: '13579' }), { ok: true, value: true });
    assert.deepEqual(await titles(again), ['renamed']);
  } finally {
    await again.close();
  }
});

test('copies of two data folders run side by side', async () => {
  const first = await startApp();
  try {
    const second = await startApp();
    try {
      for (const [app, pin] of [[first, '11111'], [second, '22222']]) {
        assert.deepEqual(await app.invoke('setup_pin', { pin }), { ok: true, value: null });
        assert.equal((await app.invoke('create_text_note', { title: pin, content: 'x', tags: [] })).ok, true);
      }
      assert.deepEqual(await titles(first), ['11111']);
      assert.deepEqual(await titles(second), ['22222']);
    } finally {
      await second.close();
    }
  } finally {
    await first.close();
  }
});

test('a copy killed outright leaves the folder free for the next start', async () => {
  const app = await startApp();
  let again = null;
  try {
    assert.deepEqual(await app.invoke('setup_pin', { pin: '97531' }), { ok: true, value: null });
    assert.equal((await app.invoke('create_text_note', { title: 'saved', content: 'x', tags: [] })).ok, true);
    const pid = app.pid();
    assert.ok(lockHeld(app.appDir));
    process.kill(pid, 'SIGKILL');
    await app.waitFor(() => ended(pid), 'the killed copy to end');
    await app.quit();
    assert.equal(lockHeld(app.appDir), false);
    again = await startApp({ folder: app.folder });
    assert.deepEqual(await again.invoke('verify_pin', { pin: '97531' }), { ok: true, value: true });
    assert.deepEqual(await titles(again), ['saved']);
  } finally {
    if (again) await again.close();
    else await app.close();
  }
});

test('a relaunch starts a new instance that takes the folder while the old one quits', async () => {
  const app = await startApp();
  let next = [];
  try {
    assert.deepEqual(await app.invoke('setup_pin', { pin: '24680' }), { ok: true, value: null });
    const old = app.pid();
    // The old instance may end before its answer reaches the driver.
    const relaunched = await app.asyncScript(function (done) {
      window.nookHost.process.relaunch().then(() => done('ok'), (e) => done(String(e)));
    }).catch(() => 'the window closed first');
    assert.ok(['ok', 'the window closed first'].includes(relaunched), relaunched);
    await app.waitFor(() => ended(old), 'the old instance to end');
    // The new instance (started with the same arguments, so it waits for a driver) holds the
    // folder: it took the lock instead of calling the old window to the front.
    await app.waitFor(() => {
      next = app.processes().filter((pid) => pid !== old);
      return next.length > 0 && lockHeld(app.appDir);
    }, 'the new instance holding the folder');
  } finally {
    for (const pid of app.processes()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    await app.close();
  }
});

test('the application and the web view processes it starts keep no core file', async () => {
  const app = await startApp();
  try {
    const processes = app.processes();
    assert.ok(processes.length >= 2, `the application and its web view: ${processes}`);
    for (const pid of processes) {
      const limits = fs.readFileSync(`/proc/${pid}/limits`, 'utf8');
      assert.match(limits, /^Max core file size\s+0\s+0\s+bytes\s*$/m, `process ${pid}`);
    }
  } finally {
    await app.close();
  }
});
