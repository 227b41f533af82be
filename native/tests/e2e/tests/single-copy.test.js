// One running copy per data folder: a second start of the same folder writes nothing and
// brings the running window to the front (or stops with status 101 when it cannot reach it),
// copies of other folders run side by side, a killed copy leaves no lock behind, and a
// relaunch's new instance takes the folder while the old one quits; no copy keeps a core file.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, ended, sleep, xdotool } = require('../harness');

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

    // Another session (its own runtime folder) cannot reach the running copy.
    const elsewhere = path.join(app.dir, 'other-runtime');
    fs.mkdirSync(elsewhere, { mode: 0o700 });
    const other = spawnSync(app.exe, [], {
      env: { ...app.env, XDG_RUNTIME_DIR: elsewhere }, encoding: 'utf8', timeout: 20000,
    });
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
