// A long command runs off the window's main thread: the window keeps drawing and answering
// while it runs, and closing the window still ends the application at once.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { startApp, ended } = require('../harness');

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.close();
});

test('while a long command runs the window answers, and closing it ends the application', async () => {
  // A key is held, so that the end has one to wipe.
  assert.deepEqual(await app.invoke('setup_pin', { pin: '24680' }), { ok: true, value: null });
  // Checksums over a sparse 8 GiB file, many times over: minutes of work.
  const big = path.join(app.dir, 'big.bin');
  execFileSync('truncate', ['-s', '8G', big]);
  const pid = app.pid();

  const seen = await app.asyncScript(function (file, done) {
    let settled = false;
    window.nookHost.invoke('compute_file_checksums', { filePaths: Array(64).fill(file) })
        .finally(() => { settled = true; });
    // Two frames that change the page (so the window must show them) and a shell operation
    // answered, all while the command still runs.
    const box = document.body.appendChild(document.createElement('div'));
    requestAnimationFrame(() => {
      box.textContent = 'one';
      requestAnimationFrame(() => {
        box.textContent = 'two';
        requestAnimationFrame(() => {
          const framesWhileBusy = !settled;
          window.nookHost.version().then((version) => done({ framesWhileBusy, version, settled }));
        });
      });
    });
  }, big);
  assert.deepEqual(seen, { framesWhileBusy: true, version: '1.17.11', settled: false });

  await app.driver.close();  // closes the window, as its close button does
  await app.waitFor(() => ended(pid), 'the process to end', 15000);
});
