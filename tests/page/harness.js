// Serves the page from src/ on 127.0.0.1 and opens it in headless Debian Chromium with a fake
// host bridge. The fake back end lives in this process, so it outlives a browser restart (the
// vault "stays on disk") and records every call the page makes.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const SRC = path.resolve(__dirname, '../../src');
const ECHARTS_URL = 'https://cdn.jsdelivr.net/npm/echarts@5.5.0/dist/echarts.min.js';
const ECHARTS_FILE = require.resolve('echarts/dist/echarts.min.js');
const VERSION = '1.17.11';

const CHROMIUM = process.env.CHROMIUM_BIN || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

// A static server over src/: "/" is the page, anything outside src/ or unknown is not found.
function startServer() {
  const server = http.createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (rel === '/' || rel === '') rel = '/index.html';
    const file = path.join(SRC, rel);
    const type = TYPES[path.extname(file)];
    if (!file.startsWith(SRC + path.sep) || !type || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() });
    });
  });
}

// The back end as the page sees it through the bridge: the vault commands and the shell's
// version query. Knobs: failNext (one rejection with a given text), hold (an answer that waits
// until released), failVersion.
class FakeBackend {
  constructor() {
    this.pin = null;
    this.unlocked = false;
    this.calls = [];
    this.failures = new Map();
    this.holds = new Map();
    this.failVersion = false;
  }

  failNext(command, text) {
    this.failures.set(command, text);
  }

  hold(command) {
    let release;
    const gate = new Promise((r) => { release = r; });
    this.holds.set(command, gate);
    return release;
  }

  commandNames() {
    return this.calls.filter((c) => c.kind === 'invoke').map((c) => c.name);
  }

  async handle(kind, name, args) {
    this.calls.push({ kind, name, args });
    if (kind === 'shell') {
      if (name === 'version') {
        if (this.failVersion) throw 'version query refused';
        return VERSION;
      }
      throw `shell operation ${name} not available`;
    }
    const gate = this.holds.get(name);
    if (gate) {
      this.holds.delete(name);
      await gate;
    }
    if (this.failures.has(name)) {
      const text = this.failures.get(name);
      this.failures.delete(name);
      throw text;
    }
    switch (name) {
      case 'check_vault_exists':
        return this.pin !== null;
      case 'setup_pin':
        if (typeof args.pin !== 'string' || !/^[0-9]{5}$/.test(args.pin)) {
          throw 'PIN must be exactly 5 digits';
        }
        if (this.pin !== null) throw 'Vault already exists';
        this.pin = args.pin;
        this.unlocked = true;
        return null;
      case 'verify_pin':
        if (this.pin === null) throw 'IO error: No such file or directory (os error 2)';
        if (args.pin !== this.pin) return false;
        this.unlocked = true;
        return true;
      case 'lock_vault':
        this.unlocked = false;
        return null;
      case 'process_inbox':
        return { imported_count: 0, imported_files: [], errors: [] };
      default:
        throw `Command ${name} not found`;
    }
  }
}

// The bridge as the shell injects it: frozen, defined before the page's script, answering with
// an envelope that is unwrapped into a value or a plain-string rejection.
const BRIDGE_SCRIPT = `(() => {
  const send = (kind, name, args) =>
    window.__nookFake(JSON.stringify({ kind, name, args })).then((reply) => {
      const envelope = JSON.parse(reply);
      if (envelope.ok) return envelope.value === undefined ? null : envelope.value;
      throw envelope.error;
    });
  Object.defineProperty(window, 'nookHost', {
    value: Object.freeze({
      invoke: (command, args) => send('invoke', String(command), args === undefined ? {} : args),
      version: () => send('shell', 'version', {}),
      url: Object.freeze({ open: (url) => send('shell', 'open_url', { url: String(url) }) }),
      process: Object.freeze({ relaunch: () => send('shell', 'relaunch', {}) }),
    }),
    writable: false,
    configurable: false,
  });
})();`;

// Lets a test reach the page's module-scoped functions: appended to the served script only.
const PAGE_HOOK = `
window.__page = {
  showToast, showPrompt, escapeHtml, formatFileSize, formatTimeAgo, setTheme,
  notificationCount: () => notifications.length,
};
`;

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// One start of the application: a browser on the given profile folder (the page's local
// storage lives there), the bridge, and the chart library as the network would deliver it:
// 'offline' (refused), 'genuine' (the pinned file) or 'tampered' (one byte changed).
async function startApp(server, options = {}) {
  const backend = options.backend || new FakeBackend();
  const profile = options.profile || tempDir('coffernook-profile-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1400, height: 900 },
    colorScheme: options.colorScheme || 'dark',
  });
  const errors = [];
  const echarts = options.echarts || 'offline';
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (url.startsWith(server.origin + '/')) {
      if (options.pageHook && new URL(url).pathname === '/main.js') {
        const body = fs.readFileSync(path.join(SRC, 'main.js'), 'utf8') + PAGE_HOOK;
        await route.fulfill({ status: 200, contentType: 'text/javascript', body });
        return;
      }
      await route.continue();
      return;
    }
    if (url === ECHARTS_URL && echarts !== 'offline') {
      let body = fs.readFileSync(ECHARTS_FILE);
      if (echarts === 'tampered') {
        body = Buffer.from(body);
        body[body.length - 2] ^= 0x01;
      }
      await route.fulfill({
        status: 200,
        contentType: 'text/javascript',
        headers: { 'access-control-allow-origin': '*' },
        body,
      });
      return;
    }
    await route.abort('internetdisconnected');
  });
  await context.exposeBinding('__nookFake', async (_source, message) => {
    const { kind, name, args } = JSON.parse(message);
    try {
      return JSON.stringify({ ok: true, value: await backend.handle(kind, name, args) });
    } catch (e) {
      return JSON.stringify({ ok: false, error: String(e) });
    }
  });
  if (!options.noBridge) await context.addInitScript(BRIDGE_SCRIPT);
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => errors.push(e));
  if (options.beforeLoad) await options.beforeLoad(page);
  await page.goto(server.origin + '/');
  return { context, page, backend, profile, errors, close: () => context.close() };
}

// What a person sees: the one visible screen.
async function visibleScreen(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll('section.screen')].filter(
      (s) => !s.classList.contains('hidden'));
    return shown.map((s) => s.id).join(',');
  });
}

async function waitForScreen(page, id) {
  await page.waitForFunction(
    (want) => {
      const shown = [...document.querySelectorAll('section.screen')].filter(
        (s) => !s.classList.contains('hidden'));
      return shown.length === 1 && shown[0].id === want;
    },
    id);
}

function pinBoxes(page, rowId) {
  return page.locator(`#${rowId} input`);
}

// Types into a PIN row the way a person does: click the first box, then the keys.
async function typePin(page, rowId, keys) {
  await pinBoxes(page, rowId).first().click();
  await page.keyboard.type(keys);
}

async function pinState(page, rowId) {
  return page.evaluate((id) => {
    const boxes = [...document.querySelectorAll(`#${id} input`)];
    return {
      values: boxes.map((b) => b.value).join(''),
      filled: boxes.map((b) => (b.classList.contains('filled') ? '1' : '0')).join(''),
      focused: boxes.indexOf(document.activeElement),
    };
  }, rowId);
}

async function waitForFocus(page, rowId, index) {
  await page.waitForFunction(
    ([id, i]) => document.activeElement === document.querySelectorAll(`#${id} input`)[i],
    [rowId, index]);
}

async function pasteInto(page, selector, text) {
  await page.locator(selector).evaluate((box, t) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true,
      cancelable: true }));
  }, text);
}

module.exports = {
  FakeBackend,
  VERSION,
  startServer,
  startApp,
  tempDir,
  visibleScreen,
  waitForScreen,
  pinBoxes,
  typePin,
  pinState,
  waitForFocus,
  pasteInto,
};
