// The shell's update service as the bridge's update object reaches it (updater.check,
// updater.download_and_install, updater.events) and the process relaunch, played from a script
// that a test sets on `updaterOf(backend)`:
//   offer       the release the check answers ({version, currentVersion, notes, date}) or null
//   checkError  a text every check fails with, or null
//   holdCheck() the next check waits until the returned function is called
//   plan(p)     the next install attempt: p.batches, the reports delivered one batch per poll
//               of the bridge, then p.error (null: installed); with p.stepped each poll,
//               the last one included, waits for one step()
//   relaunchError  a text the relaunch fails with, or null; `relaunches` counts the starts
// The error texts are the shell's own.
'use strict';

const { defineShellOperation } = require('./fake-backend');

const NO_SUCH_OFFER = 'This update is no longer offered; check for updates again';
const INSTALL_RUNNING = 'An update is already being installed';
const NO_SUCH_JOB = 'No such update is being installed';

class FakeUpdater {
  constructor() {
    this.offer = null;
    this.checkError = null;
    this.checkGate = null;
    this.plans = [];
    this.job = null;
    this.nextJob = 1;
    this.credits = 0;
    this.waiters = [];
    this.relaunchError = null;
    this.relaunches = 0;
  }

  holdCheck() {
    let release;
    this.checkGate = new Promise((r) => { release = r; });
    return release;
  }

  plan({ batches = [], error = null, stepped = false }) {
    this.plans.push({ batches, error, stepped });
  }

  // Lets one waiting (or the next) poll of a stepped install answer.
  step() {
    const waiter = this.waiters.shift();
    if (waiter) waiter();
    else this.credits += 1;
  }

  async waitForStep() {
    if (this.credits > 0) {
      this.credits -= 1;
      return;
    }
    await new Promise((r) => this.waiters.push(r));
  }
}

const updaters = new WeakMap();
function updaterOf(backend) {
  if (!updaters.has(backend)) updaters.set(backend, new FakeUpdater());
  return updaters.get(backend);
}

const ok = (value) => ({ ok: true, value });

defineShellOperation('updater.check', async function check() {
  const u = updaterOf(this);
  if (u.checkGate) {
    const gate = u.checkGate;
    u.checkGate = null;
    await gate;
  }
  if (u.checkError !== null) throw u.checkError;
  return ok(u.offer);
});

defineShellOperation('updater.download_and_install', function start(args) {
  const u = updaterOf(this);
  if (u.job && !u.job.done) throw INSTALL_RUNNING;
  if (!u.offer || u.offer.version !== args?.version) throw NO_SUCH_OFFER;
  const plan = u.plans.shift();
  if (!plan) throw new Error('the test planned no install attempt');
  u.job = { id: u.nextJob++, plan, delivered: 0, done: false };
  return ok(u.job.id);
});

defineShellOperation('updater.events', async function events(args) {
  const u = updaterOf(this);
  const job = u.job;
  if (!job || job.id !== args?.job) throw NO_SUCH_JOB;
  if (job.plan.stepped) await u.waitForStep();
  if (job.delivered < job.plan.batches.length) {
    const batch = job.plan.batches[job.delivered++];
    return ok({ events: batch, done: false, error: null });
  }
  job.done = true;
  return ok({ events: [], done: true, error: job.plan.error });
});

defineShellOperation('process.restart', function restart() {
  const u = updaterOf(this);
  u.relaunches += 1;
  if (u.relaunchError !== null) throw u.relaunchError;
  return ok(null);
});

module.exports = { updaterOf };
