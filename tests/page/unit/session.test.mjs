// The lock and unlock steps that the page's areas join.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { createSession } from '../../../src/core/session.js';

// Steps that write what they do into `log`; async ones finish a turn later, so that a step
// not awaited would show up out of order.
function stepsFor(session, log) {
  session.beforeLock(() => log.push('stop timer'));
  session.afterLock(async () => { await null; log.push('empty vault'); });
  session.afterLock(() => log.push('empty finance'));
  session.afterUnlock(async () => { await null; log.push('reload'); });
  session.afterUnlock(() => log.push('start timer'));
  session.lockRefused(() => log.push('restart timer'));
}

describe('session steps', () => {
  it('run around the lock command and after an unlock, in order, each awaited', async () => {
    const session = createSession();
    const log = [];
    stepsFor(session, log);
    await session.lock(async () => { await null; log.push('lock_vault'); });
    assert.deepEqual(log, ['stop timer', 'lock_vault', 'empty vault', 'empty finance']);
    log.length = 0;
    await session.unlocked();
    assert.deepEqual(log, ['reload', 'start timer']);
  });

  it('a failing step is logged and the others still run', async (t) => {
    const errors = t.mock.method(console, 'error', () => {});
    const session = createSession();
    const log = [];
    session.afterLock(() => { throw new Error('boom'); });
    session.afterUnlock(async () => { throw 'reload refused'; });
    stepsFor(session, log);
    await session.lock(() => log.push('lock_vault'));
    await session.unlocked();
    assert.deepEqual(log, ['stop timer', 'lock_vault', 'empty vault', 'empty finance', 'reload', 'start timer']);
    assert.deepEqual(errors.mock.calls.map((c) => [c.arguments[0], String(c.arguments[1])]), [
      ['Failed to empty after the lock:', 'Error: boom'],
      ['Failed to load after unlocking:', 'reload refused'],
    ]);
  });

  it('a refused lock command runs no step after it, starts again what was stopped and reaches the caller', async () => {
    const session = createSession();
    const log = [];
    stepsFor(session, log);
    await assert.rejects(session.lock(() => Promise.reject('IO error: No space left on device')),
      (e) => e === 'IO error: No space left on device');
    assert.deepEqual(log, ['stop timer', 'restart timer']);
    // The next lock that succeeds runs the steps after it, and not the refused ones.
    log.length = 0;
    await session.lock(() => log.push('lock_vault'));
    assert.deepEqual(log, ['stop timer', 'lock_vault', 'empty vault', 'empty finance']);
  });
});
