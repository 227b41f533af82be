// The file dialogs, answered by the test as a person would: with the keyboard, through the
// X server. The page keeps being served while a dialog is open.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, sleep } = require('../harness');

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.close();
});

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// Starts a command in the page without waiting; its outcome lands in window.pending[key].
const start = (key, command, args) => app.script(function (key, command, args) {
  window.pending = window.pending || {};
  window.pending[key] = null;
  window.nookHost.invoke(command, args).then(
      (value) => { window.pending[key] = { ok: true, value }; },
      (error) => { window.pending[key] = { ok: false, error }; });
}, key, command, args);

const outcome = (key) => app.waitFor(() => app.script((k) => window.pending[k], key), `${key} to answer`);

// Waits for the dialog of this title and gives it the keyboard.
async function dialog(title) {
  const id = await app.waitFor(() => {
    try {
      return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
    } catch {
      return null;  // not mapped yet
    }
  }, `the dialog "${title}"`);
  xdotool('windowactivate', '--sync', id);
  await sleep(200);
  return id;
}

async function typePath(file) {
  xdotool('key', '--clearmodifiers', 'ctrl+l');
  await sleep(200);
  xdotool('type', '--delay', '10', file);
  await sleep(200);
  xdotool('key', 'Return');
}

test('pick_file answers the file the user chose', async () => {
  const file = path.join(app.dir, 'chosen file.txt');
  fs.writeFileSync(file, 'x');
  await start('one', 'pick_file', {});
  await dialog('Select a file to add');
  // The main loop is free while the dialog is up.
  assert.deepEqual(await app.invoke('check_tos_accepted', {}), { ok: true, value: false });
  await typePath(file);
  assert.deepEqual(await outcome('one'), { ok: true, value: file });
});

test('a cancelled pick_files answers an empty list, a cancelled pick_folder null', async () => {
  await start('many', 'pick_files', {});
  await dialog('Select files to add');
  xdotool('key', 'Escape');
  assert.deepEqual(await outcome('many'), { ok: true, value: [] });
  await start('folder', 'pick_folder', {});
  await dialog('Select a folder to add');
  xdotool('key', 'Escape');
  assert.deepEqual(await outcome('folder'), { ok: true, value: null });
});

test('pick_save_path proposes the name and answers the chosen path without writing', async () => {
  await start('save', 'pick_save_path', { defaultName: 'tax 2024.pdf' });
  await dialog('Export file');
  // The name field holds the proposed name with its stem selected: typing replaces the stem
  // and keeps the extension.
  xdotool('type', '--delay', '10', path.join(app.dir, 'export'));
  await sleep(200);
  xdotool('key', 'Return');
  const target = path.join(app.dir, 'export.pdf');
  assert.deepEqual(await outcome('save'), { ok: true, value: target });
  assert.equal(fs.existsSync(target), false);
});

test('quitting while a dialog task still waits ends the application', async () => {
  const pid = Number(xdotool('getwindowpid', app.xWindow()));
  await start('left', 'pick_file', {});
  await dialog('Select a file to add');
  execFileSync('wmctrl', ['-i', '-c', app.xWindow()]);
  await app.waitFor(() => !fs.existsSync(`/proc/${pid}`) ||
      fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] === 'Z', 'the process to end');
});
