// How the web view paints on a machine whose only OpenGL is a software rasteriser (as under
// Xvfb without a GPU): its web processes paint on the CPU, unless the environment chose.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startApp } = require('../harness');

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

test('without a GPU the web process paints on the CPU, and a choice in the environment stands', { skip: !noGpu && 'this machine has a GPU' }, async () => {
  for (const [given, expected] of [[undefined, '1'], ['0', '0']]) {
    const env = given === undefined ? {} : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: given };
    const saved = process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
    delete process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
    const app = await startApp({ env });
    try {
      const seen = paintingOf(app);
      assert.ok(seen.length >= 1, 'a web process');
      assert.deepEqual([...new Set(seen)], [expected], `given ${given}`);
    } finally {
      await app.close();
      if (saved !== undefined) process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = saved;
    }
  }
});
