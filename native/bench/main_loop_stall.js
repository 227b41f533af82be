// How long the window's main loop is kept from running while long commands work, measured
// through the end-to-end harness:
//   COFFERNOOK_BIN=... COFFERNOOK_WORLD_BIN=... native/tests/e2e/run --script ../../bench/main_loop_stall.js
// (native/bench/main_loop_bench builds the binaries and runs this.)
//
// The application (with the shell's fixture page) starts on a data folder of 20,000 notes and
// a ledger of 200,000 transactions. For each command the page calls it through the bridge and
// measures the longest gap between two animation frames while it runs; the application's
// main-loop probe (COFFERNOOK_MAIN_LOOP_PROBE, automation builds only) gives the longest
// stall of the GTK main loop in the same span. Each run starts the application twice, once
// with the synchronous commands on the serial worker and once on the main thread, as they
// used to run (COFFERNOOK_BENCH_SYNC_ON_MAIN_THREAD=1): the second is the baseline, and it
// shows that the command blocked the loop for its whole run. Goal: 50 ms.
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { startApp, prepareFolder, requireBinary, APP_BINARY } = require(path.join(__dirname, '..', 'tests', 'e2e', 'harness'));

const WORLD_BINARY = process.env.COFFERNOOK_WORLD_BIN;
const RUNS = Number(process.env.BENCH_RUNS || 3);
const NOTES = 20000;
const TRANSACTIONS = 200000;
const PIN = '24680';
const GOAL_MS = 50;
const IMPORT_BYTES = 200 * 1000 * 1000;
const INBOX_FILES = 20;  // of each kind: 2 MB binary files and small text notes

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(0)} ms`;

// Calls one command from the page with a frame loop running; answers the wall-clock span of
// the call, its duration, the longest frame gap up to the first frame after the answer, and
// the reply. Every frame changes a counter on the page, so that each one has to be drawn and
// shown by the window (a frame without a change needs nothing of the main loop). The call
// starts once frames come steadily (10 in a row under 50 ms apart, or after 3 s at most), so
// that the page's own start-up is not counted.
function measured(app, command, args) {
  return app.asyncScript(function (command, args, done) {
    const counter = document.body.appendChild(document.createElement('div'));
    let frames = 0;
    let last = null;
    let longest = 0;
    let running = true;
    let steady = 0;
    const settleFrom = performance.now();
    const frame = (t) => {
      counter.textContent = String(++frames);
      if (last !== null) longest = Math.max(longest, t - last);
      last = t;
      if (running) requestAnimationFrame(frame);
    };
    const call = () => {
      const startedAt = Date.now();
      const t0 = performance.now();
      window.nookHost.invoke(command, args)
          .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))
          .then((reply) => {
            const took = performance.now() - t0;
            const endedAt = Date.now();
            requestAnimationFrame(() => {
              running = false;
              counter.remove();
              done({ startedAt, endedAt, took, frameGap: longest, reply });
            });
          });
    };
    const settle = (t) => {
      counter.textContent = String(++frames);
      steady = last !== null && t - last < 50 ? steady + 1 : 0;
      last = t;
      if (steady < 10 && performance.now() - settleFrom < 3000) return requestAnimationFrame(settle);
      requestAnimationFrame(frame);
      call();
    };
    requestAnimationFrame(settle);
  }, command, args);
}

// The longest main-loop stall the probe wrote that overlaps [from, to]; the probe writes
// only gaps of 5 ms and more, so 0 stands for "under 5 ms".
function longestStall(file, from, to) {
  if (!fs.existsSync(file)) return 0;
  let longest = 0;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const [end, gap] = line.split(' ').map(Number);
    if (!Number.isFinite(gap)) continue;
    if (end >= from && end - gap <= to) longest = Math.max(longest, gap);
  }
  return longest;
}

function writeInbox(inbox, round) {
  fs.mkdirSync(inbox, { recursive: true });
  const binary = Buffer.alloc(2 * 1000 * 1000);
  for (let i = 0; i < INBOX_FILES; i++) {
    binary.writeUInt32LE(round * 1000 + i, 0);
    fs.writeFileSync(path.join(inbox, `scan-${round}-${i}.pdf`), binary);
    fs.writeFileSync(path.join(inbox, `memo-${round}-${i}.txt`), `Memo ${round}-${i}\n`.repeat(200));
  }
}

// One start of the application in one mode: every scenario once.
async function runOnce(world, mode, round, bigFile) {
  const probe = path.join(world.dir, `probe-${mode}-${round}.txt`);
  const env = {
    ...world.env,
    COFFERNOOK_MAIN_LOOP_PROBE: probe,
    COFFERNOOK_BENCH_SYNC_ON_MAIN_THREAD: mode === 'main' ? '1' : '0',
  };
  const app = await startApp({ folder: { ...world, env } });
  // A command on the main thread of a loaded machine can take longer than the harness allows.
  await app.driver.manage().setTimeouts({ script: 120000 });
  const out = {};
  const step = async (name, command, args) => {
    const m = await measured(app, command, args);
    if (!m.reply.ok) throw new Error(`${command} failed: ${m.reply.error}`);
    await app.script(() => true);  // one more turn of the main loop: the probe has written
    out[name] = { stall: longestStall(probe, m.startedAt, m.endedAt), frameGap: m.frameGap, took: m.took };
    return m.reply.value;
  };
  try {
    await step('unlock', 'verify_pin', { pin: PIN });
    await step('save', 'set_transaction_reviewed',
        { accountId: 'ACT-7', transactionId: 'TRN-7', reviewed: round % 2 === 0 });
    const imported = await step('import', 'add_file_attachment', { title: 'Import', filePath: bigFile, tags: [] });
    const removed = await app.invoke('delete_document', { id: imported.id });
    if (!removed.ok) throw new Error(`delete_document failed: ${removed.error}`);
    writeInbox(path.join(world.appDir, 'inbox'), round * 2 + (mode === 'main' ? 1 : 0));
    const inbox = await step('inbox', 'process_inbox', {});
    if (inbox.imported_count !== 2 * INBOX_FILES) throw new Error(`inbox: ${JSON.stringify(inbox)}`);
  } finally {
    await app.quit();
  }
  return out;
}

async function main() {
  requireBinary(APP_BINARY, 'COFFERNOOK_BIN');
  requireBinary(WORLD_BINARY, 'COFFERNOOK_WORLD_BIN');
  const world = prepareFolder(APP_BINARY);
  try {
    execFileSync(WORLD_BINARY, [path.join(world.appDir, 'data'), PIN, String(NOTES), String(TRANSACTIONS)],
        { stdio: ['ignore', 'ignore', 'inherit'] });
    const bigFile = path.join(world.dir, 'import.bin');
    const chunk = Buffer.alloc(1000 * 1000);
    const fd = fs.openSync(bigFile, 'w');
    for (let i = 0; i < IMPORT_BYTES / chunk.length; i++) {
      chunk.writeUInt32LE(i, 0);
      fs.writeSync(fd, chunk);
    }
    fs.closeSync(fd);

    const results = { worker: [], main: [] };
    // Interleaved, so that both modes see the same machine.
    for (let round = 0; round < RUNS; round++) {
      results.worker.push(await runOnce(world, 'worker', round, bigFile));
      results.main.push(await runOnce(world, 'main', round, bigFile));
    }
    const scenarios = [
      ['unlock', `unlock (${NOTES.toLocaleString('en')} notes, ${TRANSACTIONS.toLocaleString('en')} transactions)`],
      ['import', `import of a ${IMPORT_BYTES / 1e6} MB file`],
      ['inbox', `inbox pass (${INBOX_FILES} files of 2 MB, ${INBOX_FILES} notes)`],
      ['save', `ledger save (one edit, ${TRANSACTIONS.toLocaleString('en')} transactions)`],
    ];
    const fig = (mode, key, field) => median(results[mode].map((r) => r[key][field]));
    const stallText = (x) => (x === 0 ? 'under 5 ms' : ms(x));
    let over = false;
    for (const [key, label] of scenarios) {
      const stall = fig('worker', key, 'stall');
      over ||= stall > GOAL_MS;
      console.log(`longest main-loop stall, ${label}, median of ${RUNS}: ` +
          `${stallText(stall)} on the serial worker, ${stallText(fig('main', key, 'stall'))} with the ` +
          `command on the main thread (command ${ms(fig('worker', key, 'took'))} / ${ms(fig('main', key, 'took'))}); ` +
          `longest frame gap ${ms(fig('worker', key, 'frameGap'))} / ${ms(fig('main', key, 'frameGap'))} ` +
          `(goal ${GOAL_MS} ms)`);
    }
    if (over) console.log('a main-loop stall above its goal');
  } finally {
    fs.rmSync(world.dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
