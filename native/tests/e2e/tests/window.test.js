// The window: title, icon, maximised at start, 1400 x 900 page area when restored, never
// smaller than 800 x 600, no maximum; the data folders beside the executable.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, ended, shownWindow, xdotool, activate } = require('../harness');

let app;
before(async () => {
  app = await startApp({ accessible: true });
});
after(async () => {
  await app?.close();
});

const xprop = (id, ...props) => execFileSync('xprop', ['-id', id, ...props], { encoding: 'utf8' });
const pageSize = () => app.script(() => [window.innerWidth, window.innerHeight]);

test('the window is titled CofferNook and carries the 32 x 32 icon', () => {
  const id = app.xWindow();
  assert.match(xprop(id, 'WM_NAME'), /= "CofferNook"/);
  assert.match(xprop(id, '_NET_WM_ICON'), /Icon \(32 x 32\)/);
});

test('the window opens maximised', async () => {
  const state = xprop(app.xWindow(), '_NET_WM_STATE');
  assert.match(state, /_NET_WM_STATE_MAXIMIZED_VERT/);
  assert.match(state, /_NET_WM_STATE_MAXIMIZED_HORZ/);
  const [width, height] = await pageSize();
  assert.ok(width > 1400 && height > 900, `maximised page area ${width} x ${height}`);
});

test('restored, the page area is 1400 x 900; it never gets smaller than 800 x 600', async () => {
  execFileSync('wmctrl', ['-i', '-r', app.xWindow(), '-b', 'remove,maximized_vert,maximized_horz']);
  await app.waitFor(async () => {
    const [w, h] = await pageSize();
    return w === 1400 && h === 900;
  }, 'the restored size');
  // The window manager answers the request with the smallest size the window allows, in one
  // step: the first new size is the one to check.
  await app.driver.manage().window().setRect({ width: 300, height: 200 });
  await app.waitFor(async () => {
    const [w, h] = await pageSize();
    return w !== 1400 || h !== 900;
  }, 'the smaller window');
  assert.deepEqual(await pageSize(), [800, 600]);
  // No maximum: it grows past its restored size.
  await app.driver.manage().window().setRect({ width: 1700, height: 1000 });
  await app.waitFor(async () => (await pageSize())[0] > 1400, 'a larger window');
});

test('the data and inbox folders lie beside the executable', async () => {
  assert.ok(fs.statSync(path.join(app.appDir, 'data')).isDirectory());
  assert.ok(fs.statSync(path.join(app.appDir, 'inbox')).isDirectory());
  const answer = await app.invoke('get_data_path', {});
  assert.deepEqual(answer, { ok: true, value: path.join(app.appDir, 'data') });
});

// The header bar's menu button and its items, found by role and name in the accessibility
// tree; the items show only while the menu is open.
async function chooseFromMenu(item) {
  await app.press('toggle button', 'Menu');
  await app.press('push button', item);
}

test('the header bar menu shows About CofferNook', async () => {
  await chooseFromMenu('About CofferNook');
  const about = await app.waitForWindow('About CofferNook');
  activate(about);
  xdotool('key', 'Escape');
  await app.waitFor(() => !shownWindow('About CofferNook'), 'the About window to close');
});

test('Quit in the header bar menu ends the application', async () => {
  const pid = app.pid();
  // The page still answers: the application ends because of Quit, not before.
  assert.deepEqual(await app.invoke('check_tos_accepted', {}), { ok: true, value: false });
  await chooseFromMenu('Quit');
  await app.waitFor(() => ended(pid), 'the process to end');
});
