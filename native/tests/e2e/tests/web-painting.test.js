// How the web view paints on a machine whose only OpenGL is a software rasteriser (as under
// Xvfb without a GPU): its web processes paint on the CPU, unless the environment chose, and
// the page then shows its dialogs' backdrop without the blur.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startApp, startPage, Shots, PAGE_SKIP } = require('../harness');

// The CPU painting variable in the environments of the application's web processes.
function paintingOf(app) {
  const seen = [];
  for (const pid of app.processes()) {
    let exe = '';
    try {
      exe = fs.readlinkSync(`/proc/${pid}/exe`);
    } catch {
      continue;
    }
    if (!exe.includes('WebKitWebProcess')) continue;
    const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    const line = env.find((v) => v.startsWith('WEBKIT_SKIA_ENABLE_CPU_RENDERING='));
    seen.push(line ? line.split('=')[1] : null);
  }
  return seen;
}

// A machine with a GPU keeps the GPU painting; these checks are for one without.
const noGpu = !fs.existsSync('/dev/dri');

// Starts the application (`start`) with the CPU painting variable as given (unset: undefined).
async function withPainting(given, start, body) {
  const env = given === undefined ? {} : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: given };
  const saved = process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
  delete process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
  const app = await start({ env });
  try {
    await body(app);
  } finally {
    await app.close();
    if (saved !== undefined) process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = saved;
  }
}

test('without a GPU the web process paints on the CPU, and a choice in the environment stands', { skip: !noGpu && 'this machine has a GPU' }, async () => {
  for (const [given, expected, cpu] of [[undefined, '1', true], ['0', '0', false]]) {
    await withPainting(given, startApp, async (app) => {
      const seen = paintingOf(app);
      assert.ok(seen.length >= 1, 'a web process');
      assert.deepEqual([...new Set(seen)], [expected], `given ${given}`);
      // The page is told the same, once, by the bridge.
      assert.equal(await app.script(() => window.nookHost.paintsOnCpu), cpu, `given ${given}`);
    });
  }
});

test('painting on the CPU, a dialog keeps its tinted backdrop without the blur', { skip: PAGE_SKIP || (!noGpu && 'this machine has a GPU') }, async () => {
  const shots = new Shots('painting');
  for (const [given, filter, name] of [[undefined, 'none', 'cpu'], ['0', 'blur(4px)', 'gpu']]) {
    await withPainting(given, startPage, async (app) => {
      await app.setUpPin('24680');
      await app.waitForScreen('screen-main');
      await app.click('#btn-menu');
      await app.click('#menu-about');
      await app.waitShown('modal-about');
      const backdrop = await app.script(() => {
        const style = getComputedStyle(document.getElementById('modal-about'));
        return { background: style.backgroundColor, filter: style.backdropFilter };
      });
      assert.deepEqual(backdrop, { background: 'rgba(0, 0, 0, 0.7)', filter }, `given ${given}`);
      await shots.bothLooks(app, `about-${name}`);
    });
  }
  shots.report('the About dialog over the main screen with and without the blur');
});
