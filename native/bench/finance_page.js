// The finance page at scale in the real window: a ledger of 200,000 transactions (BENCH_ROWS),
// filled by one synchronisation from a bank-data server on 127.0.0.1.
//   COFFERNOOK_BIN=... COFFERNOOK_PAGE_BIN=... COFFERNOOK_BARE_BIN=... COFFERNOOK_UNLOCK_BIN=...
//     native/tests/e2e/run --script ../../bench/finance_page.js
// (native/bench/finance_page_bench builds the binaries and runs this.)
//
// Every figure is set against a baseline measured in the same run, as min / median, with the
// machine's load average (one minute) before each run. Figures, medians of BENCH_RUNS (5)
// unless said:
// - the back end's own work of an unlock, in process on the same data folder while the
//   application is not running (coffernook_bench_unlock, BENCH_UNLOCKS runs, at least 5):
//   `verify_pin`, then the whole transaction list as JSON; and once right after each typed
//   unlock and each full reload, on a copy of the data folder (the running application holds
//   its own), so that a ratio sets each run against a baseline of the same minute: the load of
//   these shared machines changes within one run;
// - typed unlocks of a returning person, the application started again on the filled data
//   folder (BENCH_STARTS times, 3, each start's first unlock measured; the last start then goes
//   on to BENCH_UNLOCKS unlocks, 3, its first among them): the fifth PIN digit typed to the
//   first frame that shows the dashboard's rows, against the back end's own work right after
//   it (goal 1.3x, the first unlock after a start included), and the longest gap between two
//   frames in that time (goal 50 ms on an unloaded machine), beside the longest gap of a bare
//   web view over the same time, whose page changes every frame (the machine's own frame
//   pace); and the same for the one unlock in the session of the first sync, whose first
//   drawing of the dashboard fills the graphics driver's shader cache;
// - the full finance reload after the ledger is open, from the first finance command to the
//   dashboard drawn, split into the commands (back end, bridge and the bridge's JSON decoding;
//   the decoding alone measured apart on the same text), mapping and sort, and drawing (goal
//   1,500 ms), and beside it the page's own load and drawing as the unlock runs them; its
//   `get_finance_transactions` against the same command in process right after it (goal 1.5x);
// - a filter click to the end of drawing, not counting the chart resize 100 ms later (goal
//   100 ms);
// - a frame inside an open dialog (Transaction Details over the dashboard, its note changed
//   every frame) and the longest gap between frames while it opens, as the window shows
//   dialogs, against the same with the dialogs' backdrop blur switched off (goal 1.5x);
// - the review queue with every row unreviewed: Enter to the next item shown, as a ratio to
//   the ledger save measured right after each step (goal 0.2x), and less that save (goal
//   50 ms), split into the page's script and the frame that shows it, and that frame again
//   without the dialogs' backdrop blur;
// - transaction dialog Saves that each change five fields, to the dialog closed, each as a
//   ratio to one ledger save measured right after it (goal 1.5x).
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { execFileSync } = require('node:child_process');
const { startApp, requireBinary } = require(path.join(__dirname, '..', 'tests', 'e2e', 'harness'));
const { startFakeBank } = require(path.join(__dirname, '..', 'tests', 'e2e', 'fake-bank'));

const PAGE_BINARY = process.env.COFFERNOOK_PAGE_BIN;
const BARE_BINARY = process.env.COFFERNOOK_BARE_BIN;
const UNLOCK_BINARY = process.env.COFFERNOOK_UNLOCK_BIN;
const ROWS = Number(process.env.BENCH_ROWS || 200000);
const RUNS = Number(process.env.BENCH_RUNS || 5);
// A step of the review queue is short and its frame's time varies much: more of them.
const REVIEW_STEPS = 3 * RUNS;
const UNLOCKS = Number(process.env.BENCH_UNLOCKS || 3);
// Starts of the application whose first unlock is measured (the last one's unlocks go on).
const STARTS = Math.max(1, Number(process.env.BENCH_STARTS || 3));
// Rounds of a dialog's frames, each once as shown and once without the blur.
const DIALOG_ROUNDS = Math.max(3, Math.ceil(RUNS / 2));
const PIN = '24680';
// The sync and the reloads of 200,000 rows run far longer than a test's script may.
const LONG_SCRIPTS = { script: 20 * 60 * 1000 };

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(0)} ms`;
const minMedian = (xs) => `${Math.min(...xs).toFixed(0)} / ${median(xs).toFixed(0)} ms`;
const runs = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
// The machine's load average over the last minute, read before a run.
const load = () => os.loadavg()[0];
const loads = (xs) => `load ${xs.map((x) => x.loadAvg.toFixed(1)).join(', ')}`;
// The ratio of two medians, and of the two minima beside it.
const ratio = (xs, bases) => `ratio ${(median(xs) / median(bases)).toFixed(2)} (min ${(Math.min(...xs) / Math.min(...bases)).toFixed(2)})`;
// Each run against the baseline measured right after it: min / median of the pairs' ratios.
const pairRatios = (xs, bases) => {
  const each = xs.map((x, i) => x / bases[i]);
  return `${Math.min(...each).toFixed(2)} / ${median(each).toFixed(2)}x (runs ${each.map((r) => r.toFixed(2)).join(', ')})`;
};
const type = (app, text) => app.driver.actions().sendKeys(text).perform();

function accounts(rows) {
  const now = Math.floor(Date.now() / 1000);
  const words = ['MARKET', 'COFFEE', 'FUEL', 'BOOKS', 'CABLE', 'PAYROLL', 'PHARMACY', 'HOTEL'];
  const out = [];
  const perAccount = Math.ceil(rows / 4);
  for (let a = 0; a < 4; a++) {
    const transactions = [];
    for (let i = 0; i < perAccount && a * perAccount + i < rows; i++) {
      const n = a * perAccount + i;
      transactions.push({ id: `t${n}`, posted: now - (n % 1500) * 86400 / 4 - n % 977,
        amount: (n % 11 === 0 ? '' : '-') + (5 + (n * 37) % 500) + '.' + String(n % 100).padStart(2, '0'),
        description: `ZZQ ${words[n % words.length]} ${n % 3000}` });
    }
    out.push({ org: { name: `Bank ${a}`, id: `B${a}` }, id: `A${a}`, name: `Account ${a}`, currency: 'USD',
      balance: '1000.00', 'balance-date': now, transactions });
  }
  return out;
}

// The page's own modules, as loaded (the same instances the page runs).
const modules = `const [host, records, ledger, fin] = await Promise.all([import('/core/host.js'),
  import('/finance/records.js'), import('/finance/ledger.js'), import('/finance/index.js')]);`;

// One typed unlock (after the lock button, when `lock`): the first four digits, then the
// fifth with the page watching every frame from just before it until the dashboard's rows are
// on screen. Answers the wait (ms), the longest gap between two frames in it, and the load
// average before it.
async function typedUnlock(app, { lock }) {
  if (lock) await app.driver.findElement({ id: 'btn-lock' }).click();
  await app.waitFor(() => app.script(() => document.activeElement === document.querySelector('#unlock-pin input'))
      .catch(() => false), 'the unlock row', 60000);
  await type(app, PIN.slice(0, 4));
  await app.script(() => {
    const watch = { frames: [], key: 0, drawn: 0 };
    window.__unlockWatch = watch;
    document.addEventListener('keydown', () => { if (!watch.key) watch.key = performance.now(); }, { capture: true, once: true });
    const rows = () => !document.getElementById('screen-main').classList.contains('hidden') &&
        document.querySelector('#finance-dashboard:not(.hidden) .fin-tx-compact') !== null;
    const frame = () => {
      watch.frames.push(performance.now());
      if (watch.key && rows()) {
        watch.drawn = performance.now();
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const before = load();
  await type(app, PIN.slice(4));
  const seen = await app.waitFor(() => app.script(() => {
    const w = window.__unlockWatch;
    if (!w.drawn) return null;
    let gap = 0;
    for (let k = 1; k < w.frames.length; k++) {
      if (w.frames[k] >= w.key) gap = Math.max(gap, w.frames[k] - Math.max(w.frames[k - 1], w.key));
    }
    return { wait: w.drawn - w.key, gap };
  }), 'the dashboard after the unlock', 120000);
  return { ...seen, loadAvg: before };
}

// The back end's own work of one unlock on a data folder, in process (no application may be
// running on it): answers the times of `verify_pin` and of the list, and the load average
// before them.
function inProcessUnlock(data) {
  const before = load();
  const line = execFileSync(UNLOCK_BINARY, [data, PIN, '1'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const m = /^verify_pin ([\d.]+) get_finance_transactions ([\d.]+)$/m.exec(line);
  if (!m) throw new Error(`coffernook_bench_unlock: ${line}`);
  return { verify: Number(m[1]), list: Number(m[2]), loadAvg: before };
}

// The machine's own frame pace: a bare web view (the shell's benchmark window, painting as the
// application does) whose page changes a counter every frame for `spanMs`, `times` times in one
// start. Answers the longest gap between two frames of each, with the load average before it.
async function bareFrameGaps(spanMs, times) {
  const bare = await startApp({ binary: BARE_BINARY, waitForPage: false });
  try {
    await bare.waitFor(() => bare.script(() => window.firstFrameAt !== undefined).catch(() => false),
        'the bare window\'s first frame', 30000);
    await bare.driver.manage().setTimeouts({ script: spanMs + 60000 });
    const out = [];
    for (let i = 0; i < times; i++) {
      const before = load();
      const gap = await bare.asyncScript(function (span, done) {
        const counter = document.body.appendChild(document.createElement('div'));
        let last = null;
        let longest = 0;
        const end = performance.now() + span;
        const frame = (t) => {
          counter.textContent = String(t);
          if (last !== null) longest = Math.max(longest, t - last);
          last = t;
          if (performance.now() < end) {
            requestAnimationFrame(frame);
          } else {
            counter.remove();
            done(longest);
          }
        };
        requestAnimationFrame(frame);
      }, spanMs);
      out.push({ gap, loadAvg: before });
    }
    return out;
  } finally {
    await bare.close();
  }
}

// One round of Transaction Details over the dashboard, as the window shows it or (`plain`) with
// the dialogs' backdrop blur switched off: the longest gap between frames from the click on a
// row until 600 ms and three frames later, then the median time between frames while the
// dialog's note changes every frame; the dialog is closed again. Answers both and the load
// average before them.
function dialogFrames(app, plain) {
  const before = load();
  return app.asyncScript(function (plain, done) {
    (async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      let style = null;
      if (plain) {
        style = document.head.appendChild(document.createElement('style'));
        style.textContent = '.modal { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
      }
      for (let i = 0; i < 5; i++) await frame();
      // Every frame from the click on, until 600 ms and at least three frames have passed.
      const clicked = performance.now();
      const stamps = [clicked];
      await new Promise((resolve) => {
        const watch = () => {
          stamps.push(performance.now());
          if (stamps.length > 3 && performance.now() - clicked >= 600) resolve();
          else requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
        document.querySelector('.fin-tx-compact').click();
      });
      let opening = 0;
      for (let k = 1; k < stamps.length; k++) opening = Math.max(opening, stamps[k] - stamps[k - 1]);
      const notes = document.getElementById('tx-modal-notes');
      const text = notes.value;
      const times = [];
      for (let i = 0; i < 31; i++) {
        notes.value = i % 2 ? text + '.' : text;
        times.push(await frame());
      }
      notes.value = text;
      const gaps = times.slice(1).map((t, k) => t - times[k]).sort((a, b) => a - b);
      document.getElementById('btn-close-transaction').click();
      for (let i = 0; i < 5; i++) await frame();
      if (style) style.remove();
      done({ opening, inside: gaps[gaps.length >> 1] });
    })();
  }, plain).then((r) => ({ ...r, loadAvg: before }));
}

async function main() {
  if (!PAGE_BINARY) throw new Error('set COFFERNOOK_PAGE_BIN');
  requireBinary(BARE_BINARY, 'COFFERNOOK_BARE_BIN');
  requireBinary(UNLOCK_BINARY, 'COFFERNOOK_UNLOCK_BIN');
  const bank = await startFakeBank();
  bank.accounts = accounts(ROWS);
  // The graphics driver's shader cache is kept as on a person's machine (the end-to-end
  // tests turn it off), in the application's own home folder, so that a restart finds it.
  let app = await startApp({ binary: PAGE_BINARY, waitForPage: false,
    env: { MESA_SHADER_CACHE_DISABLE: 'false' } });
  try {
    // While the page still loads, a script may time out: not yet.
    await app.waitFor(() => app.script(() => !document.getElementById('screen-setup').classList.contains('hidden'))
      .catch(() => false), 'set-up', 60000);
    await app.driver.findElement({ css: '#setup-pin-1 input' }).click();
    await type(app, PIN);
    await app.driver.findElement({ css: '#setup-pin-2 input' }).click();
    await type(app, PIN);
    await app.driver.findElement({ id: 'btn-create-pin' }).click();
    await app.waitFor(() => app.script(() => !document.getElementById('screen-main').classList.contains('hidden')), 'main', 60000);
    await app.driver.manage().setTimeouts(LONG_SCRIPTS);
    const synced = await app.asyncScript(async function (token, done) {
      try {
        const accessUrl = await window.nookHost.invoke('simplefin_claim_token', { setupToken: token });
        await window.nookHost.invoke('save_simplefin_token', { accessUrl });
        const t = performance.now();
        const result = await window.nookHost.invoke('sync_simplefin_data', {});
        done({ result, ms: performance.now() - t });
      } catch (e) {
        done({ error: String(e) });
      }
    }, bank.setupToken());
    if (synced.error) throw new Error(synced.error);
    console.log(`ledger filled: ${synced.result.transactions_added} transactions in one sync (${ms(synced.ms)})`);

    // The dashboard drawn once in this first session, as a person sees it after the first
    // sync (the lock button, then a typed unlock, measured as the others): the machine's
    // graphics driver keeps what it compiled for it in its shader cache.
    const afterSetUp = await typedUnlock(app, { lock: true });
    // Typed unlocks of a returning person: the application started again on the same data
    // folder, then an unlock from the unlock screen it starts on, then more after the lock
    // button. Before the start, while the folder is free, the baseline: the back end's own
    // work of as many unlocks (at least five: the first of a fresh process is often slower),
    // in process; and a copy of the folder for the same baseline right after each unlock.
    const folder = app.folder;
    await app.quit();
    const data = path.join(folder.appDir, 'data');
    const twin = path.join(folder.dir, 'baseline-data');
    fs.cpSync(data, twin, { recursive: true });
    const inProcess = [];
    for (let i = 0; i < Math.max(5, UNLOCKS); i++) inProcess.push(inProcessUnlock(data));
    const firsts = [];
    const besideFirsts = [];
    for (let i = 0; i < STARTS; i++) {
      if (i > 0) await app.quit();
      app = await startApp({ binary: PAGE_BINARY, waitForPage: false, folder });
      await app.driver.manage().setTimeouts(LONG_SCRIPTS);
      firsts.push(await typedUnlock(app, { lock: false }));
      besideFirsts.push(inProcessUnlock(twin));
    }
    const unlocks = UNLOCKS > 0 ? firsts.slice(-1) : [];
    const besideUnlocks = UNLOCKS > 0 ? besideFirsts.slice(-1) : [];
    for (let i = 1; i < UNLOCKS; i++) {
      unlocks.push(await typedUnlock(app, { lock: true }));
      besideUnlocks.push(inProcessUnlock(twin));
    }
    // The machine's own frame pace over as long as an unlock takes.
    const bare = unlocks.length > 0 ? await bareFrameGaps(median(unlocks.map((u) => u.wait)), 3) : [];

    // The full reload, as the unlock runs it: the commands, then mapping and sort, then the
    // drawing (two frames later, the Transactions view drawn).
    const reloads = [];
    const besideReloads = [];
    for (let i = 0; i < RUNS; i++) {
      const loadAvg = load();
      reloads.push({ loadAvg, ...await app.asyncScript(new Function('done', `(async () => {
        ${modules}
        const t0 = performance.now();
        const lap = {};
        let mark = t0;
        const timed = async (name, args) => { const v = await host.invoke(name, args); const n = performance.now(); lap[name] = n - mark; mark = n; return v; };
        await timed('is_simplefin_connected');
        await timed('get_custom_categories');
        await timed('get_hidden_categories');
        await timed('get_all_transaction_tags');
        const accounts = await timed('get_all_accounts_including_hidden');
        const rows = await timed('get_finance_transactions', { filters: {} });
        const commands = performance.now() - t0;
        const text = JSON.stringify(rows);
        const p0 = performance.now();
        JSON.parse(text);
        const parse = performance.now() - p0;
        const m0 = performance.now();
        records.mapLedger(accounts, rows, Date.now());
        const mapping = performance.now() - m0;
        // The page's own reload (the same commands again), then its drawing.
        const l0 = performance.now();
        await ledger.loader.load();
        const load = performance.now() - l0;
        const d0 = performance.now();
        ledger.draw.renderFinanceDashboard();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r))));
        const drawing = performance.now() - d0;
        done({ commands, transactions: lap.get_finance_transactions, parse, mapping, drawing, load, bytes: text.length });
      })()`)) });
      besideReloads.push(inProcessUnlock(twin));
    }
    const m = (k) => median(reloads.map((r) => r[k]));
    const total = m('commands') + m('mapping') + m('drawing');
    console.log(`full finance reload at ${ROWS} transactions: ${ms(total)} (goal 1500 ms) = commands ${ms(m('commands'))} ` +
        `(get_finance_transactions ${ms(m('transactions'))} for ${(m('bytes') / 1e6).toFixed(1)} MB of JSON, of which ` +
        `decoding the same text takes ${ms(m('parse'))}) + mapping and sort ${ms(m('mapping'))} + drawing ${ms(m('drawing'))}; ` +
        `the page's own load and drawing ${ms(median(reloads.map((r) => r.load + r.drawing)))} (runs ` +
        `${reloads.map((r) => (r.load + r.drawing).toFixed(0)).join(', ')} ms; get_finance_transactions ` +
        `${reloads.map((r) => r.transactions.toFixed(0)).join(', ')} ms)`);

    // The figures of the page at this size, one line each (min / median).
    console.log(`typed unlock at ${ROWS} transactions right after the first sync (the session that filled the ` +
        `shader cache): ${ms(afterSetUp.wait)} to the dashboard drawn, longest gap between frames ${ms(afterSetUp.gap)} ` +
        `(load ${afterSetUp.loadAvg.toFixed(1)})`);
    const own = inProcess.map((x) => x.verify + x.list);
    console.log(`the back end's own work of an unlock at ${ROWS} in process: verify_pin ` +
        `${minMedian(inProcess.map((x) => x.verify))} + get_finance_transactions ${minMedian(inProcess.map((x) => x.list))} ` +
        `= ${minMedian(own)} (runs ${runs(own)} ms; ${loads(inProcess)})`);
    if (unlocks.length > 0) {
      const waits = unlocks.map((u) => u.wait);
      const beside = besideUnlocks.map((x) => x.verify + x.list);
      console.log(`typed unlock at ${ROWS} transactions, fifth digit to the dashboard drawn: ${minMedian(waits)} vs ` +
          `the back end's own work in process right after each ${minMedian(beside)}: ${pairRatios(waits, beside)} ` +
          `(goal <= 1.3, the first after a start included; the unlocks of the last start, its first one first: ` +
          `${runs(waits)} ms, ${loads(unlocks)}; in process ${runs(beside)} ms, ${loads(besideUnlocks)}; against the ` +
          `baseline before the starts ${ratio(waits, own)})`);
      const gaps = unlocks.map((u) => u.gap);
      const bareGaps = bare.map((b) => b.gap);
      console.log(`typed unlock at ${ROWS} transactions, longest gap between frames: ${minMedian(gaps)} (goal <= 50 ms ` +
          `on an unloaded machine; runs ${runs(gaps)} ms; ${loads(unlocks)}) beside a bare web view's longest gap over ` +
          `the same time ${minMedian(bareGaps)} (runs ${runs(bareGaps)} ms; ${loads(bare)})`);
    }
    const firstWaits = firsts.map((u) => u.wait);
    const firstBeside = besideFirsts.map((x) => x.verify + x.list);
    console.log(`typed unlock at ${ROWS} transactions, the first after a start (${STARTS} starts): ` +
        `${minMedian(firstWaits)} vs in process right after each ${minMedian(firstBeside)}: ` +
        `${pairRatios(firstWaits, firstBeside)} (goal <= 1.3; ${runs(firstWaits)} ms, ${loads(firsts)}; in process ` +
        `${runs(firstBeside)} ms, ${loads(besideFirsts)})`);
    const bridged = reloads.map((r) => r.transactions);
    const listed = besideReloads.map((x) => x.list);
    console.log(`get_finance_transactions at ${ROWS} through the bridge: ${minMedian(bridged)} vs in process right ` +
        `after each ${minMedian(listed)}: ${pairRatios(bridged, listed)} (goal <= 1.5; runs ${runs(bridged)} ms, ` +
        `${loads(reloads)}; in process ${runs(listed)} ms, ${loads(besideReloads)})`);
    const pageOwn = reloads.map((r) => r.load + r.drawing);
    console.log(`the page's own load and drawing of a full reload at ${ROWS}: ${minMedian(pageOwn)}, the first ` +
        `${ms(pageOwn[0])} (goal <= 1000 ms, the first included)`);

    // A filter click to the end of its drawing (the handlers draw synchronously).
    const clicks = await app.script((runs) => {
      const out = [];
      const values = ['all', 'this-month', 'last-3-months', 'last-month'];
      for (let i = 0; i < runs * 2; i++) {
        const pill = document.querySelector(`#fin-viz-period .fin-filter-pill[data-value="${values[i % values.length]}"]`);
        const t = performance.now();
        pill.click();
        out.push(performance.now() - t);
      }
      const sort = document.querySelector('#fin-viz-sort .fin-filter-pill[data-value="amount"]');
      const t = performance.now();
      sort.click();
      out.push(performance.now() - t);
      return out;
    }, RUNS);
    console.log(`filter click to the end of drawing, median of ${clicks.length}: ${ms(median(clicks))} (goal 100 ms; ` +
        `runs ${clicks.map((c) => c.toFixed(0)).join(', ')} ms)`);

    // A dialog's frames as the window shows it, against the same without the backdrop blur,
    // one after the other in each round.
    const asShown = [];
    const unblurred = [];
    for (let i = 0; i < DIALOG_ROUNDS; i++) {
      asShown.push(await dialogFrames(app, false));
      unblurred.push(await dialogFrames(app, true));
    }
    const blurred = await app.script(() => getComputedStyle(document.getElementById('modal-transaction')).backdropFilter);
    console.log(`a frame inside an open dialog at ${ROWS} (Transaction Details, its note changed every frame), backdrop ` +
        `${blurred}: ${minMedian(asShown.map((x) => x.inside))} vs without the blur ${minMedian(unblurred.map((x) => x.inside))}: ` +
        `${ratio(asShown.map((x) => x.inside), unblurred.map((x) => x.inside))} (goal <= 1.5); opening it, longest gap between ` +
        `frames ${minMedian(asShown.map((x) => x.opening))} vs ${minMedian(unblurred.map((x) => x.opening))} (rounds ` +
        `${DIALOG_ROUNDS}, ${loads(asShown)})`);

    // The review queue: Enter to the next item, and the ledger save alone, one after the
    // other, so that each step is set against a save of the same moment (the save's time
    // drifts with the machine's load more than the page's part does).
    await app.driver.findElement({ id: 'btn-review-transactions' }).click();
    await app.waitFor(() => app.script(() => !document.getElementById('modal-review-queue').classList.contains('hidden')), 'the queue');
    await app.driver.findElement({ id: 'review-tx-merchant' }).click();
    // The next item is in the DOM when the counter's text changes (seen by an observer right
    // after the handler's synchronous part), and shown once the frame after that has run.
    const reviewStep = () => app.asyncScript(function (done) {
      const counter = document.getElementById('review-total');
      const t = performance.now();
      const seen = new MutationObserver(() => {
        seen.disconnect();
        const inDom = performance.now();
        requestAnimationFrame(() => done({ shown: performance.now() - t, frame: performance.now() - inDom }));
      });
      seen.observe(counter, { childList: true, characterData: true, subtree: true });
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    // The dashboard behind the queue follows after the frame; the next step comes after it.
    const settle = () => app.asyncScript(function (done) { setTimeout(() => requestAnimationFrame(() => done()), 50); });
    // A command that waits on the serial worker first, so that a save the page still runs
    // behind its step is over before this one is timed.
    const oneSave = () => app.asyncScript(new Function('done', `(async () => {
      ${modules}
      await host.invoke('get_hidden_categories');
      const tx = ledger.fin.financeTransactions.find((t) => !t.reviewed);
      const t = performance.now();
      await host.invoke('set_transaction_reviewed', { accountId: tx.accountId, transactionId: tx.id, reviewed: false });
      done(performance.now() - t);
    })()`));
    // The first frames of the open queue are the slowest of all under Xvfb (the software
    // compositor sets up the blur of the backdrop): they are waited for before the first step.
    await settle();
    await app.asyncScript(function (done) { setTimeout(() => requestAnimationFrame(() => done()), 1000); });
    const steps = [];
    for (let i = 0; i < REVIEW_STEPS; i++) {
      const step = await reviewStep();
      await settle();
      const save = await oneSave();
      steps.push({ ...step, save, part: Math.max(0, step.shown - save) });
    }
    // The same steps with the dialogs' backdrop blur switched off: under Xvfb the web view
    // composites in software, where the blur of the whole window behind an open dialog is
    // redone for every frame.
    await app.script(() => {
      const style = document.createElement('style');
      style.id = 'bench-no-blur';
      style.textContent = '.modal { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
      document.head.append(style);
    });
    await settle();
    const plain = [];
    for (let i = 0; i < REVIEW_STEPS; i++) {
      plain.push(await reviewStep());
      await settle();
    }
    await app.script(() => document.getElementById('bench-no-blur').remove());
    const part = median(steps.map((x) => x.part));
    const frame = median(steps.map((x) => x.frame));
    // Each step set against the save measured right after it: the ratio of the two.
    const perSave = steps.map((x) => x.shown / x.save);
    console.log(`review queue at ${ROWS} unreviewed: Enter to the next item shown ${ms(median(steps.map((x) => x.shown)))} ` +
        `= ${median(perSave).toFixed(2)}x one ledger save (min ${Math.min(...perSave).toFixed(2)}x; goal <= 0.2x; ` +
        `one save ${ms(median(steps.map((x) => x.save)))}, measured right after each step): the page's part ${ms(part)} (goal 50 ms; ` +
        `runs ${steps.map((x) => x.part.toFixed(0)).join(', ')} ms), of which the frame that shows the item ${ms(frame)} ` +
        `and the page's script ${ms(Math.max(0, part - frame))}; the frame without the dialogs' backdrop blur ` +
        `${ms(median(plain.map((x) => x.frame)))}`);
    await type(app, '\uE00C');

    // Dialog Saves changing five fields, each on the list's first row, each set against one
    // save measured right after it.
    const saves = [];
    for (let i = 0; i < RUNS; i++) {
      const loadAvg = load();
      const edit = await app.asyncScript(function (i, done) {
        const row = document.querySelector('.fin-tx-compact');
        row.click();
        const select = document.getElementById('tx-modal-category');
        const other = [...select.options].map((o) => o.value).find((v) => v && v !== select.value);
        select.value = other;
        select.dispatchEvent(new Event('change'));
        const input = document.getElementById('tx-modal-tag-input');
        input.value = `bench${i}`;
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        document.getElementById('tx-modal-notes').value = `a note ${i}`;
        document.getElementById('tx-modal-reviewed').click();
        document.getElementById('tx-modal-hidden').click();
        const t = performance.now();
        document.getElementById('btn-save-transaction').click();
        const dialog = document.getElementById('modal-transaction');
        const look = () => (dialog.classList.contains('hidden') ? done(performance.now() - t) : setTimeout(look, 5));
        look();
      }, i);
      const alone = await oneSave();
      saves.push({ edit, alone, loadAvg });
      await settle();
    }
    const perDialogSave = saves.map((x) => x.edit / x.alone);
    console.log(`transaction dialog Save of five changed fields at ${ROWS}: ${minMedian(saves.map((x) => x.edit))} = ` +
        `${Math.min(...perDialogSave).toFixed(2)} / ${median(perDialogSave).toFixed(2)}x one ledger save (goal <= 1.5x; runs ` +
        `${runs(saves.map((x) => x.edit))} ms, each against the save measured right after it: ` +
        `${runs(saves.map((x) => x.alone))} ms; ${loads(saves)})`);
  } finally {
    await app.close();
    await bank.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
