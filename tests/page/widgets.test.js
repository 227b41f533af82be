// Shared widgets on the main screen: toasts and their notification history, the header menu,
// the prompt dialog, the Escape key, and the small formatting helpers.
'use strict';

const assert = require('node:assert/strict');
const { after, afterEach, before, beforeEach, describe, it } = require('node:test');
const h = require('./harness');

let server;
let app;
let page;

before(async () => {
  server = await h.startServer();
  app = await h.startApp(server, {
    pageHook: true,
    beforeLoad: (p) => p.clock.install(),
  });
  page = app.page;
  await h.setUpPin(page, '10101');
});
after(async () => {
  await app.close();
  server.close();
});

const toast = () => page.$eval('#toast', (t) => ({ text: t.textContent, cls: [...t.classList].sort().join(' ') }));
const badge = () => page.$eval('#notification-badge', (b) => (b.classList.contains('hidden') ? null : b.textContent));
const items = () => page.$$eval('#notification-list .notification-item', (els) => els.map((e) => ({
  message: e.querySelector('.notification-message').textContent,
  time: e.querySelector('.notification-time').textContent,
  unread: e.classList.contains('unread'),
  icon: e.querySelector('.notification-icon').className,
})));
const dropdownOpen = (id) => page.$eval(`#${id}`, (d) => !d.classList.contains('hidden'));
const showToast = (message, type) => page.evaluate(([m, t]) => window.__page.showToast(m, t), [message, type]);

async function clearAll() {
  if (!(await dropdownOpen('notification-dropdown'))) await page.click('#btn-notifications');
  await page.click('#btn-clear-notifications');
  await page.mouse.click(700, 600);
}

describe('toast', () => {
  // The installed clock also runs on with real time; on a busy machine that alone can pass a
  // timer between two steps. Paused, it moves only when a step says so.
  beforeEach(async () => {
    await clearAll();
    // The clock may pass the moment between the look and the pause: then look again.
    for (let tries = 0; ; tries++) {
      try {
        await page.clock.pauseAt(await page.evaluate(() => Date.now() + 20));
        break;
      } catch (e) {
        if (tries >= 5 || !/to the past/.test(String(e))) throw e;
      }
    }
  });
  afterEach(() => page.clock.resume());

  it('a second toast replaces the first and stays its full time, past the first one\'s fade', async () => {
    await showToast('First', 'error');
    assert.deepEqual(await toast(), { text: 'First', cls: 'show toast toast-error' });
    await page.clock.runFor(2400);
    await showToast('Second');
    assert.deepEqual(await toast(), { text: 'Second', cls: 'show toast toast-success' });
    await page.clock.runFor(2000);
    assert.equal((await toast()).cls, 'show toast toast-success');
    await page.clock.runFor(600);
    assert.equal((await toast()).cls, 'toast toast-success');
    await page.clock.runFor(300);
    assert.equal((await toast()).cls, 'hidden toast toast-success');
  });

  it('a toast during the previous fade-out is not hidden by it', async () => {
    await showToast('One');
    await page.clock.runFor(2600);
    assert.equal((await toast()).cls, 'toast toast-success');
    await showToast('Two');
    await page.clock.runFor(400);
    assert.equal((await toast()).cls, 'show toast toast-success');
  });

  it('shows markup in a message as text, in the toast and in the list', async () => {
    const message = '<img src=x onerror="window.__pwned=1">Import failed: a & b "c" \'d\'';
    await showToast(message, 'error');
    await page.click('#btn-notifications');
    assert.equal((await toast()).text, message);
    const [item] = await items();
    assert.equal(item.message, message);
    assert.equal(item.icon, 'notification-icon error');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#toast *, #notification-list img').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

describe('layers', () => {
  it('a toast shows above an open dialog', async () => {
    await page.evaluate(() => { window.__page.showPrompt('Over me'); });
    await showToast('On top');
    await page.clock.runFor(400);
    const onTop = await page.evaluate(() => {
      const r = document.getElementById('toast').getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).id;
    });
    assert.equal(onTop, 'toast');
    await page.click('#btn-cancel-prompt');
  });
});

describe('notifications', () => {
  beforeEach(clearAll);

  it('counts unread toasts, reads "9+" above nine, and opening marks them read', async () => {
    assert.equal(await badge(), null);
    for (let i = 1; i <= 9; i++) await showToast(`n${i}`);
    assert.equal(await badge(), '9');
    await showToast('n10', 'error');
    assert.equal(await badge(), '9+');

    await page.click('#btn-notifications');
    assert.equal(await dropdownOpen('notification-dropdown'), true);
    assert.equal(await badge(), null);
    const list = await items();
    assert.deepEqual(list.map((i) => i.message), ['n10', 'n9', 'n8', 'n7', 'n6', 'n5', 'n4', 'n3', 'n2', 'n1']);
    assert.ok(list.every((i) => !i.unread && i.time === 'Just now'));
    assert.equal(list[0].icon, 'notification-icon error');
    assert.equal(list[1].icon, 'notification-icon success');

    // A toast while the list is open: a badge of one, an unread item on top.
    await showToast('late');
    assert.equal(await badge(), '1');
    const [top] = await items();
    assert.deepEqual([top.message, top.unread], ['late', true]);
  });

  it('keeps the newest fifty', async () => {
    await page.evaluate(() => { for (let i = 1; i <= 51; i++) window.__page.showToast(`m${i}`); });
    assert.equal(await page.evaluate(() => window.__page.notificationCount()), 50);
    await page.click('#btn-notifications');
    const list = await items();
    assert.equal(list.length, 50);
    assert.equal(list[0].message, 'm51');
    assert.equal(list.at(-1).message, 'm2');
  });

  it('"Clear all" keeps the list open, empty, with no badge', async () => {
    await showToast('x');
    await page.click('#btn-notifications');
    await page.click('#btn-clear-notifications');
    assert.equal(await dropdownOpen('notification-dropdown'), true);
    assert.equal(await page.textContent('#notification-list .notification-empty'), 'No notifications');
    assert.equal(await badge(), null);
  });

  it('time texts are drawn when the list opens', async () => {
    await showToast('aged');
    await page.clock.runFor(59_000);
    await page.click('#btn-notifications');
    assert.equal((await items())[0].time, 'Just now');
    await page.click('#btn-notifications');
    const steps = [[1_000, '1m ago'], [3_539_000, '59m ago'], [1_000, '1h ago'], [82_800_000, '1d ago']];
    for (const [ms, text] of steps) {
      await page.clock.fastForward(ms);
      await page.click('#btn-notifications');
      assert.equal((await items())[0].time, text);
      await page.click('#btn-notifications');
    }
  });

  it('a click outside closes the list; the menu button leaves it open', async () => {
    await page.click('#btn-notifications');
    await page.click('#btn-menu');
    assert.equal(await dropdownOpen('notification-dropdown'), true);
    assert.equal(await dropdownOpen('menu-dropdown'), true);
    await page.mouse.click(700, 600);
    assert.equal(await dropdownOpen('notification-dropdown'), false);
    assert.equal(await dropdownOpen('menu-dropdown'), false);
  });
});

describe('header menu', () => {
  it('opens and closes on its button, and closes with an item or with Escape', async () => {
    await page.click('#btn-menu');
    assert.equal(await dropdownOpen('menu-dropdown'), true);
    await page.click('#btn-menu');
    assert.equal(await dropdownOpen('menu-dropdown'), false);

    await page.click('#btn-notifications');
    await page.click('#btn-menu');
    await page.click('#menu-about');
    assert.equal(await dropdownOpen('menu-dropdown'), false);
    assert.equal(await dropdownOpen('notification-dropdown'), false);
    assert.equal(await dropdownOpen('modal-about'), true, 'the item opens About');
    await page.click('#btn-close-about');

    await page.click('#btn-menu');
    await page.keyboard.press('Escape');
    assert.equal(await dropdownOpen('menu-dropdown'), false);
  });

  it('shows Settings and About', async () => {
    assert.deepEqual(await page.$$eval('#menu-dropdown .menu-item', (els) => els.map((e) => [e.id, e.textContent.trim()])),
      [['menu-settings', 'Settings'], ['menu-about', 'About']]);
  });
});

describe('prompt', () => {
  const open = (title, value) => page.evaluate(([t, v]) => {
    window.__answers = window.__answers || [];
    window.__page.showPrompt(t, v).then((a) => window.__answers.push(a));
  }, [title, value]);
  const answers = () => page.evaluate(() => {
    const a = window.__answers;
    window.__answers = [];
    return a;
  });
  const promptOpen = () => page.$eval('#modal-prompt', (m) => !m.classList.contains('hidden'));

  const cases = [
    { name: 'OK on an empty field answers empty text', act: async () => { await page.fill('#prompt-input', ''); await page.click('#btn-confirm-prompt'); }, answer: '' },
    { name: 'Enter answers the text untrimmed', act: async () => { await page.fill('#prompt-input', '  new name '); await page.keyboard.press('Enter'); }, answer: '  new name ' },
    { name: 'Cancel answers null', act: () => page.click('#btn-cancel-prompt'), answer: null },
    { name: 'Escape in the field answers null', act: () => page.keyboard.press('Escape'), answer: null },
    { name: 'a click on the backdrop does nothing', act: async () => { await page.mouse.click(20, 20); await page.click('#btn-confirm-prompt'); }, answer: 'start' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await open('Rename <b>it</b>', 'start');
      assert.equal(await promptOpen(), true);
      assert.equal(await page.textContent('#prompt-title'), 'Rename <b>it</b>');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'prompt-input');
      await c.act();
      await page.waitForFunction(() => window.__answers.length > 0);
      assert.deepEqual(await answers(), [c.answer]);
      assert.equal(await promptOpen(), false);
    });
  }

  it('the page-wide Escape cancels it, and the next opening answers only its own caller', async () => {
    await open('First', 'a');
    await page.mouse.click(20, 20);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__answers.length > 0);
    assert.deepEqual(await answers(), [null]);
    await open('Second', 'b');
    await page.click('#btn-confirm-prompt');
    await page.waitForFunction(() => window.__answers.length > 0);
    assert.deepEqual(await answers(), ['b']);
  });
});

describe('formatting helpers', () => {
  it('formatFileSize', async () => {
    const table = [[0, '0 B'], [500, '500 B'], [1024, '1 KB'], [1536, '1.5 KB'], [1048575, '1024 KB'],
      [1048576, '1 MB'], [1024 ** 3, '1 GB'], [1024 ** 4, '1 TB'], [5 * 1024 ** 5, '5120 TB'], [1024 * 1.25, '1.3 KB']];
    const got = await page.evaluate((t) => t.map(([b]) => window.__page.formatFileSize(b)), table);
    assert.deepEqual(got, table.map(([, s]) => s));
  });

  it('escapeHtml', async () => {
    const table = [['<a href="x">&\'</a>', '&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;'],
      ['&&', '&amp;&amp;'], [null, ''], [undefined, ''], [0, '0'], [42, '42'], ['plain', 'plain']];
    const got = await page.evaluate((t) => t.map(([v]) => window.__page.escapeHtml(v === 'U' ? undefined : v)),
      table.map(([v, s]) => [v === undefined ? 'U' : v, s]));
    assert.deepEqual(got, table.map(([, s]) => s));
  });

  it('formatTimeAgo', async () => {
    const table = [[-5, 'Just now'], [59, 'Just now'], [60, '1m ago'], [3599, '59m ago'], [3600, '1h ago'],
      [86399, '23h ago'], [86400, '1d ago'], [59.9, 'Just now']];
    const got = await page.evaluate((t) => t.map(([s]) => window.__page.formatTimeAgo(new Date(Date.now() - s * 1000))), table);
    assert.deepEqual(got, table.map(([, s]) => s));
  });
});

describe('text-only element builder', () => {
  it('puts every child and attribute in as text, sets properties, and wires handlers', async () => {
    const markup = '<img src=x onerror="window.__pwned=1">&amp; "q" \'s\'';
    const got = await page.evaluate(async (markup) => {
      const { el, svg } = await import('/core/dom.js');
      let clicks = 0;
      const node = el('button', {
        class: 'a b', title: markup, disabled: true, dataset: { id: 7, label: markup },
        'aria-label': markup, onclick: () => { clicks++; }, hidden: false, value: null,
      }, markup, 42, null, undefined, false, ['x', ['y']], el('span', {}, markup));
      const wasDisabled = node.disabled;
      node.disabled = false;
      node.click();
      const icon = svg('svg', { viewBox: '0 0 24 24', class: 'icon' }, svg('line', { x1: 1, y1: 2 }));
      const refused = ['innerHTML', 'outerHTML', 'srcdoc', 'onerror'].map((name) => {
        try {
          el('iframe', { [name]: markup });
          return `${name}: accepted`;
        } catch (e) {
          return e instanceof TypeError ? `${name}: refused` : String(e);
        }
      });
      return {
        elements: [...node.querySelectorAll('*')].map((e) => e.tagName),
        text: node.textContent,
        attributes: [...node.attributes].map((a) => [a.name, a.value]),
        clicks,
        wasDisabled,
        svg: [icon.namespaceURI, icon.getAttribute('viewBox'), icon.getAttribute('class'),
          icon.firstChild.namespaceURI, icon.firstChild.getAttribute('x1')],
        refused,
        pwned: window.__pwned,
      };
    }, markup);
    assert.deepEqual(got.elements, ['SPAN']);
    assert.equal(got.text, `${markup}42xy${markup}`);
    assert.deepEqual(got.attributes, [['class', 'a b'], ['title', markup], ['data-id', '7'],
      ['data-label', markup], ['aria-label', markup]]);
    assert.equal(got.clicks, 1);
    assert.equal(got.wasDisabled, true);
    assert.deepEqual(got.svg, ['http://www.w3.org/2000/svg', '0 0 24 24', 'icon',
      'http://www.w3.org/2000/svg', '1']);
    assert.deepEqual(got.refused, ['innerHTML: refused', 'outerHTML: refused', 'srcdoc: refused', 'onerror: refused']);
    assert.equal(got.pwned, undefined);
  });

  it('writes false for a true-or-false property, text for one as its attribute, and leaves false out elsewhere', async () => {
    // Each row: the properties given to an <input>, and the attributes it then carries.
    const table = [
      [{ spellcheck: false }, [['spellcheck', 'false']]],
      [{ spellcheck: true }, [['spellcheck', 'true']]],
      [{ autocorrect: 'off', autocapitalize: 'off' }, [['autocorrect', 'off'], ['autocapitalize', 'off']]],
      [{ disabled: false, hidden: false, title: false, 'aria-label': false }, []],
      [{ disabled: true }, [['disabled', '']]],
    ];
    const got = await page.evaluate(async (props) => {
      const { el } = await import('/core/dom.js');
      return props.map((p) => [...el('input', p).attributes].map((a) => [a.name, a.value]));
    }, table.map(([props]) => props));
    assert.deepEqual(got, table.map(([, attributes]) => attributes));
  });
});
