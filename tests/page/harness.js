// Serves the page from src/ on 127.0.0.1 and opens it in headless Debian Chromium with the
// shell's own bridge script over a fake transport and back end (fake-backend.js).
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { FakeBackend, TRANSPORT_SCRIPT, bridgeScript, fixture } = require('./fake-backend');
const finance = require('./fake-finance');
require('./fake-vault');

const SRC = path.resolve(__dirname, '../../src');
const ECHARTS_PATH = '/vendor/echarts/echarts.min.js';
const VERSION = fixture('app.version', 'version').value;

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
  '.woff2': 'font/woff2',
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

// What a test may call on the page's own modules, taken from the modules the page loaded
// (the same instances), never added to the page's scripts.
const PAGE_MODULES = async () => {
  const [toast, prompt, format, theme, notifications] = await Promise.all([
    import('/ui/toast.js'), import('/ui/prompt.js'), import('/core/format.js'),
    import('/ui/theme.js'), import('/ui/notifications.js')]);
  window.__page = {
    showToast: toast.showToast,
    showPrompt: prompt.showPrompt,
    escapeHtml: format.escapeHtml,
    formatFileSize: format.formatFileSize,
    formatTimeAgo: format.formatTimeAgo,
    setTheme: theme.setTheme,
    notificationCount: notifications.notificationCount,
  };
};

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// One start of the application: a browser on the given profile folder (the page's local
// storage lives there), the bridge (`updates: true`: as in a build with an update feed;
// `painting: 'cpu'`: as in a window that paints on the CPU), and
// the chart library the page ships: 'genuine' (the pinned file, the default), 'missing' (not
// found) or 'tampered' (one byte changed). Any request off the page's origin is refused.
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
  const echarts = options.echarts || 'genuine';
  const offOrigin = [];
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (url === server.origin + ECHARTS_PATH && echarts !== 'genuine') {
      if (echarts === 'missing') {
        await route.fulfill({ status: 404, body: '' });
        return;
      }
      const body = Buffer.from(fs.readFileSync(path.join(SRC, ECHARTS_PATH)));
      body[body.length - 2] ^= 0x01;
      await route.fulfill({ status: 200, contentType: 'text/javascript', body });
      return;
    }
    if (url.startsWith(server.origin + '/')) {
      await route.continue();
      return;
    }
    offOrigin.push(url);
    await route.abort('internetdisconnected');
  });
  await context.exposeBinding('__nookFake', (_source, message) => backend.receive(message));
  if (!options.noBridge) {
    const bridge = bridgeScript(backend.token, { updates: options.updates === true,
      painting: options.painting === 'cpu' ? 'cpu' : 'gpu' });
    await context.addInitScript(TRANSPORT_SCRIPT + '\n' + bridge);
  }
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => errors.push(e));
  if (options.beforeLoad) await options.beforeLoad(page);
  await page.goto(server.origin + '/');
  if (options.pageHook) await page.evaluate(PAGE_MODULES);
  return { context, page, backend, profile, errors, offOrigin, close: () => context.close() };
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

// Walks the first start's set-up with `pin` and waits for the main screen.
async function setUpPin(page, pin) {
  await waitForScreen(page, 'screen-setup');
  await typePin(page, 'setup-pin-1', pin);
  await typePin(page, 'setup-pin-2', pin);
  await page.click('#btn-create-pin');
  await waitForScreen(page, 'screen-main');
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
  finance,
  VERSION,
  fixture,
  startServer,
  startApp,
  tempDir,
  visibleScreen,
  waitForScreen,
  pinBoxes,
  typePin,
  setUpPin,
  pinState,
  waitForFocus,
  pasteInto,
};
