// The web view's processes keep what the page shows beyond the reach of other programs: each
// web process of the application is non-dumpable from its start (a program of the same user
// can neither read its memory nor attach to it, and a crash writes no core), and after a lock
// the page's JavaScript garbage is collected, so what the page let go of does not linger.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  startApp, startPage, prepareFolder, ended, waitFor, shownWindow, activate, xdotool, APP_BINARY, PAGE_SKIP,
} = require('../harness');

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

const webProcesses = (pid) => children(pid).filter((c) => c.name.startsWith('WebKitWebProces'))
    .map((c) => c.pid);

// The page's web process ends (the system took it for memory, or WebKit crashed): the window
// does not stay frozen on its last picture with the vault open behind it. The vault is locked
// as the page's lock does (its ledger saved once more), and a new web process shows the page
// again at its unlock screen, where the PIN opens the vault as before. Without automation (a
// driver's session ends with its page): the PIN is typed into the window, and the inbox,
// which the page empties only while the vault is open, shows each time that it is.
test('a page whose web process ends starts again, the vault locked', { skip: PAGE_SKIP }, async () => {
  const PIN = '97531';
  const setUp = await startPage();
  assert.deepEqual(await setUp.invoke('setup_pin', { pin: PIN }), { ok: true, value: null });
  await setUp.quit();
  const folder = setUp.folder;
  const inbox = path.join(folder.appDir, 'inbox');
  const ledger = path.join(folder.appDir, 'data', 'finance', 'finance.db.enc');
  let stderr = '';
  const app = spawn(folder.exe, [], { env: folder.env, stdio: ['ignore', 'ignore', 'pipe'] });
  app.stderr.on('data', (d) => { stderr += d; });
  const running = () => assert.equal(app.exitCode, null, `the application ended: ${stderr}`);
  // Types the PIN into the unlock screen until the inbox's file is taken in; keys typed
  // while the page still loads go nowhere, and a row left half full is emptied first.
  const unlockAndTake = async (name) => {
    fs.writeFileSync(path.join(inbox, name), name);
    await waitFor(async () => {
      running();
      const window = shownWindow('CofferNook');
      if (!window) return false;
      activate(window);
      xdotool('key', '--clearmodifiers', ...Array(5).fill('BackSpace'));
      xdotool('type', '--delay', '50', PIN);
      return waitFor(() => !fs.existsSync(path.join(inbox, name)), `${name} taken in`, 8000)
        .then(() => true, () => false);
    }, `the vault to open and take in ${name}`, 90000, 0);
  };
  try {
    fs.mkdirSync(inbox, { recursive: true });
    await unlockAndTake('first.txt');
    // The ledger of a new vault is written by its first save, the lock's the latest.
    const stamp = () => (fs.existsSync(ledger) ? `${fs.statSync(ledger).ino} ${fs.statSync(ledger).mtimeMs}` : null);
    const before = stamp();
    const old = webProcesses(app.pid);
    assert.ok(old.length > 0, 'a web process');
    for (const pid of old) process.kill(pid, 'SIGKILL');
    await waitFor(() => webProcesses(app.pid).some((pid) => !old.includes(pid)), 'a new web process', 30000);
    await waitFor(() => /the vault is locked and the page starts again/.test(stderr), 'the line on stderr', 10000);
    assert.match(stderr, /\[PAGE\] The page's web process ended \(it crashed\); the vault is locked and the page starts again\n/);
    running();
    assert.notEqual(stamp(), before, 'the lock saved the ledger');
    assert.notEqual(stamp(), null, 'the lock saved the ledger');
    await unlockAndTake('second.txt');
    execFileSync('wmctrl', ['-c', 'CofferNook']);
    await waitFor(() => app.exitCode !== null, 'the application to end', 30000);
    assert.equal(app.exitCode, 0, stderr);
    assert.doesNotMatch(stderr, /could not be/);
  } catch (e) {
    app.kill('SIGKILL');
    await waitFor(() => app.exitCode !== null || app.signalCode !== null, 'the application to end');
    fs.rmSync(folder.dir, { recursive: true, force: true });
    throw e;
  }
  // Both files are documents of the vault.
  const again = await startPage({ folder });
  try {
    assert.deepEqual(await again.invoke('verify_pin', { pin: PIN }), { ok: true, value: true });
    const listed = await again.invoke('list_documents', {});
    assert.deepEqual(listed.value.map((d) => d.title).sort(), ['first.txt', 'second.txt']);
  } finally {
    await again.close();
  }
});

// When the lock is refused, because a change still cannot be saved, a new page could only
// unlock the vault from its file, without the change: the run ends as a window close does,
// with one more save, and says on stderr what was lost.
test('a page whose web process ends while a change cannot be saved ends the run', async () => {
  const app = await startApp();
  try {
    assert.deepEqual(await app.invoke('setup_pin', { pin: '97531' }), { ok: true, value: null });
    const note = await app.invoke('create_text_note', { title: 'before', content: 'x', tags: [] });
    assert.equal(note.ok, true, JSON.stringify(note));
    const vault = path.join(app.appDir, 'data', 'vault', 'vault.enc');
    fs.rmSync(vault);
    fs.mkdirSync(vault);
    fs.writeFileSync(path.join(vault, 'in the way'), '');
    assert.equal((await app.invoke('update_document_title', { id: note.value.id, title: 'after' })).ok, false);
    const pid = app.pid();
    for (const web of webProcesses(pid)) process.kill(web, 'SIGKILL');
    await app.waitFor(() => ended(pid), 'the application to end', 30000);
    const log = app.log.join('');
    assert.match(log, /\[PAGE\] The vault could not be locked for a new page \(a change could not be saved\); the run ends/);
    assert.match(log, /\[STORE\] The latest changes could not be saved \(IO error: .*\); they are lost/);
  } finally {
    await app.close();
  }
});
