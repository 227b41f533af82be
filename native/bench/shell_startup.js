// Start-up and bridge benchmarks of the shell, measured through the end-to-end harness:
//   COFFERNOOK_BIN=... COFFERNOOK_BARE_BIN=... native/tests/e2e/run --script ../../bench/shell_startup.js
// (native/bench/shell_bench builds both binaries and runs this.)
//
// Start-up: from the session request (WebKitWebDriver then starts the binary) to the first
// frame painted after the page's first script, for the application and for a bare WebKitGTK
// window loading an empty page from the same scheme, interleaved, in the same run. Printed
// as the ratio of the medians; the budget is 1.5. With COFFERNOOK_PAGE_BIN, also the
// application with its own page, to its first contentful paint.
// Round trip: a small command page -> back end -> page, median over batches.
'use strict';
const path = require('node:path');
const PAGE_BINARY = process.env.COFFERNOOK_PAGE_BIN;
const { startApp, APP_BINARY, BARE_BINARY } = require(path.join(__dirname, '..', 'tests', 'e2e', 'harness'));

const RUNS = Number(process.env.BENCH_RUNS || 7);
const BATCHES = 11;
const BATCH_SIZE = 50;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function startupOnce(binary) {
  const app = await startApp({ binary, waitForPage: false });
  try {
    const paintedAt = await app.waitFor(() => app.script(() =>
      window.firstFrameAt === undefined ? null : performance.timeOrigin + window.firstFrameAt),
    'the first frame', 30000);
    return paintedAt - app.requestedAt;
  } finally {
    await app.close();
  }
}

// The application's own page carries no probe: its first contentful paint instead.
async function pageStartupOnce(binary) {
  const app = await startApp({ binary, waitForPage: false });
  try {
    const paintedAt = await app.waitFor(() => app.script(() => {
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return fcp ? performance.timeOrigin + fcp.startTime : null;
    }), 'the first contentful paint', 30000);
    return paintedAt - app.requestedAt;
  } finally {
    await app.close();
  }
}

// The page's clock is coarsened to whole milliseconds, so calls are timed in batches: each
// sample is the mean of one batch of sequential calls.
async function roundTrips() {
  const app = await startApp();
  try {
    return await app.asyncScript(async function (batches, size, done) {
      const sample = async (call) => {
        const out = [];
        for (let b = 0; b < batches; b++) {
          const t = performance.now();
          for (let i = 0; i < size; i++) await call();
          out.push((performance.now() - t) / size);
        }
        return out;
      };
      // Interleaved, so that both see the same warm-up and the same machine.
      const small = [];
      const shell = [];
      for (let round = 0; round < 2; round++) {
        small.push(...await sample(() => window.nookHost.invoke('check_tos_accepted', {})));
        shell.push(...await sample(() => window.nookHost.version()));
      }
      done({ small, shell });
    }, BATCHES, BATCH_SIZE);
  } finally {
    await app.close();
  }
}

async function main() {
  if (!APP_BINARY || !BARE_BINARY) throw new Error('set COFFERNOOK_BIN and COFFERNOOK_BARE_BIN');
  await startupOnce(APP_BINARY);  // warm the file cache for both
  await startupOnce(BARE_BINARY);
  const app = [];
  const bare = [];
  const page = [];
  for (let i = 0; i < RUNS; i++) {
    app.push(await startupOnce(APP_BINARY));
    bare.push(await startupOnce(BARE_BINARY));
    if (PAGE_BINARY) page.push(await pageStartupOnce(PAGE_BINARY));
  }
  const ratio = median(app) / median(bare);
  console.log(`start-up to first frame, median of ${RUNS}: application ${median(app).toFixed(0)} ms, ` +
      `bare web view ${median(bare).toFixed(0)} ms, ratio ${ratio.toFixed(2)} (budget 1.50)`);
  if (page.length) {
    // Another measure than the two-frame probe above, so no ratio.
    console.log(`the application's own page, to its first contentful paint: median ` +
        `${median(page).toFixed(0)} ms`);
  }
  const rt = await roundTrips();
  const calls = `${2 * BATCHES} batches of ${BATCH_SIZE}`;
  console.log(`command round trip (check_tos_accepted), ${calls}: median ` +
      `${median(rt.small).toFixed(3)} ms, slowest batch ${Math.max(...rt.small).toFixed(3)} ms`);
  console.log(`shell operation round trip (version), ${calls}: median ` +
      `${median(rt.shell).toFixed(3)} ms, slowest batch ${Math.max(...rt.shell).toFixed(3)} ms`);
  if (ratio > 1.5) {
    console.log('start-up ratio above its budget');
    process.exitCode = 1;
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
