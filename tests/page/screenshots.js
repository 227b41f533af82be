// Pictures of every screen and widget of the page in both looks, for a person to check by eye
// (run by scripts/screenshots; a script, not a test: it checks nothing but that each step
// comes). They go to PAGE_SHOTS_DIR, or to a new temporary folder, never into the repository.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const SHOTS = process.env.PAGE_SHOTS_DIR || h.tempDir('coffernook-page-shots-');
fs.mkdirSync(SHOTS, { recursive: true });

// Borders, halos and the toast ease in; a picture taken mid-way shows a state no one sees. So
// each waits until the finite animations and transitions have ended (an endless spinner does
// not count).
async function shoot(page, theme, name) {
  await page.waitForFunction(() => document.getAnimations().every((a) =>
    a.effect?.getComputedTiming().endTime === Infinity || a.playState !== 'running'));
  await page.screenshot({ path: path.join(SHOTS, `${theme}-${name}.png`) });
}

// One start in the look `theme`: the loading, set-up, unlock and main screens with their widgets.
async function walk(server, theme) {
  const backend = new h.FakeBackend();
  const release = backend.hold('check_vault_exists');
  const app = await h.startApp(server, { backend, colorScheme: theme, pageHook: true });
  const { page } = app;
  try {
    await page.waitForFunction(() => !!document.querySelector('#setup-pin-1 input'));
    await shoot(page, theme, '1-loading');
    release();

    await h.waitForScreen(page, 'screen-setup');
    await h.waitForFocus(page, 'setup-pin-1', 0);
    await shoot(page, theme, '2-setup');
    await page.keyboard.type('12345');
    await h.typePin(page, 'setup-pin-2', '12');
    await shoot(page, theme, '3-setup-typing');
    await page.keyboard.type('399');
    await page.click('#btn-create-pin');
    await page.waitForFunction(() => !document.getElementById('setup-pin-2').classList.contains('shake'));
    await shoot(page, theme, '4-setup-mismatch');

    await page.keyboard.type('12345');
    await page.click('#btn-create-pin');
    await h.waitForScreen(page, 'screen-main');
    await shoot(page, theme, '5-main');

    await page.evaluate(() => {
      window.__page.showToast('Imported 3 files');
      window.__page.showToast('Sync failed: <b>bank</b> unreachable', 'error');
    });
    await shoot(page, theme, '6-main-toast');
    await page.click('#btn-notifications');
    await shoot(page, theme, '7-main-notifications');
    await page.click('#btn-menu');
    await page.hover('#menu-settings');
    await shoot(page, theme, '8-main-menu');
    await page.mouse.click(700, 600);
    await page.click('.mode-toggle-btn[data-mode="vault"]');
    await page.evaluate(() => { window.__page.showPrompt('Rename document', 'Tax return 2024.pdf'); });
    await shoot(page, theme, '9-prompt');
    await page.click('#btn-cancel-prompt');
    backend.failNext('lock_vault', 'IO error: No space left on device');
    await page.click('#btn-lock');
    await page.waitForSelector('#modal-lock-unsaved:not(.hidden)');
    await shoot(page, theme, '9-lock-refused');
    await page.click('#btn-cancel-lock-unsaved');

    await page.click('#btn-lock');
    await h.waitForScreen(page, 'screen-unlock');
    await h.waitForFocus(page, 'unlock-pin', 0);
    await shoot(page, theme, '10-unlock');
    await page.keyboard.type('99999');
    await page.waitForSelector('#unlock-error:not(.hidden)');
    await page.waitForFunction(() => !document.getElementById('unlock-pin').classList.contains('shake'));
    await page.keyboard.type('12');
    await shoot(page, theme, '11-unlock-invalid');
    const hold = backend.hold('verify_pin');
    await page.keyboard.type('345');
    await page.waitForSelector('#unlock-status:not(.hidden)');
    await shoot(page, theme, '12-unlock-verifying');
    hold();
    await h.waitForScreen(page, 'screen-main');
  } finally {
    await app.close();
  }
}

async function main() {
  const server = await h.startServer();
  try {
    await Promise.all(['dark', 'light'].map((theme) => walk(server, theme)));
  } finally {
    server.close();
  }
  console.log(`screenshots in ${SHOTS}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
