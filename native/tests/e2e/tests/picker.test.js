// The file dialogs, answered by the test as a person would: with the keyboard, through the
// X server. The page keeps being served while a dialog is open.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, prepareFolder, ended, xdotool, APP_BINARY } = require('../harness');

let app;
let documents;
before(async () => {
  // The desktop names a Documents folder (as xdg-user-dirs writes it), which a test makes and
  // removes; the application runs in a working folder of its own, neither of them.
  const folder = prepareFolder(APP_BINARY);
  documents = path.join(folder.env.HOME, 'Documents');
  fs.mkdirSync(folder.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(folder.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  app = await startApp({ folder, accessible: true });
});
after(async () => {
  await app?.close();
});

// Starts a command in the page without waiting; its outcome lands in window.pending[key].
const start = (key, command, args) => app.script(function (key, command, args) {
  window.pending = window.pending || {};
  window.pending[key] = null;
  window.nookHost.invoke(command, args).then(
      (value) => { window.pending[key] = { ok: true, value }; },
      (error) => { window.pending[key] = { ok: false, error }; });
}, key, command, args);

const outcome = (key) => app.waitFor(() => app.script((k) => window.pending[k], key), `${key} to answer`);

// Escape, until the command answers: a key that comes before the dialog has taken the
// keyboard is lost, one after the dialog closed reaches the page, which ignores it.
const cancel = (key) => app.waitFor(() => {
  xdotool('key', 'Escape');
  return app.script((k) => window.pending[k], key);
}, `${key} to answer the cancel`);

test('pick_file answers the file the user chose', async () => {
  const file = path.join(app.dir, 'chosen file.txt');
  fs.writeFileSync(file, 'x');
  await start('one', 'pick_file', {});
  await app.fileDialog('Select a file to add');
  // The main loop is free while the dialog is up.
  assert.deepEqual(await app.invoke('check_tos_accepted', {}), { ok: true, value: false });
  await app.choosePath(file);
  assert.deepEqual(await outcome('one'), { ok: true, value: file });
});

test('a cancelled pick_files answers an empty list, a cancelled pick_folder null', async () => {
  await start('many', 'pick_files', {});
  await app.fileDialog('Select files to add');
  assert.deepEqual(await cancel('many'), { ok: true, value: [] });
  await start('folder', 'pick_folder', {});
  await app.fileDialog('Select a folder to add');
  assert.deepEqual(await cancel('folder'), { ok: true, value: null });
});

test('pick_save_path proposes the name and answers the chosen path without writing', async () => {
  await start('save', 'pick_save_path', { defaultName: 'tax 2024.pdf' });
  await app.fileDialog('Export file');
  // The name field holds the proposed name with its stem selected: typing replaces the stem
  // and keeps the extension.
  await app.waitFor(() => app.focusedText() === 'tax 2024.pdf', 'the proposed name');
  const target = path.join(app.dir, 'export.pdf');
  await app.typeAndConfirm(path.join(app.dir, 'export'), target);
  assert.deepEqual(await outcome('save'), { ok: true, value: target });
  assert.equal(fs.existsSync(target), false);
});

// A name typed without a folder, or the proposed name taken as it is, lands in the folder the
// dialog opened in: the Documents folder when there is one, else the home folder; never the
// folder the application was started from.
test('the file dialogs open in the Documents folder, else in the home folder', async () => {
  const cases = [
    { documents: false, folder: app.env.HOME },
    { documents: true, folder: documents },
  ];
  for (const c of cases) {
    if (c.documents) fs.mkdirSync(documents);
    else fs.rmSync(documents, { recursive: true, force: true });
    const what = c.documents ? 'with Documents' : 'without Documents';
    await start('save', 'pick_save_path', { defaultName: 'report.pdf' });
    await app.fileDialog('Export file');
    await app.waitFor(() => app.focusedText() === 'report.pdf', 'the proposed name');
    await app.typeAndConfirm('', 'report.pdf');
    assert.deepEqual(await outcome('save'), { ok: true, value: path.join(c.folder, 'report.pdf') }, what);

    fs.writeFileSync(path.join(c.folder, 'statement.txt'), 'x');
    await start('open', 'pick_file', {});
    await app.fileDialog('Select a file to add');
    await app.choosePath('statement.txt');
    assert.deepEqual(await outcome('open'), { ok: true, value: path.join(c.folder, 'statement.txt') }, what);
  }
});

test('quitting while a dialog task still waits ends the application', async () => {
  const pid = app.pid();
  await start('left', 'pick_file', {});
  await app.fileDialog('Select a file to add');
  execFileSync('wmctrl', ['-i', '-c', app.xWindow()]);
  await app.waitFor(() => ended(pid), 'the process to end');
});
