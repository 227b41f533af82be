// The page-wide Escape key: which dialog it hides. No DOM: node --test imports this module
// directly; ui/keyboard.js wires it to the document.
//
// Escape acts on the first visible dialog of a fixed order, and on that one only. A dialog's
// module adds what hiding it also resets (onEscapeHide), or a condition under which Escape
// must leave it open (holdOnEscape); a dialog of the order that adds nothing is simply hidden.
// Hiding is all Escape does: a dialog's own closing step does not run.

export const ESCAPE_ORDER = Object.freeze([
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

// A registry over one order; the page uses the one below, tests make their own.
export function createEscapeOrder(order) {
  const resets = new Map();
  const holds = new Map();
  const checked = (id, what) => {
    if (!order.includes(id)) throw new Error(`Escape: ${id} is not in the Escape order`);
    if (what.has(id)) throw new Error(`Escape: ${id} is registered twice`);
    return id;
  };
  return {
    // What hiding `id` by Escape also resets (the dialog's current record, a pending answer).
    onEscapeHide(id, reset) {
      resets.set(checked(id, resets), reset);
    },
    // While `holds()` is true, an Escape that finds `id` first hides nothing.
    holdOnEscape(id, holdsOpen) {
      holds.set(checked(id, holds), holdsOpen);
    },
    // One Escape: hides the first dialog that `isVisible` names, unless it holds, and runs its
    // reset. Answers the id of the dialog it hid, or null.
    press(isVisible, hide) {
      const id = order.find((candidate) => isVisible(candidate));
      if (id === undefined || holds.get(id)?.()) return null;
      hide(id);
      resets.get(id)?.();
      return id;
    },
  };
}

const pageOrder = createEscapeOrder(ESCAPE_ORDER);
export const onEscapeHide = pageOrder.onEscapeHide;
export const holdOnEscape = pageOrder.holdOnEscape;
export const pressEscape = pageOrder.press;
