// The backdrop of a dialog: the dialog element itself, around its box. Every dialog that closes
// on its backdrop wires it here.
//
// The engine sends a click to the nearest element that holds both the press and the release,
// so a text selection begun in the box and let go just past its edge ends in a click on the
// backdrop. Only a click whose button went down and came up on the backdrop itself is one
// outside the box; any other leaves the dialog, and what was typed into it, as it is.
export function closeOnBackdrop(modal, close) {
  let pressedHere = false;
  let releasedHere = false;
  modal.addEventListener('pointerdown', (e) => {
    pressedHere = e.target === modal;
  });
  modal.addEventListener('pointerup', (e) => {
    releasedHere = e.target === modal;
  });
  modal.addEventListener('click', (e) => {
    const outside = e.target === modal && pressedHere && releasedHere;
    pressedHere = false;
    releasedHere = false;
    if (outside) close();
  });
}

// Shows a dialog, opened at its top. The engine keeps the scroll position of an element while
// it is hidden, so a dialog scrolled down when it closed would open again scrolled, its first
// fields under its header. A dialog already shown stays where the person scrolled it.
//
// The keys go with it: when the focus is outside the dialog (on the button or card that
// opened it), it moves to the dialog's box, so that the next Tab reaches the dialog's first
// control and not the page behind the backdrop; an opener that focuses a field of its own
// afterwards keeps that. When the dialog closes and the focus has gone with it, the focus
// goes back to where it was before the dialog opened, while that is still on the page.
export function showDialog(modal) {
  if (!modal?.classList.contains('hidden')) return;
  modal.classList.remove('hidden');
  modal.scrollTop = 0;
  for (const body of modal.querySelectorAll('.modal-body')) body.scrollTop = 0;
  const before = document.activeElement;
  if (before && before !== document.body && !modal.contains(before)) {
    const box = modal.querySelector('.modal-content') ?? modal;
    if (!box.hasAttribute('tabindex')) box.tabIndex = -1;
    box.focus({preventScroll: true});
    giveFocusBackOnClose(modal, before);
  }
}

function giveFocusBackOnClose(modal, opener) {
  const watch = new MutationObserver(() => {
    if (!modal.classList.contains('hidden')) return;
    watch.disconnect();
    const now = document.activeElement;
    const lost = !now || now === document.body || modal.contains(now);
    if (lost && opener.isConnected && opener.getClientRects().length > 0) opener.focus({preventScroll: true});
  });
  watch.observe(modal, {attributes: true, attributeFilter: ['class']});
}

// The controls of `box` that Tab reaches, in order.
function tabStops(box) {
  return [...box.querySelectorAll('a[href], button, input, select, textarea, iframe, embed, [tabindex]')]
      .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0);
}

// Tab and Shift+Tab go round the controls of the dialog drawn on top, never to the page
// behind its backdrop, where a key would act unseen.
export function keepTabIn(modal, event) {
  const stops = tabStops(modal);
  const active = document.activeElement;
  const at = stops.indexOf(active);
  // From outside the stops (the page behind, or the dialog's box, which holds the focus as the
  // dialog opens) and from either end, the key goes round; between them the engine moves on.
  const round = at < 0 || (event.shiftKey ? at === 0 : at === stops.length - 1);
  if (!round) return;
  event.preventDefault();
  if (stops.length > 0) (event.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
}
