// Themes: the stored choice, the system's preference, and a restart that keeps both the vault
// and the theme.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');

let server;
before(async () => { server = await h.startServer(); });
after(() => server.close());

const DARK_BG = 'rgb(10, 10, 15)';
const LIGHT_BG = 'rgb(248, 247, 252)';

async function look(page) {
  return page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    background: getComputedStyle(document.body).backgroundColor,
  }));
}

async function withStored(value, colorScheme, body) {
  const app = await h.startApp(server, {
    colorScheme,
    beforeLoad: (page) => page.addInitScript((v) => {
      if (v === null) localStorage.removeItem('theme');
      else localStorage.setItem('theme', v);
    }, value),
  });
  try {
    await h.waitForScreen(app.page, 'screen-setup');
    await body(app.page);
  } finally {
    await app.close();
  }
}

describe('theme', () => {
  it('with nothing stored follows the system, also while running', async () => {
    await withStored(null, 'light', async (page) => {
      assert.deepEqual(await look(page), { theme: 'light', background: LIGHT_BG });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      assert.equal((await look(page)).background, DARK_BG);
    });
  });

  it('"system" stored behaves as nothing stored', async () => {
    await withStored('system', 'dark', async (page) => {
      assert.equal((await look(page)).theme, 'dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    });
  });

  it('a stored "dark" holds against a light system and its changes', async () => {
    await withStored('dark', 'light', async (page) => {
      assert.deepEqual(await look(page), { theme: 'dark', background: DARK_BG });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.emulateMedia({ colorScheme: 'light' });
      assert.deepEqual(await look(page), { theme: 'dark', background: DARK_BG });
    });
  });

  it('a stored "light" holds against a dark system', async () => {
    await withStored('light', 'dark', async (page) => {
      assert.deepEqual(await look(page), { theme: 'light', background: LIGHT_BG });
    });
  });

  it('an unknown stored value is set as it is and shows the dark look', async () => {
    await withStored('sepia', 'light', async (page) => {
      assert.deepEqual(await look(page), { theme: 'sepia', background: DARK_BG });
    });
  });
});

describe('restart', () => {
  it('keeps the vault and the theme', async () => {
    const backend = new h.FakeBackend();
    const profile = h.tempDir('coffernook-profile-');
    let app = await h.startApp(server, { backend, profile, colorScheme: 'dark', pageHook: true });
    try {
      await h.waitForScreen(app.page, 'screen-setup');
      assert.equal((await look(app.page)).theme, 'dark');
      // The Settings dialog calls this when the user picks a theme.
      await app.page.evaluate(() => window.__page.setTheme('light'));
      assert.deepEqual(await look(app.page), { theme: 'light', background: LIGHT_BG });
      await h.typePin(app.page, 'setup-pin-1', '31415');
      await h.typePin(app.page, 'setup-pin-2', '31415');
      await app.page.click('#btn-create-pin');
      await h.waitForScreen(app.page, 'screen-main');
    } finally {
      await app.close();
    }

    app = await h.startApp(server, { backend, profile, colorScheme: 'dark' });
    try {
      await h.waitForScreen(app.page, 'screen-unlock');
      assert.deepEqual(await look(app.page), { theme: 'light', background: LIGHT_BG });
      await h.waitForFocus(app.page, 'unlock-pin', 0);
      await app.page.keyboard.type('31415');
      await h.waitForScreen(app.page, 'screen-main');
    } finally {
      await app.close();
    }
  });
});

describe('storage refused', () => {
  it('the page still starts and follows the system', async () => {
    const app = await h.startApp(server, {
      colorScheme: 'light',
      beforeLoad: (page) => page.addInitScript(() => {
        Object.defineProperty(window, 'localStorage', {
          get() { throw new DOMException('denied', 'SecurityError'); },
        });
      }),
    });
    try {
      await h.waitForScreen(app.page, 'screen-setup');
      assert.equal((await look(app.page)).theme, 'light');
    } finally {
      await app.close();
    }
  });
});

// Where the window paints on the CPU (the shell says so through the bridge), every dialog keeps
// its tinted backdrop without the blur; elsewhere the blur stays. Walked as a person would: the
// terms from the set-up screen, then, with the vault open, Settings from the menu.
describe('dialog backdrop', () => {
  const cases = [
    { painting: 'gpu', filter: 'blur(4px)' },
    { painting: 'cpu', filter: 'none' },
  ];
  const backdrop = (page, id) => page.evaluate((dialog) => {
    const style = getComputedStyle(document.getElementById(dialog));
    return { shown: style.display !== 'none', background: style.backgroundColor, filter: style.backdropFilter };
  }, id);
  for (const { painting, filter } of cases) {
    it(`painting on the ${painting.toUpperCase()}: the backdrop's blur is ${filter}, its tint the same`, async () => {
      const app = await h.startApp(server, { painting, colorScheme: 'light' });
      const { page } = app;
      try {
        await h.waitForScreen(page, 'screen-setup');
        await page.click('#tos-link-setup');
        const want = { shown: true, background: 'rgba(0, 0, 0, 0.7)', filter };
        assert.deepEqual(await backdrop(page, 'modal-terms'), want, 'the terms');
        await page.click('#btn-close-terms');
        await h.setUpPin(page, '31415');
        await page.click('#btn-menu');
        await page.click('#menu-settings');
        assert.deepEqual(await backdrop(page, 'modal-settings'), want, 'Settings');
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  }
});
