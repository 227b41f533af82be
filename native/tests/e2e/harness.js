// Starts the real application from a fresh temporary folder under the X server of the run
// (see ./run) and drives it through WebKitWebDriver. Every start gets its own folder, so the
// data folder beside the executable, HOME and the XDG folders are new each time, unless a
// restart asks for the folder of an application that has quit.
'use strict';

const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { WebDriver, Capabilities } = require('selenium-webdriver');
const http = require('selenium-webdriver/http');

const APP_BINARY = process.env.COFFERNOOK_BIN;
const BARE_BINARY = process.env.COFFERNOOK_BARE_BIN;
const APP_URL = 'coffernook://localhost/';

function requireBinary(file, what) {
  if (!file || !fs.existsSync(file)) {
    throw new Error(`${what} not found; set it to a binary built with COFFERNOOK_WEBDRIVER=ON`);
  }
  return file;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForDriver(port, proc) {
  for (let i = 0; i < 200; i++) {
    if (proc.exitCode !== null) throw new Error('WebKitWebDriver ended early');
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(25);
  }
  throw new Error('WebKitWebDriver did not start');
}

// A URL handler that records what it was asked to open, in place of the user's browser.
function installFakeBrowser(dir, env) {
  const record = path.join(dir, 'record-url');
  fs.writeFileSync(record, '#!/bin/sh\nprintf "%s\\n" "$1" >> "$(dirname "$0")/opened-urls.txt"\n');
  fs.chmodSync(record, 0o755);
  const apps = path.join(env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'];
  fs.writeFileSync(path.join(apps, 'fake-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Fake browser', `Exec=${record} %u`,
    'NoDisplay=true', `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}`, '',
  ].join('\n'));
  fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'), [
    '[Default Applications]', ...schemes.map((s) => `x-scheme-handler/${s}=fake-browser.desktop`), '',
  ].join('\n'));
}

// A fresh folder holding a copy of the binary, plus the environment to run it in.
function prepareFolder(binary) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'coffernook-e2e-'));
  const appDir = path.join(dir, 'app');
  fs.mkdirSync(appDir);
  const exe = path.join(appDir, 'coffernook');
  fs.copyFileSync(binary, exe);
  fs.chmodSync(exe, 0o755);
  const home = path.join(dir, 'home');
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(dir, 'runtime'),
    GSETTINGS_BACKEND: 'memory',
    GTK_USE_PORTAL: '0',
    NO_AT_BRIDGE: '1',
    // The web process may still be writing its shader cache while a test removes the folder.
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
  for (const d of [home, env.XDG_RUNTIME_DIR]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  installFakeBrowser(dir, env);
  return { dir, appDir, exe, env };
}

class App {
  constructor(folder, driverProc, driver, log) {
    Object.assign(this, folder);
    this.driverProc = driverProc;
    this.driver = driver;
    this.log = log;
  }

  // Calls the host bridge from the page and reports how the promise settled.
  async invoke(command, args) {
    return this.driver.executeAsyncScript(function (command, args, done) {
      window.nookHost.invoke(command, args).then(
          (value) => done({ ok: true, value }),
          (error) => done({ ok: false, error, type: typeof error }));
    }, command, args);
  }

  async script(fn, ...args) {
    return this.driver.executeScript(fn, ...args);
  }

  async asyncScript(fn, ...args) {
    return this.driver.executeAsyncScript(fn, ...args);
  }

  openedUrls() {
    const file = path.join(this.dir, 'opened-urls.txt');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  }

  async waitFor(predicate, what, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await predicate();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }

  // The X window of the application (by its title), for the window-manager checks.
  xWindow() {
    const out = execFileSync('xdotool', ['search', '--name', '^CofferNook$'], { encoding: 'utf8' });
    const ids = out.split('\n').filter(Boolean);
    assert.ok(ids.length > 0, 'no window titled CofferNook');
    return ids[ids.length - 1];
  }

  // The processes running this copy of the binary and their descendants (WebKit's web and
  // network processes): the ones that write into the folder.
  processes() {
    const stats = new Map();
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        // The command name may hold spaces and parentheses; the fields follow the last ')'.
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (state === 'Z') continue;
        let exe = null;
        try {
          exe = fs.readlinkSync(`/proc/${entry}/exe`);
        } catch {
          // not ours to read
        }
        stats.set(Number(entry), { ppid: Number(ppid), exe });
      } catch {
        // gone meanwhile
      }
    }
    const ours = new Set([...stats].filter(([, s]) => s.exe === this.exe).map(([pid]) => pid));
    for (let grew = true; grew;) {
      grew = false;
      for (const [pid, s] of stats) {
        if (!ours.has(pid) && ours.has(s.ppid)) {
          ours.add(pid);
          grew = true;
        }
      }
    }
    return [...ours];
  }

  // Ends the session and the driver and waits until the application and its helper processes
  // have ended; the folder stays, for a restart on the same data
  // (`startApp({ folder: app.folder })`).
  async quit() {
    const running = this.processes();
    try {
      await this.driver.quit();
    } catch {
      // the application may already be gone
    }
    this.driverProc.kill('SIGTERM');
    await new Promise((r) => (this.driverProc.exitCode !== null ? r() : this.driverProc.once('exit', r)));
    const alive = (pid) => {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
      } catch {
        return false;
      }
    };
    await this.waitFor(() => !running.some(alive) && this.processes().length === 0,
        'the application to end');
  }

  get folder() {
    return { dir: this.dir, appDir: this.appDir, exe: this.exe, env: this.env };
  }

  async close() {
    try {
      await this.quit();
    } finally {
      fs.rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  }
}

// Starts the binary (the application unless told otherwise) under WebKitWebDriver. With
// `waitForPage`, returns once the fixture page has shown the version. With `folder` (from
// `app.folder` after `app.quit()`), starts the copy in that folder again instead. `env` adds
// variables to the application's environment (the test hooks); a restart keeps them.
async function startApp({ binary = APP_BINARY, waitForPage = true, folder: reuse, env = {} } = {}) {
  const folder = reuse ?? prepareFolder(requireBinary(binary, 'COFFERNOOK_BIN'));
  Object.assign(folder.env, env);
  const port = await freePort();
  const log = [];
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: folder.env, cwd: folder.dir, stdio: ['ignore', 'pipe', 'pipe'],
  });
  driverProc.stdout.on('data', (d) => log.push(String(d)));
  driverProc.stderr.on('data', (d) => log.push(String(d)));
  await waitForDriver(port, driverProc);
  const executor = new http.Executor(new http.HttpClient(`http://127.0.0.1:${port}`));
  const caps = new Capabilities({
    'webkitgtk:browserOptions': { binary: folder.exe, args: ['--automation'] },
    timeouts: { pageLoad: 3000, script: 15000, implicit: 0 },
  });
  const requestedAt = Date.now();  // the driver starts the binary on this request
  let driver;
  try {
    driver = await WebDriver.createSession(executor, caps);
  } catch (e) {
    driverProc.kill('SIGTERM');
    fs.rmSync(folder.dir, { recursive: true, force: true });
    throw new Error(`no session: ${e.message}\n${log.join('')}`);
  }
  const app = new App(folder, driverProc, driver, log);
  app.requestedAt = requestedAt;
  if (waitForPage) {
    // While the page is still loading a script can fail (no document yet, a load that ran
    // past its time-out on a busy machine): that is "not yet", not a failure, until the deadline.
    let lastError = null;
    const ready = () => app.script(() => document.getElementById('status')?.dataset.ready === 'yes')
        .catch((e) => { lastError = e; return false; });
    try {
      await app.waitFor(ready, 'the fixture page', 30000);
    } catch (e) {
      await app.close();
      const why = lastError ? ` (last script error: ${lastError.name} ${lastError.message})` : '';
      throw new Error(`${e.message}${why}\n${log.join('')}`);
    }
  }
  return app;
}

module.exports = { startApp, prepareFolder, requireBinary, sleep, APP_URL, APP_BINARY, BARE_BINARY };
