// The page-wide Escape: which dialog one press acts on, and what it does to it.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ESCAPE_DIALOGS, createEscapeKey } from '../../../src/core/escape.js';

// The dialogs of a page, in document order: the visible one latest among them is on top.
const DOCUMENT_ORDER = ['modal-editor', 'modal-preview', 'modal-confirm', 'modal-lock-unsaved', 'modal-prompt',
  'modal-settings', 'modal-stats', 'modal-about', 'modal-terms', 'modal-privacy', 'modal-how-it-works',
  'modal-connect', 'modal-transaction', 'modal-categories', 'modal-review-queue', 'modal-update'];
const onTop = (visible) => DOCUMENT_ORDER.filter((id) => visible.includes(id)).at(-1) ?? null;

// A press over the visible dialogs; `fieldCloses` is a dialog that the focused field's own
// Escape closes before the key reaches the page (the prompt's field). Answers what the press
// hid, what it ran, and the id it acted on.
function press(key, visible, fieldCloses = null) {
  const before = onTop(visible);
  const after = visible.filter((id) => id !== fieldCloses);
  const hidden = [];
  const id = key.press(before, onTop(after), (d) => hidden.push(d));
  return { id, hidden };
}

function pageKey() {
  const key = createEscapeKey(ESCAPE_DIALOGS);
  const ran = [];
  for (const id of ['modal-prompt', 'modal-transaction', 'modal-editor']) key.onEscapeHide(id, () => ran.push(`reset ${id}`));
  for (const id of ['modal-preview', 'modal-settings']) key.onEscapeClose(id, () => ran.push(`close ${id}`));
  let installing = false;
  key.holdOnEscape('modal-update', () => installing);
  return { key, ran, install: (on) => { installing = on; } };
}

describe('Escape', () => {
  it('acts on the dialog on top and on it alone', () => {
    const cases = [
      { visible: [], acted: null },
      { visible: ['modal-stats'], acted: 'modal-stats', hidden: ['modal-stats'] },
      // Manage Categories opened over Transaction Details.
      { visible: ['modal-transaction', 'modal-categories'], acted: 'modal-categories', hidden: ['modal-categories'] },
      { visible: ['modal-transaction'], acted: 'modal-transaction', hidden: ['modal-transaction'], ran: ['reset modal-transaction'] },
      // The rename prompt over the preview, with the focus outside the prompt's field.
      { visible: ['modal-preview', 'modal-prompt'], acted: 'modal-prompt', hidden: ['modal-prompt'], ran: ['reset modal-prompt'] },
      { visible: ['modal-settings', 'modal-update'], acted: 'modal-update', hidden: ['modal-update'] },
      { visible: ['modal-editor', 'modal-confirm'], acted: 'modal-confirm', hidden: ['modal-confirm'] },
    ];
    for (const c of cases) {
      const { key, ran } = pageKey();
      const { id, hidden } = press(key, c.visible);
      assert.equal(id, c.acted, c.visible.join(','));
      assert.deepEqual(hidden, c.hidden ?? [], c.visible.join(','));
      assert.deepEqual(ran, c.ran ?? [], c.visible.join(','));
    }
  });

  it('runs the own close of the preview and Settings instead of hiding them, and only hides the editor', () => {
    const cases = [
      { visible: ['modal-preview'], hidden: [], ran: ['close modal-preview'] },
      { visible: ['modal-settings'], hidden: [], ran: ['close modal-settings'] },
      { visible: ['modal-editor'], hidden: ['modal-editor'], ran: ['reset modal-editor'] },
    ];
    for (const c of cases) {
      const { key, ran } = pageKey();
      assert.deepEqual(press(key, c.visible), { id: c.visible[0], hidden: c.hidden }, c.visible[0]);
      assert.deepEqual(ran, c.ran, c.visible[0]);
    }
  });

  it('a field\'s Escape that closed its dialog is the whole press', () => {
    const { key, ran } = pageKey();
    assert.deepEqual(press(key, ['modal-preview', 'modal-prompt'], 'modal-prompt'), { id: null, hidden: [] });
    assert.deepEqual(ran, []);
    // Review Transactions closes itself on Escape: nothing beneath it moves either way.
    assert.deepEqual(press(key, ['modal-review-queue'], 'modal-review-queue'), { id: null, hidden: [] });
    assert.deepEqual(press(key, ['modal-transaction', 'modal-review-queue']), { id: null, hidden: [] });
    assert.deepEqual(ran, []);
  });

  it('an update dialog that holds hides nothing, and nothing beneath it', () => {
    const { key, install } = pageKey();
    install(true);
    assert.deepEqual(press(key, ['modal-update']), { id: null, hidden: [] });
    assert.deepEqual(press(key, ['modal-settings', 'modal-update']), { id: null, hidden: [] });
    install(false);
    assert.deepEqual(press(key, ['modal-settings', 'modal-update']), { id: 'modal-update', hidden: ['modal-update'] });
  });

  it('refuses a dialog it does not close and a second registration', () => {
    const key = createEscapeKey(ESCAPE_DIALOGS);
    assert.throws(() => key.onEscapeHide('modal-review-queue', () => {}), /not one of the dialogs Escape closes/);
    assert.throws(() => key.onEscapeClose('modal-review-queue', () => {}), /not one of the dialogs Escape closes/);
    key.onEscapeHide('modal-editor', () => {});
    assert.throws(() => key.onEscapeHide('modal-editor', () => {}), /registered twice/);
    assert.throws(() => key.onEscapeClose('modal-editor', () => {}), /registered twice/);
    key.onEscapeClose('modal-settings', () => {});
    assert.throws(() => key.onEscapeHide('modal-settings', () => {}), /registered twice/);
    key.holdOnEscape('modal-editor', () => false);
    assert.throws(() => key.holdOnEscape('modal-editor', () => false), /registered twice/);
  });
});
