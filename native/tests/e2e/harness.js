// Starts the real application from a fresh temporary folder under the X server of the run
// (see ./run) and drives it through WebKitWebDriver. Every start gets its own folder, so the
// data folder beside the executable, HOME and the XDG folders are new each time, unless a
// restart asks for the folder of an application that has quit. Everything a test waits for
// it waits for as a state with a deadline (`waitFor`): a window, a widget in the
// accessibility tree, a file, a recorded URL, a DOM state; never for a stretch of time.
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
// The application with its own page, and the same built as a newer release: the tests of the
// page skip themselves when the run has no such build.
const PAGE_BINARY = process.env.COFFERNOOK_PAGE_BIN;
const NEXT_BINARY = process.env.COFFERNOOK_NEXT_BIN;
const PAGE_SKIP = PAGE_BINARY ? false : 'COFFERNOOK_PAGE_BIN is not set';
const APP_URL = 'coffernook://localhost/';
const ACCESSIBLE = path.join(__dirname, 'accessible.py');
const FAKE_PORTAL = path.join(__dirname, 'fake-portal.py');
// The desktop's styles as the portal's color-scheme values.
const COLOR_SCHEMES = { none: 0, dark: 1, light: 2 };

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

// Polls `predicate` until it gives a truthy value, which it answers; past the deadline, fails
// naming `what`.
// Looks every `everyMs`: a state that lasts only a few tens of milliseconds needs a quicker
// look than the usual 50.
async function waitFor(predicate, what, timeoutMs = 10000, everyMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

// Gone, or a zombie; the process may vanish between two looks.
function ended(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name may hold spaces and parentheses; the fields follow the last ')'.
    return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z';
  } catch {
    return true;
  }
}

// Every X tool the tests call is bounded: one that waits for something the window manager never
// does (an activation it refuses) fails the test instead of holding the whole run.
const X_TOOL_TIMEOUT_MS = 20000;
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: X_TOOL_TIMEOUT_MS }).trim();

// Gives the window the keyboard. `windowactivate --sync` waits for the window manager to
// report the window active, with no end of its own: a request it drops (the window was not
// mapped yet, or another took the focus back) would wait for ever. So each request waits a
// few seconds and is made again, a bounded number of times.
function activate(id) {
  for (let attempt = 1; ; attempt++) {
    try {
      execFileSync('xdotool', ['windowactivate', '--sync', String(id)], { stdio: 'ignore', timeout: 4000 });
      return;
    } catch (e) {
      if (attempt === 5) throw new Error(`the window ${id} never became active: ${e.message}`);
    }
  }
}

// The X windows whose title is exactly this one, oldest first (shown ones only with
// `onlyVisible`). xdotool's search walks the whole window tree, and a window destroyed during
// the walk (a closing dialog, a menu, a tooltip) makes it fail with BadWindow although nothing
// is wrong with the ones looked for: then the search is made again. Finding none is an empty
// list.
function searchWindows(title, { onlyVisible = false } = {}) {
  const args = ['search', ...(onlyVisible ? ['--onlyvisible'] : []), '--name', `^${title}$`];
  for (let attempt = 1; ; attempt++) {
    try {
      return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: X_TOOL_TIMEOUT_MS })
          .split('\n').filter(Boolean);
    } catch (e) {
      const stderr = String(e.stderr || '');
      if (e.status === 1 && stderr.trim() === '') return [];  // no such window
      if (!/X Error of failed request/.test(stderr) || attempt === 10) throw e;
    }
  }
}

// The first shown X window of this title, or null while there is none.
function shownWindow(title) {
  return searchWindows(title, { onlyVisible: true })[0] || null;
}

// A session bus of the test's own, for the accessibility bus that GTK's bridge then starts on
// it; ends with the application (App.quit).
async function startBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
  let timer;
  try {
    const address = await new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('dbus-daemon gave no address')), 10000);
      proc.once('error', reject);
      proc.once('exit', () => reject(new Error('dbus-daemon ended early')));
      proc.stdout.once('data', (d) => resolve(String(d).trim()));
    });
    // The bus must not keep the test's process alive should a test fail before it is ended.
    proc.stdout.destroy();
    proc.unref();
    return { proc, address };
  } catch (e) {
    proc.kill('SIGTERM');
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

// The fake desktop portal (fake-portal.py) on the test's bus, with the desktop's style
// `scheme` ('dark', 'light' or 'none'); `set(scheme)` switches it and resolves once the
// portal has announced the switch.
async function startPortal(address, scheme) {
  const proc = spawn('/usr/bin/python3', [FAKE_PORTAL, String(COLOR_SCHEMES[scheme])], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  let buffer = '';
  proc.stdout.on('data', (d) => {
    buffer += String(d);
    for (let at; (at = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(at + 1)) {
      lines.push(buffer.slice(0, at));
    }
  });
  const next = (word) => waitFor(() => {
    const at = lines.indexOf(word);
    if (at < 0) return false;
    lines.splice(at, 1);
    return true;
  }, `the fake portal to say ${word}`);
  proc.once('exit', () => { proc.ended = true; });
  proc.unref();
  proc.stdout.unref?.();
  try {
    await next('ready');
  } catch (e) {
    proc.kill('SIGTERM');
    throw e;
  }
  return {
    proc,
    async set(value) {
      proc.stdin.write(`${COLOR_SCHEMES[value]}\n`);
      await next('changed');
    },
    stop() {
      if (!proc.ended) proc.kill('SIGTERM');
    },
  };
}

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

  waitFor(predicate, what, timeoutMs = 10000, everyMs = 50) {
    return waitFor(predicate, what, timeoutMs, everyMs);
  }

  // The X window of the application (by its title), for the window-manager checks.
  xWindow() {
    const ids = searchWindows('CofferNook');
    assert.ok(ids.length > 0, 'no window titled CofferNook');
    return ids[ids.length - 1];
  }

  // The application's process: the one that owns its windows. A window may close between the
  // search and the question (a script box that was just answered): the next one is asked.
  pid() {
    const ids = searchWindows('CofferNook');
    assert.ok(ids.length > 0, 'no window titled CofferNook');
    let failure = null;
    for (const id of ids.reverse()) {
      try {
        return Number(xdotool('getwindowpid', id));
      } catch (e) {
        failure = e;
      }
    }
    throw failure;
  }

  // Waits until a window of this title is shown and answers its X id.
  waitForWindow(title, timeoutMs = 20000) {
    return this.waitFor(() => shownWindow(title), `the window "${title}"`, timeoutMs);
  }

  // --- the widgets of the shell, through the accessibility tree (start with `accessible`) ---

  accessible(command, ...args) {
    assert.ok(this.bus, 'the application was started without `accessible: true`');
    return JSON.parse(execFileSync('/usr/bin/python3', [ACCESSIBLE, command, String(this.pid()), ...args],
        { encoding: 'utf8', env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: this.bus.address }, timeout: 60000 }));
  }

  // Waits for the shown widget of this role and name (as `accessible.py` prints them), then
  // clicks it through its accessible action, as assistive technology does.
  async press(role, name, timeoutMs = 10000) {
    await this.waitFor(() => this.accessible('find', role, name), `the ${role} "${name}"`, timeoutMs);
    this.accessible('press', role, name);
  }

  // The text of the focused text field in the application's windows, null when none has the
  // focus.
  focusedText() {
    return this.accessible('focused-text');
  }

  // Waits for the file dialog of this title and gives it the keyboard.
  async fileDialog(title) {
    const id = await this.waitForWindow(title);
    activate(id);
    this.dialogTitle = title;
    return id;
  }

  // Types `text` into the focused field of a file dialog, waits until the field holds `holds`
  // (what the field shows once the keys are in), and confirms with Return. The field's completion
  // popup can take a Return for itself; while the dialog is still shown and its field still has
  // the focus and the same text, the Return is given again, a bounded number of times. (A dialog
  // that has closed took the name, however late the focus says so: a Return then would go to
  // the window behind it, to an alert of the page among others.)
  async typeAndConfirm(text, holds = text) {
    if (text) xdotool('type', '--delay', '10', text);
    await this.waitFor(() => this.focusedText() === holds, `the field to hold ${holds}`);
    const open = () => this.dialogTitle === undefined || shownWindow(this.dialogTitle) !== null;
    for (let i = 0; i < 3; i++) {
      xdotool('key', 'Return');
      const taken = await waitFor(() => !open() || this.focusedText() !== holds, 'the dialog to take the name', 3000)
        .then(() => true, () => false);
      if (taken || !open()) return;
    }
  }

  // Opens the location field of the file dialog that has the keyboard, types the path into it
  // and confirms.
  async choosePath(file) {
    // The dialog may not have taken the keyboard yet when the first Ctrl+L comes: it is asked
    // again, a bounded number of times, until the location field has the focus.
    let text = null;
    for (let i = 0; i < 5 && text === null; i++) {
      xdotool('key', '--clearmodifiers', 'ctrl+l');
      await waitFor(() => this.focusedText() !== null, 'the location field', 2000).catch(() => {});
      text = this.focusedText();
    }
    assert.notEqual(text, null, 'the location field never took the focus');
    if (text !== '') xdotool('key', '--clearmodifiers', 'ctrl+a');
    await this.typeAndConfirm(file);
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
    try {
      await this.waitFor(() => running.every(ended) && this.processes().length === 0,
          'the application to end');
    } catch (e) {
      // A test that failed half-way may leave a window the driver could not close: it must
      // not outlive the test.
      for (const pid of this.processes()) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // ended meanwhile
        }
      }
      throw e;
    } finally {
      this.portal?.stop();
      this.portal = null;
      this.bus?.proc.kill('SIGTERM');
      this.bus = null;
    }
  }

  // --- the application's own page ---

  // Keys go where the focus is, as they do for a person at the keyboard.
  type(text) {
    return this.driver.actions().sendKeys(text).perform();
  }

  // After two frames: elements just built are laid out with the next one (content-visibility),
  // and before that the driver finds nothing to click.
  nextFrame() {
    return this.asyncScript((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  }

  async click(css) {
    await this.nextFrame();
    await this.driver.findElement({ css }).click();
  }

  // A script run while the page still loads after a start (no document yet, a load that ran
  // past the driver's time-out on a busy machine) fails: that is "not yet", answered as null.
  whenLoaded(fn, ...args) {
    return this.script(fn, ...args).catch((e) =>
      (e.name === 'TimeoutError' || e.name === 'JavascriptError' ? null : Promise.reject(e)));
  }

  // Runs `act` (a click, a key) and waits until the page has dispatched the `type` event that it
  // causes to every listener: the marker after which "nothing happened" may be checked.
  async handled(type, act) {
    const count = () => this.script((t) => {
      if (!window.__handled) window.__handled = {};
      if (!(t in window.__handled)) {
        window.__handled[t] = 0;
        // A task queued by the first listener runs once the event's dispatch has ended.
        window.addEventListener(t, () => setTimeout(() => { window.__handled[t] += 1; }), true);
      }
      return window.__handled[t];
    }, type);
    const before = await count();
    await act();
    await this.waitFor(async () => (await count()) > before, `the page to handle the ${type}`);
  }

  // The screens that are not hidden.
  visibleScreens() {
    return this.script(() => [...document.querySelectorAll('.screen')]
        .filter((s) => !s.classList.contains('hidden')).map((s) => s.id));
  }

  // Waits until `id` is the one screen shown.
  waitForScreen(id, timeoutMs = 60000) {
    return this.waitFor(async () => {
      const shown = await this.whenLoaded(() => [...document.querySelectorAll('.screen')]
          .filter((s) => !s.classList.contains('hidden')).map((s) => s.id));
      return shown?.length === 1 && shown[0] === id;
    }, id, timeoutMs);
  }

  // The element is there, not hidden, and laid out.
  async shown(id) {
    return (await this.whenLoaded((i) => {
      const e = document.getElementById(i);
      return !!e && !e.classList.contains('hidden') && e.getClientRects().length > 0;
    }, id)) === true;
  }

  waitShown(id, want = true, timeoutMs = 30000) {
    return this.waitFor(async () => (await this.shown(id)) === want,
        `${id} ${want ? 'shown' : 'hidden'}`, timeoutMs);
  }

  // A new vault's PIN set through both set-up rows and "Create PIN".
  async setUpPin(pin) {
    await this.waitForScreen('screen-setup');
    for (const row of ['setup-pin-1', 'setup-pin-2']) {
      await this.click(`#${row} input`);
      await this.type(pin);
    }
    await this.click('#btn-create-pin');
  }

  // The PIN typed into the unlock row once it has the focus, as the unlock screen gives it.
  async unlock(pin) {
    await this.waitFor(() => this.whenLoaded(() =>
      document.activeElement === document.querySelector('#unlock-pin input')), 'the unlock row', 30000);
    await this.type(pin);
    await this.waitForScreen('screen-main');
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

// Pictures of the real window for a person to check by eye, into E2E_SHOTS_DIR or a new
// temporary folder (never the repository), named `<look>-<prefix>-<name>.png`.
class Shots {
  constructor(prefix) {
    this.dir = process.env.E2E_SHOTS_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'coffernook-e2e-shots-'));
    fs.mkdirSync(this.dir, { recursive: true });
    this.prefix = prefix ? `${prefix}-` : '';
  }

  // `take` and `first` name the whole file, `bothLooks` the part after the look and prefix.
  file(name) {
    return path.join(this.dir, `${name}.png`);
  }

  // Waits until the page's finite animations and transitions (borders, halos, a shake, a
  // change of look) have run to their end: a picture taken mid-way shows a state no one
  // sees. Endless ones (a spinner) do not count.
  static settled(app) {
    return app.waitFor(() => app.asyncScript((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
      done(document.getAnimations().every((a) =>
        a.effect?.getComputedTiming().endTime === Infinity || a.playState !== 'running'));
    }))), 'the animations to end', 20000);
  }

  async take(app, name) {
    const file = this.file(name);
    fs.writeFileSync(file, Buffer.from(await app.driver.takeScreenshot(), 'base64'));
    assert.ok(fs.statSync(file).size > 10000, `${file} looks empty`);
  }

  // The first picture of a start: on a busy machine the window may not have drawn its first
  // frame yet (an empty picture), or the driver may give up waiting for the page's load, so the
  // picture is the first one that shows something.
  async first(app, name) {
    const picture = await app.waitFor(async () => {
      let bytes;
      try {
        bytes = Buffer.from(await app.driver.takeScreenshot(), 'base64');
      } catch (e) {
        if (e.name === 'TimeoutError') return null;
        throw e;
      }
      return bytes.length > 10000 ? bytes : null;
    }, `a first drawn frame for ${name}`, 20000);
    fs.writeFileSync(this.file(name), picture);
  }

  // The screen as it is, in both looks; the look in force comes back afterwards.
  async bothLooks(app, name) {
    const before = await app.script(() => document.documentElement.getAttribute('data-theme'));
    for (const theme of ['dark', 'light']) {
      await app.script((t) => document.documentElement.setAttribute('data-theme', t), theme);
      await Shots.settled(app);
      await this.take(app, `${theme}-${this.prefix}${name}`);
    }
    await app.script((t) => document.documentElement.setAttribute('data-theme', t), before);
  }

  // The whole X screen, the shell's own windows and dialogs included (the driver's pictures
  // show the page only).
  screen(name) {
    const file = this.file(name);
    execFileSync('/usr/bin/python3', ['-c', [
      'import sys, gi', 'gi.require_version("Gdk", "3.0")', 'from gi.repository import Gdk',
      'root = Gdk.get_default_root_window()',
      'Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], "png", [], [])',
    ].join('\n'), file], { timeout: 60000 });
    assert.ok(fs.statSync(file).size > 10000, `${file} looks empty`);
  }

  report(what) {
    console.log(`screenshots of ${what} in ${this.dir}`);
  }
}

// Starts the binary (the application unless told otherwise) under WebKitWebDriver. With
// `waitForPage`, returns once the fixture page has shown the version. With `folder` (from
// `app.folder` after `app.quit()`), starts the copy in that folder again instead. `env` adds
// variables to the application's environment (the test hooks); a restart keeps them. With
// `accessible`, the application's widgets can be reached through the accessibility tree
// (`app.press`, `app.focusedText`). With `portal` ('dark', 'light' or 'none'), a fake desktop
// portal on the application's bus states that style from the start; `app.portal.set(style)`
// switches it.
async function startApp({ binary = APP_BINARY, waitForPage = true, folder: reuse, env = {},
  accessible = false, portal } = {}) {
  const folder = reuse ?? prepareFolder(requireBinary(binary, 'COFFERNOOK_BIN'));
  Object.assign(folder.env, env);
  const bus = accessible || portal ? await startBus() : null;
  let fakePortal = null;
  try {
    fakePortal = portal ? await startPortal(bus.address, portal) : null;
  } catch (e) {
    bus.proc.kill('SIGTERM');
    throw e;
  }
  const runEnv = { ...folder.env };
  if (bus) runEnv.DBUS_SESSION_BUS_ADDRESS = bus.address;
  if (accessible) delete runEnv.NO_AT_BRIDGE;
  const port = await freePort();
  const log = [];
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: runEnv, cwd: folder.dir, stdio: ['ignore', 'pipe', 'pipe'],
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
    fakePortal?.stop();
    bus?.proc.kill('SIGTERM');
    fs.rmSync(folder.dir, { recursive: true, force: true });
    throw new Error(`no session: ${e.message}\n${log.join('')}`);
  }
  const app = new App(folder, driverProc, driver, log);
  app.requestedAt = requestedAt;
  app.bus = bus;
  app.portal = fakePortal;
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

// The application with its own page, started on a new data folder (or on `folder`, a restart)
// without waiting for the fixture page.
function startPage({ binary = PAGE_BINARY, ...options } = {}) {
  return startApp({ binary, waitForPage: false, ...options });
}

// Makes every save of the vault in the data folder under `appDir` fail, also for a user whom
// file modes do not stop: a folder stands where the vault file is replaced. Answers the step
// that puts the vault file back, after which saves go through again.
function blockVaultSaves(appDir) {
  const vault = path.join(appDir, 'data', 'vault', 'vault.enc');
  fs.renameSync(vault, `${vault}.aside`);
  fs.mkdirSync(vault);
  return () => {
    fs.rmdirSync(vault);
    fs.renameSync(`${vault}.aside`, vault);
  };
}

module.exports = {
  startApp, startPage, Shots, blockVaultSaves, prepareFolder, requireBinary, sleep, waitFor, ended, shownWindow, searchWindows, xdotool, activate,
  APP_URL, APP_BINARY, BARE_BINARY, PAGE_BINARY, NEXT_BINARY, PAGE_SKIP,
};
