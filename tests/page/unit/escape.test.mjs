// The page-wide Escape order: which dialog one press hides, and what it also resets.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ESCAPE_ORDER, createEscapeOrder } from '../../../src/core/escape.js';

// A press over a set of visible dialogs: what was hidden and which resets ran.
function press(order, visible) {
  const hidden = [];
  const id = order.press((d) => visible.has(d), (d) => hidden.push(d));
  return { id, hidden };
}

describe('Escape order', () => {
  it('hides only the first visible dialog of the fixed order, whatever order areas registered in', () => {
    const order = createEscapeOrder(ESCAPE_ORDER);
    const resets = [];
    for (const id of ['modal-update', 'modal-prompt', 'modal-transaction']) {
      order.onEscapeHide(id, () => resets.push(id));
    }
    const cases = [
      { visible: [], hid: null },
      { visible: ['modal-categories', 'modal-transaction'], hid: 'modal-transaction', reset: ['modal-transaction'] },
      { visible: ['modal-preview', 'modal-prompt'], hid: 'modal-preview', reset: [] },
      { visible: ['modal-update', 'modal-prompt'], hid: 'modal-prompt', reset: ['modal-prompt'] },
      { visible: ['modal-about', 'modal-settings'], hid: 'modal-settings', reset: [] },
      { visible: ['modal-review-queue'], hid: null },
    ];
    for (const c of cases) {
      resets.length = 0;
      const { id, hidden } = press(order, new Set(c.visible));
      assert.equal(id, c.hid, c.visible.join(','));
      assert.deepEqual(hidden, c.hid ? [c.hid] : [], c.visible.join(','));
      assert.deepEqual(resets, c.reset ?? [], c.visible.join(','));
    }
  });

  it('a dialog that holds stays open and nothing behind it is hidden', () => {
    const order = createEscapeOrder(ESCAPE_ORDER);
    let installing = true;
    order.holdOnEscape('modal-update', () => installing);
    assert.deepEqual(press(order, new Set(['modal-update'])), { id: null, hidden: [] });
    assert.equal(press(order, new Set(['modal-connect', 'modal-update'])).id, 'modal-connect');
    installing = false;
    assert.equal(press(order, new Set(['modal-update'])).id, 'modal-update');
  });

  it('refuses a dialog outside the order and a second registration', () => {
    const order = createEscapeOrder(ESCAPE_ORDER);
    assert.throws(() => order.onEscapeHide('modal-review-queue', () => {}), /not in the Escape order/);
    order.onEscapeHide('modal-editor', () => {});
    assert.throws(() => order.onEscapeHide('modal-editor', () => {}), /registered twice/);
    order.holdOnEscape('modal-editor', () => false);
    assert.throws(() => order.holdOnEscape('modal-editor', () => false), /registered twice/);
  });
});
