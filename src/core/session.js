// The vault's lock and unlock as steps that the page's areas join, so that the PIN screens
// need to know nothing of them and no import points upwards. No DOM: node --test imports this
// module directly.
//
//   beforeLock(step)   runs before the lock command is sent (stop timers that would call
//                      the back end); it empties nothing, since the back end may refuse the
//                      lock and the person then goes on working with everything as it was
//   afterLock(step)    runs once the back end is locked (empty every list of vault and
//                      finance data the page holds)
//   lockRefused(step)  runs when the back end refused the lock and the vault stays open
//                      (start again what the steps before the lock stopped)
//   afterUnlock(step)  runs after a set-up or unlock opened the vault, before the main screen
//                      is shown (reload, start timers)
//
// Steps run one after the other in the order they were added, each awaited. A failing step is
// written to the console and the others still run: the lock must empty everything, and the way
// to the main screen must not stop at a failed reload.

export function createSession() {
  const before = [];
  const after = [];
  const unlocked = [];
  const refused = [];
  const runAll = async (steps, what) => {
    for (const step of steps) {
      try {
        await step();
      } catch (e) {
        console.error(what, e);
      }
    }
  };
  return {
    beforeLock: (step) => void before.push(step),
    afterLock: (step) => void after.push(step),
    afterUnlock: (step) => void unlocked.push(step),
    lockRefused: (step) => void refused.push(step),
    // The lock: the steps before, then `sendLock` (the lock command), then the steps after.
    // When the command fails, the vault is still open: the refused steps run instead, and the
    // failure reaches the caller.
    async lock(sendLock) {
      await runAll(before, 'Failed to prepare the lock:');
      try {
        await sendLock();
      } catch (e) {
        await runAll(refused, 'Failed to resume after a refused lock:');
        throw e;
      }
      await runAll(after, 'Failed to empty after the lock:');
    },
    async unlocked() {
      await runAll(unlocked, 'Failed to load after unlocking:');
    },
  };
}

const pageSession = createSession();
export const beforeLock = pageSession.beforeLock;
export const afterLock = pageSession.afterLock;
export const afterUnlock = pageSession.afterUnlock;
export const lockRefused = pageSession.lockRefused;
export const lockSession = pageSession.lock;
export const unlockedSession = pageSession.unlocked;
