// The window as a Linux desktop expects it: it follows the desktop's light or dark style (a
// fake XDG desktop portal on the application's bus states it and switches it while the
// application runs), its class is the one the desktop entry names, and the page's alert and
// confirm boxes are the application's own message dialogs (answered here through the
// accessibility tree); a build without an update feed says so in Settings. Pictures of the start in both styles and of the confirmation dialog go
// to E2E_SHOTS_DIR or a new temporary folder.
'use strict';
const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, startPage, prepareFolder, Shots, APP_BINARY, PAGE_SKIP, searchWindows, xdotool, activate } = require('../harness');

const shots = new Shots('desktop');
after(() => shots.report('the desktop conventions'));

const prefersDark = (app) => app.script(() => matchMedia('(prefers-color-scheme: dark)').matches);

// Within a second of the portal's switch, as a person sees the window follow.
async function follows(app, dark) {
  await app.waitFor(async () => (await prefersDark(app)) === dark,
      `prefers-color-scheme ${dark ? 'dark' : 'light'}`, 1000);
}

describe('the desktop style', () => {
  it('follows the portal from the start and through switches in both directions', async () => {
    const app = await startApp({ portal: 'dark' });
    try {
      await follows(app, true);
      await app.portal.set('light');
      await follows(app, false);
      await app.portal.set('dark');
      await follows(app, true);
      // No preference: the GTK theme (Adwaita, light) decides again.
      await app.portal.set('none');
      await follows(app, false);
    } finally {
      await app.close();
    }
  });

  it('without a portal, the GTK theme decides: a theme named "-dark" or its dark variant is dark', async () => {
    const cases = [
      { settings: 'Adwaita', dark: false },
      { settings: 'Adwaita-dark', dark: true },
      { env: 'Adwaita:dark', dark: true },
    ];
    for (const c of cases) {
      const folder = prepareFolder(APP_BINARY);
      if (c.settings) {
        const dir = path.join(folder.env.XDG_CONFIG_HOME, 'gtk-3.0');
        fs.mkdirSync(dir, { recursive: true });
        fs.writeFileSync(path.join(dir, 'settings.ini'), `[Settings]\ngtk-theme-name=${c.settings}\n`);
      }
      const app = await startApp({ folder, env: c.env ? { GTK_THEME: c.env } : {} });
      try {
        await follows(app, c.dark);
      } finally {
        await app.close();
      }
    }
  });

  it('the page starts in the desktop\'s style (pictures of both)', { skip: PAGE_SKIP }, async () => {
    for (const style of ['dark', 'light']) {
      const app = await startPage({ portal: style });
      try {
        await app.waitForScreen('screen-setup');
        await follows(app, style === 'dark');
        await Shots.settled(app);
        shots.screen(`${style}-desktop-start`);
      } finally {
        await app.close();
      }
    }
  });
});

it('the window\'s class is the desktop entry\'s StartupWMClass', async () => {
  const app = await startApp();
  try {
    const wmClass = execFileSync('xprop', ['-id', app.xWindow(), 'WM_CLASS'], { encoding: 'utf8' });
    assert.match(wmClass, /= "coffernook", "app\.coffernook"$/m);
  } finally {
    await app.close();
  }
});

describe('the page\'s script boxes', () => {
  const QUESTION = 'This will delete all transactions.\nAre you sure? <b>not markup</b>';
  let app;
  after(async () => {
    await app?.close();
  });

  // Opens the page's box from a task of its own (the page waits in it until it is answered)
  // and answers once the box is shown, the page's answer is kept in window.__answer. A prompt
  // shows `preset` in its field.
  async function open(kind, text, preset = '') {
    await app.script((k, t, p) => {
      window.__answer = 'pending';
      setTimeout(() => { window.__answer = k === 'alert' ? alert(t) ?? 'closed' : window[k](t, p); });
    }, kind, text, preset);
    await app.waitFor(() => app.accessible('find', 'alert', 'CofferNook'), 'the dialog titled CofferNook');
  }
  const answer = () => app.waitFor(async () => {
    const value = await app.script(() => window.__answer);
    return value === 'pending' ? null : { value };
  }, 'the page to go on');

  it('a confirmation is a modal dialog titled CofferNook with the page\'s text, OK and Cancel', async () => {
    app = await startApp({ accessible: true, portal: 'light', env: { COFFERNOOK_TEST_OWN_SCRIPT_DIALOGS: '1' } });
    const main = app.xWindow();
    // The dialog follows the desktop's style too: one picture in each.
    for (const [button, confirmed, style] of [['OK', true, 'light'], ['Cancel', false, 'dark']]) {
      await app.portal.set(style);
      await follows(app, style === 'dark');
      await open('confirm', QUESTION);
      assert.equal(app.accessible('find', 'label', QUESTION), true, 'the page\'s text, as text');
      assert.equal(app.accessible('find', 'push button', 'OK'), true);
      assert.equal(app.accessible('find', 'push button', 'Cancel'), true);
      const ids = searchWindows('CofferNook', { onlyVisible: true }).filter((id) => id !== main);
      assert.equal(ids.length, 1, 'one dialog beside the window');
      const props = execFileSync('xprop', ['-id', ids[0], 'WM_TRANSIENT_FOR', '_NET_WM_STATE'], { encoding: 'utf8' });
      assert.match(props, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # 0x0*${Number(main).toString(16)}`));
      assert.match(props, /_NET_WM_STATE_MODAL/);
      shots.screen(`${style}-desktop-confirmation`);
      await app.press('push button', button);
      assert.deepEqual(await answer(), { value: confirmed });
    }
  });

  it('an alert has OK alone', async () => {
    await open('alert', 'File exported successfully!');
    assert.equal(app.accessible('find', 'label', 'File exported successfully!'), true);
    assert.equal(app.accessible('find', 'push button', 'Cancel'), false);
    await app.press('push button', 'OK');
    assert.deepEqual(await answer(), { value: 'closed' });
  });

  // The keyboard, as a person answers: Enter takes the box's default, which for a
  // confirmation is Cancel (it asks before something that may not be undone), so OK takes
  // Tab then Enter; an alert's Enter is OK, and a prompt's Enter in its field is OK.
  it('Enter and Escape cancel a confirmation, Tab then Enter confirms it; an alert\'s and a prompt\'s Enter is OK', async () => {
    const cases = [
      { kind: 'confirm', keys: ['Return'], want: false },
      { kind: 'confirm', keys: ['KP_Enter'], want: false },
      { kind: 'confirm', keys: ['Escape'], want: false },
      { kind: 'confirm', keys: ['Tab', 'Return'], want: true },
      { kind: 'alert', keys: ['Return'], want: 'closed' },
      { kind: 'prompt', keys: ['Return'], want: 'Receipts' },
      { kind: 'prompt', typed: 'Taxes', keys: ['Return'], want: 'Taxes' },
      { kind: 'prompt', keys: ['Escape'], want: null },
    ];
    const main = app.xWindow();
    for (const c of cases) {
      await open(c.kind, QUESTION, 'Receipts');
      const [box] = searchWindows('CofferNook', { onlyVisible: true }).filter((id) => id !== main);
      assert.ok(box, `the ${c.kind} box`);
      activate(box);
      if (c.typed) xdotool('type', '--delay', '10', c.typed);
      for (const key of c.keys) xdotool('key', key);
      const what = `the ${c.kind} answered with ${[c.typed, ...c.keys].filter(Boolean).join(' ')}`;
      await app.waitFor(() => !app.accessible('find', 'alert', 'CofferNook'), `${what} to close`);
      assert.deepEqual(await answer(), { value: c.want }, what);
    }
  });
});

it('Clear & Resync asks in that dialog, and Cancel or Enter leaves the data alone', { skip: PAGE_SKIP }, async () => {
  const page = await startPage({ accessible: true, portal: 'dark', env: { COFFERNOOK_TEST_OWN_SCRIPT_DIALOGS: '1' } });
  try {
    await page.setUpPin('24680');
    await page.waitForScreen('screen-main');
    await page.click('#btn-menu');
    await page.click('#menu-settings');
    await page.waitShown('btn-clear-transactions');
    const main = page.xWindow();
    // Enter right away, as a person does who reads the question as a notice.
    for (const answer of ['Cancel button', 'Enter']) {
      // The page draws nothing while its box is open: the picture shows the frame before it.
      await Shots.settled(page);
      await page.script(() => { setTimeout(() => document.getElementById('btn-clear-transactions').click()); });
      await page.waitFor(() => page.accessible('find', 'alert', 'CofferNook'), 'the dialog titled CofferNook');
      assert.equal(page.accessible('find', 'label', 'Are you sure you want to clear all transaction data? This ' +
        'will delete all accounts and transactions, then resync from SimpleFIN.'), true);
      if (answer === 'Cancel button') {
        shots.screen('dark-desktop-clear-and-resync');
        await page.press('push button', 'Cancel');
      } else {
        const [box] = searchWindows('CofferNook', { onlyVisible: true }).filter((id) => id !== main);
        activate(box);
        xdotool('key', 'Return');
      }
      await page.waitFor(() => !page.accessible('find', 'alert', 'CofferNook'), 'the dialog to close');
      // A clear would have been sent before this command and answered before it (one worker
      // runs them in order); its toast follows in the same task as its answer.
      assert.equal((await page.invoke('check_tos_accepted', {})).ok, true);
      await page.nextFrame();
      const seen = await page.script(() => {
        const b = document.getElementById('btn-clear-transactions');
        return [b.disabled, b.textContent, document.getElementById('toast').textContent];
      });
      assert.deepEqual(seen.slice(0, 2), [false, 'Clear & Resync Transactions'], answer);
      assert.doesNotMatch(seen[2], /cleared/i, answer);
    }
  } finally {
    await page.close();
  }
});

it('a build without an update feed says so in Settings from the start and offers no check', { skip: PAGE_SKIP }, async () => {
  const app = await startPage();
  try {
    await app.waitForScreen('screen-setup');
    const seen = await app.waitFor(() => app.whenLoaded(() => {
      const line = document.getElementById('update-status');
      return line.textContent ? [line.textContent, document.getElementById('btn-check-for-updates').disabled] : null;
    }), 'the update status line');
    assert.deepEqual(seen, [
      'This build does not update itself; install newer versions the way you installed this one.', true]);
  } finally {
    await app.close();
  }
});
