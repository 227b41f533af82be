// The web view's processes keep what the page shows beyond the reach of other programs: each
// web process of the application is non-dumpable from its start (a program of the same user
// can neither read its memory nor attach to it, and a crash writes no core), and after a lock
// the page's JavaScript garbage is collected, so what the page let go of does not linger.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { startApp, prepareFolder, ended, waitFor, APP_BINARY } = require('../harness');

// The running processes whose parent is `pid`, with their command names.
function children(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) !== pid || fields[0] === 'Z') continue;
      out.push({ pid: Number(entry), name: fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim() });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// The kernel gives the files of a process that is not dumpable to root (user and group 0);
// those of a dumpable one belong to its own user and group. Run as root, the application is
// started with a group of its own (nogroup), so that the two can be told apart there too.
test('every web process of the application is not dumpable', async () => {
  const folder = prepareFolder(APP_BINARY);
  const asRoot = process.getuid() === 0;
  const group = asRoot ? 65534 : process.getgid();
  const app = spawn(folder.exe, [], { env: folder.env, stdio: 'ignore', ...(asRoot ? { gid: group } : {}) });
  try {
    const owner = (pid) => {
      const st = fs.statSync(`/proc/${pid}/status`);
      return { uid: st.uid, gid: st.gid };
    };
    const helpers = await waitFor(() => {
      const found = children(app.pid);
      return found.some((c) => c.name.startsWith('WebKitWebProces')) &&
        found.some((c) => c.name.startsWith('WebKitNetworkP')) ? found : null;
    }, 'the web and network processes', 30000);
    // The check itself: the network process, which loads no extension, stays dumpable.
    const network = helpers.find((c) => c.name.startsWith('WebKitNetworkP'));
    assert.deepEqual(owner(network.pid), { uid: process.getuid(), gid: group }, 'the network process');
    // A web process makes itself non-dumpable as it starts; give it that moment.
    for (const web of helpers.filter((c) => c.name.startsWith('WebKitWebProces'))) {
      await waitFor(() => owner(web.pid).gid === 0, `web process ${web.pid} to turn non-dumpable`, 10000)
        .catch(() => {});
      assert.deepEqual(owner(web.pid), { uid: 0, gid: 0 }, `web process ${web.pid}`);
    }
    assert.deepEqual(owner(app.pid), { uid: 0, gid: 0 }, 'the application itself');
  } finally {
    app.kill('SIGKILL');
    await waitFor(() => app.exitCode !== null || app.signalCode !== null, 'the application to end');
    fs.rmSync(folder.dir, { recursive: true, force: true });
  }
});

test('after a lock, what the page let go of is collected', async () => {
  const app = await startApp();
  try {
    assert.deepEqual(await app.invoke('setup_pin', { pin: '97531' }), { ok: true, value: null });
    // Held only weakly once this script has ended: as the page's lists are once it has emptied
    // them at the lock.
    await app.script(() => {
      window.__dropped = new WeakRef({ note: 'a note that was shown '.repeat(1000) });
    });
    assert.equal(await app.script(() => window.__dropped.deref() !== undefined), true);
    // The collection is asked for right behind the lock's answer; left to itself the engine
    // took 3 to 12 s for the same object here.
    assert.deepEqual(await app.invoke('lock_vault', {}), { ok: true, value: null });
    await app.waitFor(() => app.script(() => window.__dropped.deref() === undefined),
        'the dropped object to be collected', 1000);
  } finally {
    await app.close();
  }
});
