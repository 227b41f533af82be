// The application's own page in the real window, walked as a person would: the first start
// with the version, the set-up rows and their refusals, lock, a wrong and the right PIN, and a
// restart on the same data folder. Each screen is photographed in both looks into
// E2E_SHOTS_DIR or a new temporary folder (never the repository), for a person to check by
// eye. Runs when COFFERNOOK_PAGE_BIN names the application built with its page.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const { startPage, Shots, PAGE_SKIP: skip } = require('../harness');

const PIN = '24680';
const DARK_BG = 'rgb(10, 10, 15)';
const LIGHT_BG = 'rgb(248, 247, 252)';

let shots;
let app;
let folder;

before(async () => {
  if (skip) return;
  shots = new Shots();
  app = await startPage();
  folder = app.folder;
});
after(async () => {
  await app?.close();
  shots?.report('the real window');
});

const visibleScreens = () => app.visibleScreens();
const waitForScreen = (id) => app.waitForScreen(id);

// The row's digits, which boxes are marked filled, and which box has the focus (-1: none).
const pinState = (rowId) => app.script((id) => {
  const boxes = [...document.querySelectorAll(`#${id} input`)];
  return {
    values: boxes.map((b) => b.value).join(''),
    filled: boxes.map((b) => (b.classList.contains('filled') ? '1' : '0')).join(''),
    focused: boxes.indexOf(document.activeElement),
  };
}, rowId);

const waitForFocus = (rowId, index) =>
  app.waitFor(async () => (await pinState(rowId)).focused === index, `the focus in ${rowId} box ${index}`);

const type = (text) => app.type(text);
const chord = (key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

const button = () => app.script(() => {
  const b = document.getElementById('btn-create-pin');
  return { disabled: b.disabled, label: b.textContent };
});

const line = (id) => app.script((id) => {
  const el = document.getElementById(id);
  return { text: el.textContent, shown: !el.classList.contains('hidden') };
}, id);

const look = () => app.script(() => ({
  theme: document.documentElement.getAttribute('data-theme'),
  background: getComputedStyle(document.body).backgroundColor,
}));

// Copies the text from a scratch field with the keyboard, then pastes it into box `index` of
// the row: the real clipboard of the window, not a synthetic event.
async function pasteInto(rowId, index, text) {
  await app.script((text) => {
    const field = document.createElement('textarea');
    field.id = 'e2e-clipboard-source';
    field.value = text;
    document.body.appendChild(field);
  }, text);
  await app.driver.findElement({ id: 'e2e-clipboard-source' }).click();
  await chord('a');
  await chord('c');
  await app.script(() => document.getElementById('e2e-clipboard-source').remove());
  await app.driver.findElement({ css: `#${rowId} input:nth-child(${index + 1})` }).click();
  await chord('v');
}

const shotBothLooks = (name) => shots.bothLooks(app, name);

describe('a person in the real window', { skip }, () => {
  it('the first start shows the loading screen, then set-up with the focus in the first box', async () => {
    // The first picture comes while the page is still starting (a command waits for the load).
    await shots.first(app, 'dark-1-loading-first-start');
    await waitForScreen('screen-setup');
    await waitForFocus('setup-pin-1', 0);
    const versions = await app.script(() =>
      [...document.querySelectorAll('#screen-setup .app-version')].map((e) => e.textContent));
    assert.deepEqual(versions, ['Version 1.17.11']);
    assert.deepEqual(await button(), { disabled: true, label: 'Create PIN' });
    assert.deepEqual(await line('setup-error'), { text: '', shown: false });
    // Nothing stored: the system's preference.
    const system = await app.script(() => (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'));
    assert.equal((await look()).theme, system);
    await shotBothLooks('2-setup');
    // The light loading screen only shows before start-up sets the look, so it is staged here.
    await app.script(() => {
      document.getElementById('screen-setup').classList.add('hidden');
      document.getElementById('screen-loading').classList.remove('hidden');
    });
    await shotBothLooks('1-loading');
    await app.script(() => {
      document.getElementById('screen-loading').classList.add('hidden');
      document.getElementById('screen-setup').classList.remove('hidden');
    });
    await app.driver.findElement({ css: '#setup-pin-1 input' }).click();
    await waitForFocus('setup-pin-1', 0);
  });

  it('"Create PIN" stays disabled until both rows hold five digits; a typed letter is dropped', async () => {
    await type('1');
    assert.equal((await button()).disabled, true);
    await type('a');
    assert.deepEqual(await pinState('setup-pin-1'), { values: '1', filled: '10000', focused: 1 });
    for (const digit of '2345') {
      await type(digit);
      assert.equal((await button()).disabled, true, `after ${digit} in the first row`);
    }
    assert.equal((await pinState('setup-pin-1')).values, '12345');
    await app.driver.findElement({ css: '#setup-pin-2 input' }).click();
    for (const digit of '6789') {
      await type(digit);
      assert.equal((await button()).disabled, true, `after ${digit} in the second row`);
    }
    await shotBothLooks('3-setup-typing');
    await type('0');
    assert.equal((await pinState('setup-pin-2')).values, '67890');
    assert.deepEqual(await button(), { disabled: false, label: 'Create PIN' });
  });

  it('a pasted mix keeps only its digits, from the first box on', async () => {
    await pasteInto('setup-pin-2', 3, 'PIN: 5-4-3-2-1, thanks');
    await app.waitFor(async () => (await pinState('setup-pin-2')).values === '54321', 'the pasted digits');
    assert.equal((await pinState('setup-pin-2')).filled, '11111');
    await pasteInto('setup-pin-2', 0, 'x9y8');
    await app.waitFor(async () => (await pinState('setup-pin-2')).values === '98321', 'the two pasted digits');
    assert.equal((await pinState('setup-pin-2')).focused, 2);
  });

  it('two different PINs show "PINs do not match" and empty the second row', async () => {
    await app.driver.findElement({ id: 'btn-create-pin' }).click();
    assert.deepEqual(await line('setup-error'), { text: 'PINs do not match', shown: true });
    assert.deepEqual(await pinState('setup-pin-2'), { values: '', filled: '00000', focused: 0 });
    assert.equal((await pinState('setup-pin-1')).values, '12345');
    assert.equal((await button()).disabled, true);
    await shotBothLooks('4-setup-mismatch');
    assert.ok(!fs.existsSync(path.join(app.appDir, 'data', 'header.json')), 'no vault yet');
  });

  it('equal PINs set the PIN and the main screen shows', async () => {
    // The first row again, as a person would correct it: Backspace through it and retype.
    // A click leaves the caret before the box's digit, so End first.
    await app.driver.findElement({ css: '#setup-pin-1 input:nth-child(5)' }).click();
    await type(Key.END + Key.BACK_SPACE.repeat(6));
    assert.deepEqual(await pinState('setup-pin-1'), { values: '', filled: '00000', focused: 0 });
    await type(PIN);
    await app.driver.findElement({ css: '#setup-pin-2 input' }).click();
    await type(PIN);
    assert.equal((await button()).disabled, false);
    await app.driver.findElement({ id: 'btn-create-pin' }).click();
    await waitForScreen('screen-main');
    const data = path.join(app.appDir, 'data');
    assert.ok(fs.existsSync(path.join(data, 'header.json')));
    assert.ok(fs.existsSync(path.join(data, 'vault', 'vault.enc')));
    const versions = await app.script(() =>
      [...document.querySelectorAll('#screen-main .app-version')].map((e) => e.textContent));
    assert.ok(versions.every((v) => v === 'Version 1.17.11'), versions.join());
    await shotBothLooks('5-main');
  });

  it('lock returns to the unlock screen, ready for the PIN', async () => {
    await app.driver.findElement({ id: 'btn-lock' }).click();
    await waitForScreen('screen-unlock');
    await waitForFocus('unlock-pin', 0);
    assert.deepEqual(await line('unlock-error'), { text: '', shown: false });
    await shotBothLooks('6-unlock');
  });

  it('a wrong PIN shows "Invalid PIN" and empties the row', async () => {
    await type('13579');
    await app.waitFor(async () => (await line('unlock-error')).shown, 'the error line', 30000);
    assert.deepEqual(await line('unlock-error'), { text: 'Invalid PIN', shown: true });
    assert.equal((await line('unlock-status')).shown, false);
    assert.deepEqual(await pinState('unlock-pin'), { values: '', filled: '00000', focused: 0 });
    await shotBothLooks('7-unlock-invalid-pin');
    assert.deepEqual(await visibleScreens(), ['screen-unlock']);
  });

  it('the right PIN unlocks', async () => {
    await type(PIN);
    await waitForScreen('screen-main');
  });

  it('a restart on the same data folder keeps the vault and the stored theme', async () => {
    // The theme the system would not give, so that only the stored choice can bring it back.
    const system = await app.script(() => (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'));
    const stored = system === 'dark' ? 'light' : 'dark';
    await app.script((t) => localStorage.setItem('theme', t), stored);
    await app.quit();
    app = await startPage({ folder });
    await shots.first(app, `${stored}-8-restart-first-picture`);
    await waitForScreen('screen-unlock');
    await waitForFocus('unlock-pin', 0);
    assert.deepEqual(await look(), { theme: stored, background: stored === 'dark' ? DARK_BG : LIGHT_BG });
    await Shots.settled(app);
    await shots.take(app, `${stored}-8-restart-unlock`);
    await type(PIN);
    await waitForScreen('screen-main');
  });
});
