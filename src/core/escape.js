// The page-wide Escape key: what one press does. No DOM: node --test imports this module
// directly; ui/keyboard.js wires it to the document.
//
// One press does one thing, on the dialog drawn on top (the visible dialog latest in the
// document) and on it alone. A field's own Escape runs first: when it closed that dialog
// itself (the prompt's field cancels the prompt), that was the whole press; when it only
// tidied the field (hid its suggestions, ended an inline edit), the press goes on to the
// dialog on top. A dialog of the list is hidden unless its module says otherwise: onEscapeHide
// adds what hiding it also resets, onEscapeClose has Escape run the dialog's own close instead
// (a dialog without a Save button, whose changes show as applied), holdOnEscape names a
// condition under which it stays open. A dialog outside the list (Review Transactions) keeps
// its own Escape: when it is on top, this step leaves it, and everything beneath it, alone.

export const ESCAPE_DIALOGS = Object.freeze([
  'modal-transaction',
  'modal-preview',
  'modal-editor',
  'modal-confirm',
  'modal-lock-unsaved',
  'modal-prompt',
  'modal-categories',
  'modal-settings',
  'modal-about',
  'modal-terms',
  'modal-privacy',
  'modal-how-it-works',
  'modal-stats',
  'modal-connect',
  'modal-update',
]);

// A registry over a list of dialogs; the page uses the one below, tests make their own.
export function createEscapeKey(dialogs) {
  const resets = new Map();
  const closes = new Map();
  const holds = new Map();
  const checked = (id, ...registries) => {
    if (!dialogs.includes(id)) throw new Error(`Escape: ${id} is not one of the dialogs Escape closes`);
    if (registries.some((r) => r.has(id))) throw new Error(`Escape: ${id} is registered twice`);
    return id;
  };
  return {
    // What hiding `id` by Escape also resets (the dialog's current record, a pending answer).
    onEscapeHide(id, reset) {
      resets.set(checked(id, resets, closes), reset);
    },
    // Escape runs `close()`, the dialog's own close, in place of hiding it.
    onEscapeClose(id, close) {
      closes.set(checked(id, closes, resets), close);
    },
    // While `holdsOpen()` is true, an Escape that finds `id` on top changes nothing.
    holdOnEscape(id, holdsOpen) {
      holds.set(checked(id, holds), holdsOpen);
    },
    // One press. `before` is the dialog that was on top as the key went down, `now` the one on
    // top once the fields have had the key (null: none). Acts on `now` only when it is still
    // `before`; answers the id of the dialog it acted on, or null.
    press(before, now, hide) {
      if (before === null || now !== before || !dialogs.includes(now) || holds.get(now)?.()) return null;
      const close = closes.get(now);
      if (close) {
        close();
      } else {
        hide(now);
        resets.get(now)?.();
      }
      return now;
    },
  };
}

const pageKey = createEscapeKey(ESCAPE_DIALOGS);
export const onEscapeHide = pageKey.onEscapeHide;
export const onEscapeClose = pageKey.onEscapeClose;
export const holdOnEscape = pageKey.holdOnEscape;
export const pressEscape = pageKey.press;
