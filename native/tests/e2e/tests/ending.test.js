// Ended by a log-out, a shutdown or a signal, the application leaves as a window close does: a
// change whose own save had failed is saved once more and is there at the next start. The
// ways tried: SIGTERM (what a session manager and a shutdown send), SIGHUP (the terminal or
// the session went away), the end of the X server itself, on an X server of the test's own,
// and the end of a Wayland compositor (a log-out of a Wayland desktop, Debian's default), a
// weston of the test's own nested in the run's X server.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startApp, ended, waitFor } = require('../harness');

const PIN = '86420';

// A note renamed while its save fails: vault.enc is replaced by a folder, over which the
// save's rename fails, so the new title exists only in memory. Then the folder goes, and the
// next save writes a whole vault.enc again.
async function renameWhileTheSaveFails(app) {
  assert.deepEqual(await app.invoke('setup_pin', { pin: PIN }), { ok: true, value: null });
  const note = await app.invoke('create_text_note', { title: 'before', content: 'x', tags: [] });
  assert.equal(note.ok, true, JSON.stringify(note));
  const vault = path.join(app.appDir, 'data', 'vault', 'vault.enc');
  fs.rmSync(vault);
  fs.mkdirSync(vault);
  fs.writeFileSync(path.join(vault, 'in the way'), '');
  const renamed = await app.invoke('update_document_title', { id: note.value.id, title: 'after' });
  assert.equal(renamed.ok, false, 'the save was to fail');
  fs.rmSync(vault, { recursive: true });
}

async function titlesAfterRestart(app, env = {}) {
  const again = await startApp({ folder: app.folder, env });
  try {
    assert.deepEqual(await again.invoke('verify_pin', { pin: PIN }), { ok: true, value: true });
    const listed = await again.invoke('list_documents', {});
    return listed.value.map((d) => d.title);
  } finally {
    await again.close();
  }
}

for (const signal of ['SIGTERM', 'SIGHUP']) {
  test(`${signal} saves a change whose save had failed`, async () => {
    const app = await startApp();
    try {
      await renameWhileTheSaveFails(app);
      const pid = app.pid();
      process.kill(pid, signal);
      await app.waitFor(() => ended(pid), `the application to end on ${signal}`);
      await app.quit();
      assert.doesNotMatch(app.log.join(''), /could not be saved/);
    } catch (e) {
      await app.close();
      throw e;
    }
    assert.deepEqual(await titlesAfterRestart(app), ['after']);
  });
}

// An X server of the test's own, which the test then ends.
async function startXServer(display) {
  const proc = spawn('Xvfb', [display, '-ac', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'],
      { stdio: 'ignore' });
  const socket = `/tmp/.X11-unix/X${display.slice(1)}`;
  await waitFor(() => fs.existsSync(socket) || proc.exitCode !== null, `the X server ${display}`);
  assert.equal(proc.exitCode, null, `the X server ${display} did not start`);
  return proc;
}

// Starts the application on a display of the test's own, makes the change whose save fails,
// ends the display with `end`, and answers the application once it has ended with it.
async function endedWithItsDisplay(env, end, what) {
  const app = await startApp({ env });
  try {
    await renameWhileTheSaveFails(app);
    const running = app.processes();
    end();
    await app.waitFor(() => running.every(ended), `the application to end with ${what}`, 20000);
    await app.quit();
    // (On Wayland the web process, a client of the compositor too, ends with the toolkit's own
    // message.)
    assert.doesNotMatch(app.log.join(''), /could not be saved/);
    return app;
  } catch (e) {
    await app.close();
    throw e;
  }
}

test('the end of the X server saves a change whose save had failed', async () => {
  const display = `:${200 + (process.pid % 500)}`;
  const xserver = await startXServer(display);
  let app;
  try {
    app = await endedWithItsDisplay({ DISPLAY: display }, () => xserver.kill('SIGTERM'), 'its X server');
  } finally {
    if (xserver.exitCode === null) xserver.kill('SIGKILL');
  }
  assert.deepEqual(await titlesAfterRestart(app, { DISPLAY: process.env.DISPLAY }), ['after']);
});

// A Wayland compositor of the test's own, a window of the run's X server.
async function startWeston() {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'coffernook-wayland-'));
  fs.chmodSync(runtime, 0o700);
  const proc = spawn('weston', ['--backend=x11-backend.so', '--width=1280', '--height=800',
    '--socket=wayland-test', '--idle-time=0'], { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, stdio: 'ignore' });
  const socket = path.join(runtime, 'wayland-test');
  await waitFor(() => fs.existsSync(socket) || proc.exitCode !== null, 'the compositor');
  assert.equal(proc.exitCode, null, 'the compositor did not start');
  return { proc, socket, runtime };
}

const NO_WESTON = spawnSync('sh', ['-c', 'command -v weston']).status === 0 ? false : 'weston is not installed';

test('the end of the Wayland compositor saves a change whose save had failed', { skip: NO_WESTON }, async () => {
  const weston = await startWeston();
  let app;
  try {
    app = await endedWithItsDisplay({ WAYLAND_DISPLAY: weston.socket, GDK_BACKEND: 'wayland' },
        () => weston.proc.kill('SIGTERM'), 'its compositor');
  } finally {
    if (weston.proc.exitCode === null) weston.proc.kill('SIGKILL');
    fs.rmSync(weston.runtime, { recursive: true, force: true });
  }
  assert.deepEqual(await titlesAfterRestart(app, { WAYLAND_DISPLAY: '', GDK_BACKEND: 'x11' }), ['after']);
});

// Four files of 64 MiB each: an import that is still at work when the window is closed.
function bigFiles(dir) {
  const files = [];
  for (let i = 0; i < 4; i++) {
    const file = path.join(dir, `big-${i}.bin`);
    const fd = fs.openSync(file, 'w');
    const chunk = Buffer.alloc(16 << 20, i + 1);
    for (let k = 0; k < 4; k++) fs.writeSync(fd, chunk);
    fs.closeSync(fd);
    files.push(file);
  }
  return files;
}

// A window closed while the back end is still at work: what the page asked for before the
// close is done before the end, as it would be had the window waited for it. Here a note is
// saved behind a long import, and the window is closed while the import runs.
test('closing the window while an import runs keeps the import and the note saved meanwhile', async () => {
  const app = await startApp();
  let noteId;
  let files;
  const attachments = path.join(app.appDir, 'data', 'vault', 'attachments');
  try {
    assert.deepEqual(await app.invoke('setup_pin', { pin: PIN }), { ok: true, value: null });
    const note = await app.invoke('create_text_note', { title: 'shopping', content: 'draft', tags: [] });
    noteId = note.value.id;
    files = bigFiles(app.dir);
    // The import, then the note's new text; neither is awaited.
    await app.script((paths, id) => {
      window.nookHost.invoke('add_file_attachments_bulk', { filePaths: paths }).catch(() => {});
      window.nookHost.invoke('update_text_note', { id, title: 'shopping', content: 'final', tags: [] })
          .catch(() => {});
    }, files, noteId);
    await app.waitFor(() => fs.existsSync(attachments) &&
        fs.readdirSync(attachments).some((f) => f.endsWith('.enc')), 'the first attachment file', 20000, 5);
    const pid = app.pid();
    spawnSync('wmctrl', ['-c', 'CofferNook']);
    await app.waitFor(() => ended(pid), 'the application to end', 60000);
    await app.quit();
    assert.doesNotMatch(app.log.join(''), /still at work|could not be saved/);
  } catch (e) {
    await app.close();
    throw e;
  } finally {
    for (const f of files ?? []) fs.rmSync(f, { force: true });
  }
  const again = await startApp({ folder: app.folder });
  try {
    assert.deepEqual(await again.invoke('verify_pin', { pin: PIN }), { ok: true, value: true });
    const listed = await again.invoke('list_documents', {});
    const named = new Set(listed.value.map((d) => `${d.id}.enc`));
    const stray = fs.readdirSync(attachments).filter((f) => f.endsWith('.enc') && !named.has(f));
    const doc = await again.invoke('get_document', { id: noteId });
    assert.deepEqual({ note: doc.value.document_type.content, imported: named.size - 1, stray },
        { note: 'final', imported: 4, stray: [] });
  } finally {
    await again.close();
  }
});

// SIGTERM (a log-out) comes while a relaunch waits behind an import: the import and the
// relaunch's lock run, and the run ends as soon as they are done, not after the end's bound
// (the relaunch's start, which needs the main thread the end holds, gives up).
test('SIGTERM while a relaunch waits behind an import ends the run once both are done', async () => {
  const record = path.join(os.tmpdir(), `coffernook-relaunch-${process.pid}.txt`);
  const app = await startApp({ env: { COFFERNOOK_TEST_RELAUNCH_RECORD: record } });
  const many = path.join(app.dir, 'many');
  try {
    assert.deepEqual(await app.invoke('setup_pin', { pin: PIN }), { ok: true, value: null });
    fs.mkdirSync(many);
    const files = [];
    for (let i = 0; i < 2000; i++) {
      const file = path.join(many, `receipt-${i}.bin`);
      fs.writeFileSync(file, `receipt ${i}`);
      files.push(file);
    }
    await app.script((paths) => {
      window.nookHost.invoke('add_file_attachments_bulk', { filePaths: paths }).catch(() => {});
      window.nookHost.process.relaunch().catch(() => {});
    }, files);
    const attachments = path.join(app.appDir, 'data', 'vault', 'attachments');
    await app.waitFor(() => fs.existsSync(attachments) && fs.readdirSync(attachments).length > 0,
        'the import to begin', 20000, 5);
    const pid = app.pid();
    const sentAt = Date.now();
    process.kill(pid, 'SIGTERM');
    await app.waitFor(() => ended(pid), 'the application to end', 60000);
    const took = Date.now() - sentAt;
    assert.deepEqual({ log: app.log.join('').match(/\[STORE\].*/g), fast: took < 8000 },
        { log: null, fast: true }, `ended ${took} ms after SIGTERM`);
  } finally {
    fs.rmSync(many, { recursive: true, force: true });
    fs.rmSync(record, { force: true });
    await app.close();
  }
});
