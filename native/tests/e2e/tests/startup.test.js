// Start-up failures: the exact line on standard error and exit status 101.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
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
