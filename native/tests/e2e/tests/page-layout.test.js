// The finance dashboard in the real window at the sizes a person uses: the window is set to
// 1400 by 900 and to 800 by 600, the transaction list of the example data is wheeled past its
// end with the mouse (X wheel clicks, as a person scrolls), and the header must stay in the
// window while the page itself never scrolls, nor the finance area sideways. Each size is
// photographed in both looks.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { startPage, Shots, PAGE_SKIP: skip, sleep, xdotool } = require('../harness');

const PIN = '86420';

let shots;
let app;

before(async () => {
  if (skip) return;
  shots = new Shots('layout');
  app = await startPage();
});
after(async () => {
  await app?.close();
  shots?.report('the dashboard at fixed window sizes');
});

const inner = () => app.script(() => [innerWidth, innerHeight]);

// Takes the window out of its maximised state and sizes it so that the page gets `width` by
// `height` (the window's frame, if any, is measured and added).
async function sizeWindow(width, height) {
  const id = app.xWindow();
  execFileSync('wmctrl', ['-i', '-r', id, '-b', 'remove,maximized_vert,maximized_horz']);
  // The window manager restores the unmaximised size on its own time: sizes are set until the
  // page has kept the one asked for over a few frames.
  let [w, h] = [width, height];
  await app.waitFor(async () => {
    xdotool('windowsize', '--sync', id, String(w), String(h));
    await sleep(300);
    const got = await inner();
    if (got[0] === width && got[1] === height) {
      await sleep(300);
      await app.nextFrame();
      const still = await inner();
      return still[0] === width && still[1] === height;
    }
    w += width - got[0];
    h += height - got[1];
    return false;
  }, `a page of ${width} x ${height}`, 20000);
}

describe('the finance dashboard in a window of a fixed size', { skip }, () => {
  it('shows example data', async () => {
    await app.setUpPin(PIN);
    await app.waitShown('finance-empty-state');
    await app.click('#btn-see-example');
    await app.waitShown('finance-dashboard');
    await app.click('#fin-viz-period .fin-filter-pill[data-value="all"]');
    await app.waitFor(() => app.script(() => {
      const b = document.querySelector('.fin-tx-card-body');
      return b.scrollHeight > b.clientHeight + 100;
    }), 'a transaction list longer than its card');
  });

  for (const [width, height] of [[1400, 900], [800, 600]]) {
    it(`at ${width} x ${height} the header stays in the window after the list is wheeled past its end`, async () => {
      await sizeWindow(width, height);
      await app.script(() => { document.querySelector('.fin-tx-card-body').scrollTop = 0; });
      const list = await app.script(() => {
        const r = document.querySelector('.fin-tx-card-body').getBoundingClientRect();
        return { x: Math.round(r.left + 40), y: Math.round(Math.min(r.bottom, innerHeight) - 30) };
      });
      const id = app.xWindow();
      // The pointer onto the list: X places it in the window's frame, so the page's own report
      // of where it arrived corrects the frame's offset.
      await app.script(() => {
        window.__pointer = null;
        addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, e.clientY]; });
      });
      xdotool('mousemove', '--window', id, String(list.x), String(list.y));
      xdotool('mousemove_relative', '1', '1');
      const arrived = await app.waitFor(() => app.script(() => window.__pointer), 'the pointer on the page');
      xdotool('mousemove', '--window', id, String(2 * list.x - arrived[0] + 1), String(2 * list.y - arrived[1] + 1));
      assert.equal(await app.script((x, y) => !!document.elementFromPoint(x, y)?.closest('.fin-tx-card-body'),
          list.x, list.y), true);
      // Turned on past the list's end, as a person keeps turning the wheel.
      const atEnd = () => app.script(() => {
        const b = document.querySelector('.fin-tx-card-body');
        return b.scrollTop > 0 && b.scrollTop + b.clientHeight >= b.scrollHeight - 1;
      });
      await app.waitFor(async () => {
        xdotool('click', '--repeat', '10', '--delay', '25', '5');
        return atEnd();
      }, 'the list at its end', 20000);
      xdotool('click', '--repeat', '10', '--delay', '25', '5');
      const seen = await app.script(() => {
        const header = document.querySelector('.app-header').getBoundingClientRect();
        return {
          headerTop: Math.round(header.top),
          headerInWindow: header.bottom <= innerHeight,
          pageScroll: document.scrollingElement.scrollTop,
          pageTaller: document.scrollingElement.scrollHeight > innerHeight,
          // Nothing of the finance area lies beside the window: it cannot be scrolled sideways.
          areaWider: (() => {
            const area = document.getElementById('content-finance');
            return area.scrollWidth > area.clientWidth;
          })(),
        };
      });
      assert.deepEqual(seen, { headerTop: 0, headerInWindow: true, pageScroll: 0, pageTaller: false, areaWider: false });
      await shots.bothLooks(app, `dashboard-${width}x${height}`);
      await app.script(() => document.getElementById('fin-bar-container').scrollIntoView({ block: 'end' }));
      const chart = await app.script(() => {
        const r = document.getElementById('fin-bar-container').getBoundingClientRect();
        return { inWindow: r.bottom <= innerHeight, pageScroll: document.scrollingElement.scrollTop };
      });
      assert.deepEqual(chart, { inWindow: true, pageScroll: 0 });
      await shots.bothLooks(app, `chart-${width}x${height}`);
    });
  }
});
