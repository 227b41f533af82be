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
