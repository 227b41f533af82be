// The update flow without a browser: the check and its status line, the dialog's states, the
// progress arithmetic, failure and retry, and the relaunch after an install.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { NO_FEED_STATUS, RELAUNCH_DELAY_MS, SILENT_CHECK_DELAY_MS, createUpdateFlow, progressPercent } from '../../../src/update/flow.js';

const RECORD = Object.freeze({ version: '1.18.0', currentVersion: '1.17.11', notes: 'Faster sync' });

// What a person would see, kept by a fake view; `texts` and `bars` list every progress text
// and bar width in order.
function fakeView() {
  const seen = {
    indicator: false, status: { text: '', kind: null }, newVersion: '', currentVersion: '',
    notes: null, progressShown: false, buttons: { enabled: true, label: 'Update Now' },
    bar: 0, progressText: 'Downloading...', shown: false, texts: [], bars: [], checkOffered: true,
  };
  const view = {
    showIndicator: () => { seen.indicator = true; },
    setStatus: (text, kind) => { seen.status = { text, kind }; },
    setNewVersion: (t) => { seen.newVersion = t; },
    setCurrentVersion: (t) => { seen.currentVersion = t; },
    setNotes: (t) => { seen.notes = t; },
    showProgress: (s) => { seen.progressShown = s; },
    setButtons: (b) => { seen.buttons = { ...b }; },
    setBar: (p) => { seen.bar = p; seen.bars.push(p); },
    setProgressText: (t) => { seen.progressText = t; seen.texts.push(t); },
    show: () => { seen.shown = true; },
    hide: () => { seen.shown = false; },
    offerCheck: (offered) => { seen.checkOffered = offered; },
  };
  return { view, seen };
}

// A shell whose answers the test sets: `checks` and `installs` are queues of functions run in
// turn (an install's function gets the report callback).
function setUp({ offers = true, version = async () => '1.17.11', relaunch = async () => null } = {}) {
  const { view, seen } = fakeView();
  const timers = [];
  const logged = [];
  const checks = [];
  const installs = [];
  const calls = { check: 0, install: 0, relaunch: 0 };
  const shell = {
    offersCheck: () => offers,
    check: () => { calls.check += 1; return checks.shift()(); },
    install: (record, onReport) => { calls.install += 1; return installs.shift()(onReport, record); },
    version,
    relaunch: () => { calls.relaunch += 1; return relaunch(); },
  };
  const flow = createUpdateFlow({
    shell, view, later: (fn, ms) => timers.push({ fn, ms }), log: (text, e) => logged.push([text, e]),
  });
  const runTimers = async () => {
    while (timers.length) await timers.shift().fn();
  };
  return { flow, seen, timers, logged, checks, installs, calls, runTimers };
}

const reports = (...list) => async (onReport) => { for (const r of list) onReport(r); };
const started = (contentLength) => ({ event: 'Started', data: { contentLength } });
const chunk = (chunkLength) => ({ event: 'Progress', data: { chunkLength } });
const FINISHED = { event: 'Finished' };

async function withUpdateFound(options) {
  const t = setUp(options);
  t.checks.push(async () => RECORD);
  await t.flow.checkForAppUpdates();
  return t;
}

describe('update check', () => {
  it('writes the status line and shows the indicator by what the shell answers', async () => {
    const cases = [
      { answer: async () => RECORD, announce: false, result: RECORD, status: { text: 'Version 1.18.0 available', kind: 'success' }, indicator: true },
      { answer: async () => RECORD, announce: true, result: RECORD, status: { text: 'Version 1.18.0 available', kind: 'success' }, indicator: true },
      { answer: async () => null, announce: true, result: null, status: { text: 'You are on the latest version', kind: null }, indicator: false },
      { answer: async () => null, announce: false, result: null, status: { text: '', kind: null }, indicator: false },
      { answer: async () => { throw 'The update feed answered 500 Internal Server Error'; }, announce: true, result: null, status: { text: 'Failed to check for updates', kind: 'error' }, indicator: false, logged: true },
    ];
    for (const c of cases) {
      const t = setUp();
      t.checks.push(c.answer);
      const result = await t.flow.checkForAppUpdates({ announce: c.announce });
      assert.equal(result, c.result);
      assert.deepEqual(t.seen.status, c.status);
      assert.equal(t.seen.indicator, c.indicator);
      assert.equal(t.flow.state.isCheckingForUpdates, false);
      assert.equal(t.seen.shown, false, 'a check never opens the dialog');
      assert.deepEqual(t.logged, c.logged ? [['Update check failed:', 'The update feed answered 500 Internal Server Error']] : []);
    }
  });

  it('shows "Checking..." while the check runs, and drops a second one without touching the line', async () => {
    const t = setUp();
    let answer;
    t.checks.push(() => new Promise((r) => { answer = r; }));
    const first = t.flow.checkForAppUpdates();
    assert.deepEqual(t.seen.status, { text: 'Checking...', kind: null });
    t.seen.status = { text: 'sentinel', kind: null };
    assert.equal(await t.flow.checkForAppUpdates({ announce: true }), null);
    assert.deepEqual(t.seen.status, { text: 'sentinel', kind: null });
    assert.equal(t.calls.check, 1);
    answer(null);
    await first;
    t.checks.push(async () => null);
    await t.flow.checkForAppUpdates({ announce: true });
    assert.equal(t.calls.check, 2, 'the next check after the first ended runs');
  });

  it('in a build without an update feed answers null at once and leaves the status line alone', async () => {
    const t = setUp({ offers: false });
    t.seen.status = { text: 'earlier text', kind: 'success' };
    assert.equal(await t.flow.checkForAppUpdates({ announce: true }), null);
    assert.deepEqual(t.seen.status, { text: 'earlier text', kind: 'success' });
    assert.equal(t.calls.check, 0);
  });

  it('keeps a found update and the indicator when a later check finds nothing or fails', async () => {
    const t = await withUpdateFound();
    t.checks.push(async () => null, async () => { throw 'offline'; });
    await t.flow.checkForAppUpdates({ announce: true });
    await t.flow.checkForAppUpdates();
    assert.equal(t.flow.state.availableUpdate, RECORD);
    assert.equal(t.seen.indicator, true);
    await t.flow.openUpdateModal();
    assert.equal(t.seen.newVersion, '1.18.0');
  });

  it('schedules one silent check 5,000 ms after start-up, which announces nothing', async () => {
    const t = setUp();
    t.flow.scheduleSilentCheck();
    assert.deepEqual(t.timers.map((x) => x.ms), [SILENT_CHECK_DELAY_MS]);
    assert.equal(SILENT_CHECK_DELAY_MS, 5000);
    t.checks.push(async () => null);
    await t.runTimers();
    assert.deepEqual(t.seen.status, { text: '', kind: null });
    assert.equal(t.timers.length, 0, 'no periodic re-check');
  });

  it('at start-up, a build with a feed schedules the silent check; one without says it does not update itself', async () => {
    const cases = [
      { offers: true, timers: [SILENT_CHECK_DELAY_MS], status: { text: '', kind: null }, offered: true },
      { offers: false, timers: [], status: { text: NO_FEED_STATUS, kind: null }, offered: false },
    ];
    for (const c of cases) {
      const t = setUp({ offers: c.offers });
      t.flow.start();
      assert.deepEqual([t.timers.map((x) => x.ms), t.seen.status, t.seen.checkOffered], [c.timers, c.status, c.offered]);
      assert.equal(t.calls.check, 0);
    }
    assert.equal(NO_FEED_STATUS,
      'This build does not update itself; install newer versions the way you installed this one.');
  });
});

describe('update dialog', () => {
  it('opens only with a found update, in the Ready state, with versions and notes', async () => {
    const none = setUp();
    await none.flow.openUpdateModal();
    assert.equal(none.seen.shown, false);

    const cases = [
      { notes: 'Faster sync\n<b>not markup</b>', version: async () => '1.17.11', current: '1.17.11', shownNotes: 'Faster sync\n<b>not markup</b>' },
      { notes: '', version: async () => '1.17.11', current: '1.17.11', shownNotes: null },
      { notes: undefined, version: async () => { throw 'refused'; }, current: 'unknown', shownNotes: null },
    ];
    for (const c of cases) {
      const t = setUp({ version: c.version });
      t.checks.push(async () => ({ version: '2.0.0-rc.1', notes: c.notes }));
      await t.flow.checkForAppUpdates();
      t.seen.progressShown = true;
      t.seen.buttons = { enabled: false, label: 'Retry' };
      await t.flow.openUpdateModal();
      assert.deepEqual(
        [t.seen.shown, t.seen.newVersion, t.seen.currentVersion, t.seen.notes, t.seen.progressShown, t.seen.buttons],
        [true, '2.0.0-rc.1', c.current, c.shownNotes, false, { enabled: true, label: 'Update Now' }]);
    }
  });

  it('keeps the previous attempt\'s bar and text on opening until the next start report', async () => {
    const t = await withUpdateFound();
    t.installs.push(async (on) => { on(started(100)); on(chunk(40)); throw 'Network error'; });
    await t.flow.openUpdateModal();
    await t.flow.performUpdate();
    t.flow.closeUpdateModal();
    await t.flow.openUpdateModal();
    assert.deepEqual([t.seen.bar, t.seen.progressText], [40, 'Update failed: Network error']);
  });

  it('closes when ready or failed, and stays open while updating and after the install', async () => {
    const t = await withUpdateFound();
    await t.flow.openUpdateModal();
    t.flow.closeUpdateModal();
    assert.equal(t.seen.shown, false);

    await t.flow.openUpdateModal();
    let finish;
    t.installs.push(() => new Promise((r) => { finish = r; }));
    const running = t.flow.performUpdate();
    t.flow.closeUpdateModal();
    assert.equal(t.seen.shown, true, 'updating');
    assert.equal(t.flow.isUpdating(), true);
    finish(null);
    await running;
    t.flow.closeUpdateModal();
    assert.equal(t.seen.shown, true, 'installed');
    assert.equal(t.flow.isUpdating(), true);
  });
});

describe('download and install', () => {
  it('turns the reports into the bar and the texts', async () => {
    const cases = [
      {
        name: 'a known length',
        reports: [started(1000), chunk(250), chunk(250), chunk(500), FINISHED],
        texts: ['Starting download...', 'Downloading... 25%', 'Downloading... 50%', 'Downloading... 100%', 'Installing...'],
        bars: [25, 50, 100, 100],
      },
      {
        name: 'no length: no percentage until the finish',
        reports: [started(null), chunk(10), chunk(10), FINISHED],
        texts: ['Starting download...', 'Installing...'],
        bars: [100],
      },
      {
        name: 'a length of 0 counts as none',
        reports: [started(0), chunk(5), FINISHED],
        texts: ['Starting download...', 'Installing...'],
        bars: [100],
      },
      {
        name: 'halves round up',
        reports: [started(200), chunk(1), chunk(2)],
        texts: ['Starting download...', 'Downloading... 1%', 'Downloading... 2%'],
        bars: [1, 2],
      },
      {
        // 23 / 40 × 100 in floating point lies just below 57.5.
        name: 'exact halves round up also where a floating product falls just short of them',
        reports: [started(40), chunk(23), chunk(17)],
        texts: ['Starting download...', 'Downloading... 58%', 'Downloading... 100%'],
        bars: [58, 100],
      },
      {
        name: 'halves of a larger total: 29, 57 and 113 of 200',
        reports: [started(200), chunk(29), chunk(28), chunk(56)],
        texts: ['Starting download...', 'Downloading... 15%', 'Downloading... 29%', 'Downloading... 57%'],
        bars: [15, 29, 57],
      },
      {
        name: 'more bytes than announced: above 100, as computed',
        reports: [started(100), chunk(80), chunk(45), FINISHED],
        texts: ['Starting download...', 'Downloading... 80%', 'Downloading... 125%', 'Installing...'],
        bars: [80, 125, 100],
      },
    ];
    for (const c of cases) {
      const t = await withUpdateFound();
      t.installs.push(reports(...c.reports));
      await t.flow.openUpdateModal();
      await t.flow.performUpdate();
      assert.deepEqual(t.seen.texts.slice(0, -1), c.texts, c.name);
      assert.deepEqual(t.seen.bars, c.bars, c.name);
      assert.equal(t.seen.texts.at(-1), 'Update installed. Restarting...', c.name);
    }
    assert.equal(progressPercent(5, 0), null);
  });

  it('disables both buttons while updating and ignores a second start', async () => {
    const t = await withUpdateFound();
    await t.flow.openUpdateModal();
    let finish;
    t.installs.push(() => new Promise((r) => { finish = r; }));
    const running = t.flow.performUpdate();
    assert.deepEqual([t.seen.progressShown, t.seen.buttons], [true, { enabled: false, label: 'Updating...' }]);
    await t.flow.performUpdate();
    assert.equal(t.calls.install, 1);
    finish(null);
    await running;
    assert.deepEqual(t.seen.buttons, { enabled: false, label: 'Updating...' });
  });

  it('a failure offers Retry, which counts from 0 again with the same release', async () => {
    const t = await withUpdateFound();
    await t.flow.openUpdateModal();
    const seenRecords = [];
    t.installs.push(async (on, record) => {
      seenRecords.push(record);
      on(started(100)); on(chunk(60));
      throw "The update's signature does not verify";
    });
    await t.flow.performUpdate();
    assert.equal(t.seen.progressText, "Update failed: The update's signature does not verify");
    assert.deepEqual(t.seen.buttons, { enabled: true, label: 'Retry' });
    assert.equal(t.flow.isUpdating(), false);
    assert.deepEqual(t.logged, [['Update failed:', "The update's signature does not verify"]]);
    assert.equal(t.timers.length, 0, 'no relaunch after a failure');

    t.installs.push(async (on, record) => { seenRecords.push(record); on(started(100)); on(chunk(30)); on(FINISHED); });
    await t.flow.performUpdate();
    assert.ok(t.seen.texts.includes('Downloading... 30%'), 'the retry started from 0, not from 60');
    assert.deepEqual(seenRecords, [RECORD, RECORD]);
    assert.equal(t.seen.progressText, 'Update installed. Restarting...');
  });

  it('relaunches 1,000 ms after the install, and says so when the relaunch fails', async () => {
    for (const fails of [false, true]) {
      const t = await withUpdateFound({
        relaunch: fails ? async () => { throw 'cannot start /opt/coffernook'; } : async () => null,
      });
      await t.flow.openUpdateModal();
      t.installs.push(reports(started(10), chunk(10), FINISHED));
      await t.flow.performUpdate();
      assert.equal(t.calls.relaunch, 0, 'not before the delay');
      assert.deepEqual(t.timers.map((x) => x.ms), [RELAUNCH_DELAY_MS]);
      assert.equal(RELAUNCH_DELAY_MS, 1000);
      await t.runTimers();
      assert.equal(t.calls.relaunch, 1);
      assert.equal(t.seen.progressText, fails ? 'Please restart the app manually.' : 'Update installed. Restarting...');
      assert.deepEqual(t.logged, fails ? [['Failed to relaunch:', 'cannot start /opt/coffernook']] : []);
      assert.deepEqual(t.seen.buttons, { enabled: false, label: 'Updating...' });
      assert.equal(t.flow.isUpdating(), true);
      t.flow.closeUpdateModal();
      assert.equal(t.seen.shown, true);
    }
  });

  it('does nothing without a found update', async () => {
    const t = setUp();
    await t.flow.performUpdate();
    assert.equal(t.calls.install, 0);
    assert.equal(t.flow.isUpdating(), false);
  });
});
