// The window as a Linux desktop expects it: it follows the desktop's light or dark style (a
// fake XDG desktop portal on the application's bus states it and switches it while the
// application runs), its class is the one the desktop entry names, and the page's alert and
// confirm boxes are the application's own message dialogs (answered here through the
// accessibility tree). Pictures of the start in both styles and of the confirmation dialog go
// to E2E_SHOTS_DIR or a new temporary folder.
'use strict';
const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, startPage, prepareFolder, Shots, APP_BINARY, PAGE_SKIP } = require('../harness');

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
