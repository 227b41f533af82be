// Start-up failures: the exact line on standard error and exit status 101.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { prepareFolder, requireBinary, APP_BINARY } = require('../harness');

function runOnce(prepare, envChanges = {}) {
  const folder = prepareFolder(requireBinary(APP_BINARY, 'COFFERNOOK_BIN'));
  try {
    prepare?.(folder);
    const res = spawnSync(folder.exe, [], {
      env: { ...folder.env, ...envChanges }, encoding: 'utf8', timeout: 20000,
    });
    return { status: res.status, stderr: res.stderr, folder };
  } finally {
    fs.rmSync(folder.dir, { recursive: true, force: true });
  }
}

test('a data folder that cannot be created stops the start with status 101', () => {
  const res = runOnce((f) => fs.symlinkSync(path.join(f.appDir, 'missing'), path.join(f.appDir, 'data')));
  assert.equal(res.status, 101);
  assert.match(res.stderr, /^Failed to initialize app state: "IO error: File exists"$/m);
});

test('an inbox folder that cannot be created stops the start with status 101', () => {
  const res = runOnce((f) => fs.symlinkSync(path.join(f.appDir, 'missing'), path.join(f.appDir, 'inbox')));
  assert.equal(res.status, 101);
  assert.match(res.stderr, /^Failed to initialize app state: "IO error: File exists"$/m);
});

test('without a display the start fails with status 101', () => {
  const res = runOnce(null, { DISPLAY: '', WAYLAND_DISPLAY: '' });
  assert.equal(res.status, 101);
  assert.match(res.stderr, /^error while running the application: /m);
});

// A lock that cannot be taken (here a name taken by something else) is no reason to run
// without it: a second copy would then write beside the first. The start stops, saying what
// failed on which path.
test('a lock file that is not a regular file stops the start with status 101 and says so', () => {
  const cases = [
    ['a folder', (p) => fs.mkdirSync(p)],
    ['a link', (p) => fs.symlinkSync('header.json', p)],
  ];
  for (const [what, make] of cases) {
    let lock;
    const res = runOnce((f) => {
      fs.mkdirSync(path.join(f.appDir, 'data'));
      lock = path.join(f.appDir, 'data', '.lock');
      make(lock);
    });
    assert.equal(res.status, 101, `${what}: ${res.stderr}`);
    const line = `The data folder cannot be locked: ${lock} is not a regular file; this copy stops without touching it`;
    assert.ok(res.stderr.split('\n').includes(line), `${what}: ${res.stderr}`);
  }
});

// The state of a process's main thread: S (waiting) with the kernel function it waits in.
function mainThreadWait(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/wchan`, 'utf8');
  } catch {
    return 'gone';
  }
}

// On a desktop session bus, with the inspector address WebKitWebDriver gives (the case of every
// end-to-end test that reads the accessibility tree), the style's bus connection and WebKit's
// first classes were once made on two threads at once, each waiting for a type the other was
// registering: about one start in six on two cores never reached its main loop. A main thread
// that still waits on a lock after a second, three looks in a row, is that.
test('a start on a session bus reaches its main loop instead of waiting on itself', async () => {
  const bus = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8', timeout: 10000 });
  const [address, busPid] = bus.stdout.trim().split('\n');
  try {
    for (let i = 0; i < 10; i++) {
      const folder = prepareFolder(requireBinary(APP_BINARY, 'COFFERNOOK_BIN'));
      const child = spawn(folder.exe, ['--automation'], {
        env: { ...folder.env, DBUS_SESSION_BUS_ADDRESS: address, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${41000 + i}` },
        stdio: 'ignore',
      });
      try {
        await new Promise((r) => setTimeout(r, 1000));
        const looks = [];
        for (let k = 0; k < 3; k++) {
          looks.push(mainThreadWait(child.pid));
          await new Promise((r) => setTimeout(r, 250));
        }
        assert.ok(!looks.every((w) => w.startsWith('futex')), `start ${i + 1}: the main thread waits in ${looks.join(', ')}`);
      } finally {
        child.kill('SIGKILL');
        await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
        fs.rmSync(folder.dir, { recursive: true, force: true });
      }
    }
  } finally {
    process.kill(Number(busPid), 'SIGTERM');
  }
});
