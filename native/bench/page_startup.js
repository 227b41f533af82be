// Start-up and unlock benchmarks of the application's own page in the real window, measured
// through the end-to-end harness:
//   COFFERNOOK_BIN=... COFFERNOOK_PAGE_BIN=... native/tests/e2e/run --script ../../bench/page_startup.js
// (native/bench/page_bench builds the binaries and runs this.)
//
// Start to unlock: from the session request (WebKitWebDriver then starts the binary) to the
// moment the first box of the unlock row takes the focus, on a data folder that holds a vault,
// median of five starts after one warm-up start.
// Unlock: from the key-down of the fifth digit to the first frame after the main screen shows,
// with an empty vault; the key derivation is timed apart (verify_pin with a wrong PIN, which
// derives the key and checks it, nothing more) and taken off. Budget: 200 ms.
'use strict';
const path = require('node:path');
const { startApp } = require(path.join(__dirname, '..', 'tests', 'e2e', 'harness'));

const PAGE_BINARY = process.env.COFFERNOOK_PAGE_BIN;
const RUNS = Number(process.env.BENCH_RUNS || 5);
const PIN = '24680';
const BUDGET_MS = 200;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(0)} ms`;

const type = (app, text) => app.driver.actions().sendKeys(text).perform();
const shown = (app, id) => app.script((id) => !document.getElementById(id).classList.contains('hidden'), id);

// The unlock row ready for input: its first box focused. Answers the page's clock at the moment
// the focus arrived, or, when it had already arrived at the first look, that look's time
// (`late`: an upper bound).
function unlockReady(app) {
  return app.asyncScript(function (done) {
    const first = () => document.querySelector('#unlock-pin input');
    const ready = () => !document.getElementById('screen-unlock').classList.contains('hidden') &&
        document.activeElement !== null && document.activeElement === first();
    if (ready()) {
      done({ at: performance.timeOrigin + performance.now(), late: true });
      return;
    }
    const check = (e) => {
      if (!ready()) return;
      document.removeEventListener('focusin', check, true);
      done({ at: performance.timeOrigin + (e ? e.timeStamp : performance.now()), late: false });
    };
    document.addEventListener('focusin', check, true);
    check(null);
  });
}

// A folder whose data holds a vault with PIN, set up through the page.
async function folderWithVault() {
  const app = await startApp({ binary: PAGE_BINARY, waitForPage: false });
  await app.waitFor(() => shown(app, 'screen-setup'), 'the set-up screen', 30000);
  await app.driver.findElement({ css: '#setup-pin-1 input' }).click();
  await type(app, PIN);
  await app.driver.findElement({ css: '#setup-pin-2 input' }).click();
  await type(app, PIN);
  await app.driver.findElement({ id: 'btn-create-pin' }).click();
  await app.waitFor(() => shown(app, 'screen-main'), 'the main screen', 30000);
  await app.quit();
  return app.folder;
}

async function startToUnlock(folder) {
  const app = await startApp({ folder, waitForPage: false });
  try {
    const { at, late } = await unlockReady(app);
    return { ms: at - app.requestedAt, late, app };
  } catch (e) {
    await app.quit();
    throw e;
  }
}

// One unlock through the keyboard: four digits, then the fifth with the clocks armed.
async function unlockOnce(app) {
  await app.driver.findElement({ id: 'btn-lock' }).click();
  await app.waitFor(() => app.script(() => document.activeElement === document.querySelector('#unlock-pin input')),
      'the unlock row');
  await type(app, PIN.slice(0, 4));
  await app.script(() => {
    const b = (window.__unlockBench = {});
    document.addEventListener('keydown', (e) => { b.key ??= e.timeStamp; }, { capture: true, once: true });
    const main = document.getElementById('screen-main');
    const observer = new MutationObserver(() => {
      if (main.classList.contains('hidden')) return;
      observer.disconnect();
      b.shown = performance.now();
      // The first frame with the main screen in it: after the next frame's paint.
      requestAnimationFrame(() => setTimeout(() => { b.painted = performance.now(); }, 0));
    });
    observer.observe(main, { attributes: true, attributeFilter: ['class'] });
  });
  await type(app, PIN.slice(4));
  const b = await app.waitFor(() => app.script(() =>
    (window.__unlockBench.painted === undefined ? null : window.__unlockBench)), 'the main screen', 30000);
  return { toShown: b.shown - b.key, toPainted: b.painted - b.key };
}

// verify_pin straight through the bridge, timed in the page: with a wrong PIN it derives the
// key and compares, which is what the derivation costs the unlock. The right PIN, interleaved,
// for comparison: the derivation and the opening of the vault.
function verifyTimes(app, wrongPin, rightPin, count) {
  return app.asyncScript(async function (wrongPin, rightPin, count, done) {
    const out = { wrong: [], right: [] };
    for (let i = 0; i < count; i++) {
      for (const [kind, pin] of [['wrong', wrongPin], ['right', rightPin]]) {
        await window.nookHost.invoke('lock_vault', {});
        const t = performance.now();
        await window.nookHost.invoke('verify_pin', { pin });
        out[kind].push(performance.now() - t);
      }
    }
    done(out);
  }, wrongPin, rightPin, count);
}

async function main() {
  if (!PAGE_BINARY) throw new Error('set COFFERNOOK_PAGE_BIN');
  const folder = await folderWithVault();
  await (await startToUnlock(folder)).app.quit();  // warms the file cache
  const starts = [];
  let app;
  for (let i = 0; i < RUNS; i++) {
    if (app) await app.quit();
    const run = await startToUnlock(folder);
    starts.push(run);
    app = run.app;
  }
  try {
    await type(app, PIN);
    await app.waitFor(() => shown(app, 'screen-main'), 'the main screen', 30000);
    const unlocks = [];
    for (let i = 0; i < RUNS; i++) unlocks.push(await unlockOnce(app));
    const { wrong, right } = await verifyTimes(app, '00000', PIN, RUNS);

    const late = starts.filter((s) => s.late).length;
    console.log(`start to the unlock screen ready for input, median of ${RUNS}: ` +
        `${ms(median(starts.map((s) => s.ms)))} (runs: ${starts.map((s) => s.ms.toFixed(0)).join(', ')} ms` +
        `${late ? `; ${late} seen only after the focus, so upper bounds` : ''})`);
    const painted = median(unlocks.map((u) => u.toPainted));
    const derive = median(wrong);
    console.log(`fifth digit to the main screen, median of ${RUNS}: shown ${ms(median(unlocks.map((u) => u.toShown)))}, ` +
        `painted ${ms(painted)}`);
    console.log(`key derivation (verify_pin, wrong PIN), median of ${RUNS}: ${ms(derive)} ` +
        `(${wrong.map((x) => x.toFixed(0)).join(', ')}); verify_pin with the right PIN ` +
        `(derivation and opening the vault): ${ms(median(right))} (${right.map((x) => x.toFixed(0)).join(', ')})`);
    const rest = painted - derive;
    console.log(`fifth digit to the main screen minus the key derivation: ${ms(rest)} (budget ${BUDGET_MS} ms)`);
    if (rest > BUDGET_MS) {
      console.log('unlock above its budget');
      process.exitCode = 1;
    }
  } finally {
    await app.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
