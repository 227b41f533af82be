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
export function showDialog(modal) {
  if (!modal?.classList.contains('hidden')) return;
  modal.classList.remove('hidden');
  modal.scrollTop = 0;
  for (const body of modal.querySelectorAll('.modal-body')) body.scrollTop = 0;
}
