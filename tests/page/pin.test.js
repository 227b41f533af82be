// The PIN road as a person walks it: set-up, lock, a wrong and the right PIN, and the PIN
// boxes' handling of letters, pastes and Backspace.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');

let server;
before(async () => { server = await h.startServer(); });
after(() => server.close());

const MARKUP = '<img src=x onerror="window.__pwned=1"><b>IO error</b> & "quotes"';

async function buttonState(page) {
  return page.$eval('#btn-create-pin', (b) => ({ disabled: b.disabled, label: b.textContent }));
}

// Counts the shakes of a PIN row from now on, so that a check made after the shake's half second
// (a loaded machine) still sees it.
async function countShakes(page, id) {
  await page.evaluate((rowId) => {
    const row = document.getElementById(rowId);
    window.__shakes = window.__shakes ?? {};
    window.__shakes[rowId] = 0;
    new MutationObserver(() => {
      if (row.classList.contains('shake') && !row.dataset.shaking) window.__shakes[rowId]++;
      row.dataset.shaking = row.classList.contains('shake') ? '1' : '';
    }).observe(row, { attributes: true, attributeFilter: ['class'] });
  }, id);
  return () => page.evaluate((rowId) => window.__shakes[rowId], id);
}

async function injected(page) {
  return page.evaluate(() => ({
    pwned: window.__pwned === 1,
    elements: document.querySelectorAll('#screen-setup img, #screen-setup b, #screen-unlock img, #screen-unlock b').length,
  }));
}

describe('PIN boxes', () => {
  let app;
  let page;
  before(async () => {
    app = await h.startApp(server);
    page = app.page;
    await h.waitForScreen(page, 'screen-setup');
    await h.waitForFocus(page, 'setup-pin-1', 0);
  });
  after(() => app.close());

  const reset = () => page.evaluate(() => {
    for (const b of document.querySelectorAll('#setup-pin-1 input')) {
      b.value = '';
      b.classList.remove('filled');
    }
  });

  it('opens with the focus in the first box of the first row', async () => {
    assert.equal((await h.pinState(page, 'setup-pin-1')).focused, 0);
  });

  it('keeps a typed letter out and the focus where it is', async () => {
    await reset();
    await h.typePin(page, 'setup-pin-1', '1a');
    assert.deepEqual(await h.pinState(page, 'setup-pin-1'), { values: '1', filled: '10000', focused: 1 });
  });

  const pastes = [
    { name: 'a mix with dashes', text: '12-34-5', values: '12345', filled: '11111' },
    { name: 'eight digits', text: '98765432', values: '98765', filled: '11111' },
    { name: 'two digits', text: 'a4b2', values: '42', filled: '11000', focused: 2 },
    { name: 'no digit', text: 'abc-', values: '', filled: '00000', focused: 3 },
  ];
  for (const c of pastes) {
    it(`paste of ${c.name} keeps only its digits, from the first box on`, async () => {
      await reset();
      await page.locator('#setup-pin-1 input').nth(3).focus();
      await h.pasteInto(page, '#setup-pin-1 input >> nth=3', c.text);
      const state = await h.pinState(page, 'setup-pin-1');
      assert.equal(state.values, c.values);
      assert.equal(state.filled, c.filled);
      if (c.focused !== undefined) assert.equal(state.focused, c.focused);
    });
  }

  it('pastes through the clipboard with the keyboard', async () => {
    await reset();
    await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
    await page.evaluate(() => navigator.clipboard.writeText('PIN: 5-5-1-2-0'));
    await page.locator('#setup-pin-1 input').first().focus();
    await page.keyboard.press('Control+V');
    assert.deepEqual(await h.pinState(page, 'setup-pin-1'), { values: '55120', filled: '11111', focused: 0 });
  });

  it('Backspace in an empty box empties the box before it; in the first box it does nothing', async () => {
    await reset();
    await h.typePin(page, 'setup-pin-1', '12');
    assert.equal((await h.pinState(page, 'setup-pin-1')).focused, 2);
    await page.keyboard.press('Backspace');
    assert.deepEqual(await h.pinState(page, 'setup-pin-1'), { values: '1', filled: '10000', focused: 1 });
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    assert.deepEqual(await h.pinState(page, 'setup-pin-1'), { values: '', filled: '00000', focused: 0 });
  });
});

describe('typing at once', () => {
  it('digits typed before the screen\'s delayed focus stay where they were typed', async () => {
    const backend = new h.FakeBackend();
    backend.pin = '12345';
    const release = backend.hold('check_vault_exists');
    const app = await h.startApp(server, { backend, beforeLoad: (p) => p.clock.install() });
    const { page } = app;
    try {
      // Time stands still from here, so the screen's delayed focus waits until told.
      await page.waitForFunction(() => !!document.querySelector('#unlock-pin input'));
      await page.clock.pauseAt(Date.now() + 60_000);
      release();
      await h.waitForFocus(page, 'unlock-pin', 0);
      await page.keyboard.type('12');
      await page.clock.runFor(200);
      assert.equal((await h.pinState(page, 'unlock-pin')).focused, 2);
      await page.keyboard.type('345');
      await h.waitForScreen(page, 'screen-main');
    } finally {
      await app.close();
    }
  });
});

describe('set-up typed as a person types it', () => {
  it('the PIN typed twice in a row fills both rows, and Enter creates it once', async () => {
    const backend = new h.FakeBackend();
    const app = await h.startApp(server, { backend });
    const { page } = app;
    try {
      await h.waitForScreen(page, 'screen-setup');
      await h.waitForFocus(page, 'setup-pin-1', 0);
      await page.keyboard.type('2468');
      // Enter with a row still short presses nothing.
      await page.keyboard.press('Enter');
      await page.keyboard.type('0');
      assert.equal((await h.pinState(page, 'setup-pin-2')).focused, 0, 'the last digit of row 1 moves on to row 2');
      await page.keyboard.type('2468');
      await page.keyboard.press('Enter');
      assert.equal(await page.isVisible('#setup-error'), false);
      await page.keyboard.type('0');
      assert.deepEqual(await h.pinState(page, 'setup-pin-1'), { values: '24680', filled: '11111', focused: -1 });
      assert.deepEqual(await h.pinState(page, 'setup-pin-2'), { values: '24680', filled: '11111', focused: 4 });
      assert.ok(!backend.commandNames().includes('setup_pin'));
      const release = backend.hold('setup_pin');
      await page.keyboard.press('Enter');
      assert.deepEqual(await buttonState(page), { disabled: true, label: 'Creating...' });
      await page.keyboard.press('Enter');
      release();
      await h.waitForScreen(page, 'screen-main');
      assert.deepEqual(backend.calls.filter((c) => c.name === 'setup_pin').map((c) => c.args), [{ pin: '24680' }]);
    } finally {
      await app.close();
    }
  });

  it('moves to row 2 only from a digit typed into the last box of row 1; Enter in either full row is Create PIN', async () => {
    const app = await h.startApp(server);
    const { page } = app;
    const retype = async (row, index, digit) => {
      const box = page.locator(`#${row} input`).nth(index);
      await box.click();
      await box.evaluate((b) => b.select());
      await page.keyboard.type(digit);
    };
    try {
      await h.waitForScreen(page, 'screen-setup');
      await h.typePin(page, 'setup-pin-1', '12345');
      // Each case changes one digit of the full row 1 (row 2 empty): where the focus goes.
      const cases = [
        { name: 'a digit in box 2', index: 1, digit: '7', focus: ['setup-pin-1', 2] },
        { name: 'a digit in the last box', index: 4, digit: '9', focus: ['setup-pin-2', 0] },
        { name: 'a digit in the first box', index: 0, digit: '3', focus: ['setup-pin-1', 1] },
      ];
      for (const c of cases) {
        await retype('setup-pin-1', c.index, c.digit);
        const [row, index] = c.focus;
        assert.equal((await h.pinState(page, row)).focused, index, c.name);
      }
      assert.equal((await h.pinState(page, 'setup-pin-1')).values, '37349');
      // Different PINs: Enter in row 1 presses the button, which says so and empties row 2.
      await h.typePin(page, 'setup-pin-2', '11111');
      await page.locator('#setup-pin-1 input').nth(2).click();
      await page.keyboard.press('Enter');
      assert.equal(await page.textContent('#setup-error'), 'PINs do not match');
      assert.deepEqual(await h.pinState(page, 'setup-pin-2'), { values: '', filled: '00000', focused: 0 });
      await page.keyboard.type('37349');
      await page.keyboard.press('Enter');
      await h.waitForScreen(page, 'screen-main');
    } finally {
      await app.close();
    }
  });
});

describe('set-up, lock and unlock', () => {
  it('walks the whole road', async () => {
    const backend = new h.FakeBackend();
    const app = await h.startApp(server, { backend });
    const { page } = app;
    try {
      await h.waitForScreen(page, 'screen-setup');
      await h.waitForFocus(page, 'setup-pin-1', 0);
      assert.deepEqual(await buttonState(page), { disabled: true, label: 'Create PIN' });

      // The button waits for both rows.
      await page.keyboard.type('1234');
      await h.typePin(page, 'setup-pin-2', '12345');
      assert.equal((await buttonState(page)).disabled, true);
      await page.locator('#setup-pin-1 input').nth(4).click();
      await page.keyboard.type('5');
      assert.equal((await buttonState(page)).disabled, false);

      // Two different PINs: nothing is sent, the second row starts again.
      await page.locator('#setup-pin-2 input').nth(4).click();
      await page.keyboard.press('Backspace');
      await page.keyboard.type('9');
      const confirmShakes = await countShakes(page, 'setup-pin-2');
      await page.click('#btn-create-pin');
      assert.equal(await page.textContent('#setup-error'), 'PINs do not match');
      assert.equal(await page.isVisible('#setup-error'), true);
      assert.equal(await confirmShakes(), 1);
      assert.deepEqual(await h.pinState(page, 'setup-pin-2'), { values: '', filled: '00000', focused: 0 });
      assert.equal((await h.pinState(page, 'setup-pin-1')).values, '12345');
      assert.equal((await buttonState(page)).disabled, true);
      assert.ok(!backend.commandNames().includes('setup_pin'));

      // Equal PINs: "Creating..." until the main screen shows.
      const release = backend.hold('setup_pin');
      await page.keyboard.type('12345');
      await page.click('#btn-create-pin');
      assert.equal(await page.isVisible('#setup-error'), false);
      assert.deepEqual(await buttonState(page), { disabled: true, label: 'Creating...' });
      release();
      await h.waitForScreen(page, 'screen-main');
      assert.deepEqual(backend.calls.find((c) => c.name === 'setup_pin').args, { pin: '12345' });
      assert.equal(await page.isVisible('#content-finance'), true);

      // Lock: the unlock screen, an empty row with the focus in it.
      await page.click('#btn-lock');
      await h.waitForScreen(page, 'screen-unlock');
      assert.equal(backend.commandNames().at(-1), 'lock_vault');
      assert.equal(backend.unlocked, false);
      await h.waitForFocus(page, 'unlock-pin', 0);

      // The set-up rows keep no digit of the PIN once it is created.
      assert.deepEqual([(await h.pinState(page, 'setup-pin-1')).values, (await h.pinState(page, 'setup-pin-2')).values], ['', '']);

      // A wrong PIN.
      const unlockShakes = await countShakes(page, 'unlock-pin');
      await page.keyboard.type('54321');
      await page.waitForSelector('#unlock-error:not(.hidden)');
      assert.equal(await page.textContent('#unlock-error'), 'Invalid PIN');
      assert.equal(await page.isVisible('#unlock-status'), false);
      assert.equal(await unlockShakes(), 1);
      assert.deepEqual(await h.pinState(page, 'unlock-pin'), { values: '', filled: '00000', focused: 0 });
      await page.waitForFunction(() => !document.getElementById('unlock-pin').classList.contains('shake'));

      // The error goes when the next attempt starts; "Verifying..." shows meanwhile.
      const verify = backend.hold('verify_pin');
      await page.keyboard.type('12345');
      await page.waitForSelector('#unlock-status:not(.hidden)');
      assert.equal(await page.textContent('#unlock-status'), 'Verifying...');
      assert.equal(await page.isVisible('#unlock-error'), false);
      verify();
      await h.waitForScreen(page, 'screen-main');
      assert.deepEqual(backend.calls.filter((c) => c.name === 'verify_pin').map((c) => c.args.pin), ['54321', '12345']);

      // A second lock shows a fresh unlock screen, whatever the last attempt left.
      await page.click('#btn-lock');
      await h.waitForScreen(page, 'screen-unlock');
      assert.equal(await page.isVisible('#unlock-error'), false);
      assert.equal(await page.isVisible('#unlock-status'), false);
      assert.deepEqual(await h.pinState(page, 'unlock-pin'), { values: '', filled: '00000', focused: 0 });
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  it('shows a refused set-up as plain text and lets the user retry', async () => {
    const backend = new h.FakeBackend();
    backend.failNext('setup_pin', MARKUP);
    const app = await h.startApp(server, { backend });
    const { page } = app;
    try {
      await h.waitForScreen(page, 'screen-setup');
      await h.typePin(page, 'setup-pin-1', '11111');
      await h.typePin(page, 'setup-pin-2', '11111');
      await page.click('#btn-create-pin');
      await page.waitForSelector('#setup-error:not(.hidden)');
      assert.equal(await page.textContent('#setup-error'), MARKUP);
      assert.deepEqual(await injected(page), { pwned: false, elements: 0 });
      assert.deepEqual(await buttonState(page), { disabled: false, label: 'Create PIN' });
      assert.equal((await h.pinState(page, 'setup-pin-1')).values, '11111');
      assert.equal((await h.pinState(page, 'setup-pin-2')).values, '11111');

      await page.click('#btn-create-pin');
      await h.waitForScreen(page, 'screen-main');
    } finally {
      await app.close();
    }
  });

  it('shows a refused unlock as plain text, without a shake, and empties the row', async () => {
    const backend = new h.FakeBackend();
    backend.pin = '22222';
    backend.failNext('verify_pin', MARKUP);
    const app = await h.startApp(server, { backend });
    const { page } = app;
    try {
      await h.waitForScreen(page, 'screen-unlock');
      await h.waitForFocus(page, 'unlock-pin', 0);
      await page.keyboard.type('22222');
      await page.waitForSelector('#unlock-error:not(.hidden)');
      assert.equal(await page.textContent('#unlock-error'), MARKUP);
      assert.deepEqual(await injected(page), { pwned: false, elements: 0 });
      assert.equal(await page.isVisible('#unlock-status'), false);
      assert.equal(await page.evaluate(() => document.getElementById('unlock-pin').classList.contains('shake')), false);
      assert.deepEqual(await h.pinState(page, 'unlock-pin'), { values: '', filled: '00000', focused: 0 });

      await page.keyboard.type('22222');
      await h.waitForScreen(page, 'screen-main');
    } finally {
      await app.close();
    }
  });
});
