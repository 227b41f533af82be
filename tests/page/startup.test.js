// Start-up: the start decision, the version lines, the chart library's integrity pin, the
// mode toggle.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const h = require('./harness');

let server;
before(async () => { server = await h.startServer(); });
after(() => server.close());

async function versionTexts(page) {
  return page.$$eval('.app-version', (els) => els.map((e) => e.textContent));
}

describe('start decision', () => {
  it('shows set-up after the loading screen on a first start, and calls nothing before the check', async () => {
    const backend = new h.FakeBackend();
    const release = backend.hold('check_vault_exists');
    const app = await h.startApp(server, { backend });
    try {
      await app.page.waitForFunction(() => !!document.querySelector('#setup-pin-1 input'));
      assert.equal(await h.visibleScreen(app.page), 'screen-loading');
      assert.equal(await app.page.textContent('#screen-loading h1'), 'CofferNook');
      assert.equal(await app.page.textContent('#screen-loading p'), 'Loading...');
      release();
      await h.waitForScreen(app.page, 'screen-setup');
      assert.deepEqual(backend.commandNames(), ['check_vault_exists']);
      // The set-up and unlock screens, the header and the About dialog.
      assert.deepEqual(await versionTexts(app.page), ['Version 1.17.11', 'Version 1.17.11', 'Version 1.17.11', 'Version 1.17.11']);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  it('shows the unlock screen when a vault exists', async () => {
    const backend = new h.FakeBackend();
    backend.pin = '13579';
    const app = await h.startApp(server, { backend });
    try {
      await h.waitForScreen(app.page, 'screen-unlock');
      await h.waitForFocus(app.page, 'unlock-pin', 0);
      assert.equal(await app.page.isVisible('#unlock-error'), false);
      assert.equal(await app.page.isVisible('#unlock-status'), false);
    } finally {
      await app.close();
    }
  });

  it('falls back to set-up when the check is refused, and logs why', async () => {
    const backend = new h.FakeBackend();
    backend.failNext('check_vault_exists', 'bridge down');
    const app = await h.startApp(server, {
      backend,
      beforeLoad: (page) => {
        page.logs = [];
        page.on('console', (m) => page.logs.push(m.text()));
      },
    });
    try {
      await h.waitForScreen(app.page, 'screen-setup');
      assert.ok(app.page.logs.some((l) => l.includes('Error during startup:') && l.includes('bridge down')),
        app.page.logs.join('\n'));
    } finally {
      await app.close();
    }
  });

  it('reads "Version" on every version line when the version query fails, and still starts', async () => {
    const backend = new h.FakeBackend();
    backend.failVersion = true;
    const app = await h.startApp(server, { backend });
    try {
      await h.waitForScreen(app.page, 'screen-setup');
      assert.deepEqual(await versionTexts(app.page), ['Version', 'Version', 'Version', 'Version']);
    } finally {
      await app.close();
    }
  });

  it('stays on the loading screen without a host bridge', async () => {
    const app = await h.startApp(server, { noBridge: true });
    try {
      await app.page.waitForLoadState('load');
      await app.page.waitForTimeout(300);
      assert.equal(await h.visibleScreen(app.page), 'screen-loading');
      assert.equal(await app.page.locator('#setup-pin-1 input').count(), 0);
      assert.equal(app.backend.calls.length, 0);
    } finally {
      await app.close();
    }
  });
});

describe('chart library pinned by its hash', () => {
  const cases = [
    { echarts: 'missing', loaded: false },
    { echarts: 'genuine', loaded: true },
    { echarts: 'tampered', loaded: false },
  ];
  for (const c of cases) {
    it(`${c.echarts}: ${c.loaded ? 'loads' : 'is not run'} and the page starts`, async () => {
      const app = await h.startApp(server, { echarts: c.echarts });
      try {
        await h.waitForScreen(app.page, 'screen-setup');
        assert.equal(await app.page.evaluate(() => typeof window.echarts === 'object'), c.loaded);
        assert.deepEqual(app.errors, []);
        // The fonts and the chart come from the page's own origin; nothing else is asked for.
        assert.deepEqual(app.offOrigin, []);
      } finally {
        await app.close();
      }
    });
  }
});

describe('mode toggle', () => {
  it('switches content without a command and keeps the mode through a lock', async () => {
    const backend = new h.FakeBackend();
    const app = await h.startApp(server, { backend });
    const { page } = app;
    const state = () => page.evaluate(() => ({
      vault: !document.getElementById('content-vault').classList.contains('hidden'),
      finance: !document.getElementById('content-finance').classList.contains('hidden'),
      active: [...document.querySelectorAll('.mode-toggle-btn.active')].map((b) => b.dataset.mode),
    }));
    try {
      await h.waitForScreen(page, 'screen-setup');
      await h.typePin(page, 'setup-pin-1', '24680');
      await h.typePin(page, 'setup-pin-2', '24680');
      await page.click('#btn-create-pin');
      await h.waitForScreen(page, 'screen-main');
      assert.deepEqual(await state(), { vault: false, finance: true, active: ['finance'] });

      const before = backend.calls.length;
      await page.click('.mode-toggle-btn[data-mode="finance"]');
      assert.deepEqual(await state(), { vault: false, finance: true, active: ['finance'] });
      await page.click('.mode-toggle-btn[data-mode="vault"]');
      assert.deepEqual(await state(), { vault: true, finance: false, active: ['vault'] });
      await page.click('.mode-toggle-btn[data-mode="finance"]');
      await page.click('.mode-toggle-btn[data-mode="vault"]');
      assert.equal(backend.calls.length, before);

      await page.click('#btn-lock');
      await h.waitForScreen(page, 'screen-unlock');
      await h.waitForFocus(page, 'unlock-pin', 0);
      await page.keyboard.type('24680');
      await h.waitForScreen(page, 'screen-main');
      assert.deepEqual(await state(), { vault: true, finance: false, active: ['vault'] });
    } finally {
      await app.close();
    }
  });
});
