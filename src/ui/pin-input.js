// The five-box PIN entry: digits only, the focus moving box by box, Backspace stepping back
// and a pasted text reduced to its digits.
import {el} from '../core/dom.js';

export const PIN_LENGTH = 5;
const isDigit = (text) => /^[0-9]$/.test(text);

// Empties `container`, builds the boxes in it and returns the row's handle. `onComplete(pin,
// byLastBox)` receives the five digits whenever the row is full after an input or a paste;
// `byLastBox` is true when the input was in the last box (the row typed to its end), false
// when the edit of another box or a paste completed it.
export function createPinInput(container, onComplete) {
  container.replaceChildren();
  const boxes = [];
  for (let i = 0; i < PIN_LENGTH; i++) {
    const box = el('input', {
      type: 'password',
      maxLength: 1,
      inputMode: 'numeric',
      pattern: '[0-9]',
      dataset: {index: i},
      autocomplete: 'off',
    });
    boxes.push(box);
    container.appendChild(box);
  }
  const getPin = () => boxes.map((b) => b.value).join('');
  const setBox = (box, digit) => {
    box.value = digit;
    box.classList.toggle('filled', digit !== '');
  };

  boxes.forEach((box, i) => {
    box.addEventListener('input', () => {
      if (!isDigit(box.value)) {
        setBox(box, '');
        return;
      }
      box.classList.add('filled');
      if (i < PIN_LENGTH - 1) boxes[i + 1].focus();
      const pin = getPin();
      if (pin.length === PIN_LENGTH) onComplete(pin, i === PIN_LENGTH - 1);
    });
    box.addEventListener('keydown', (e) => {
      if (e.key !== 'Backspace' || box.value !== '' || i === 0) return;
      e.preventDefault();
      boxes[i - 1].focus();
      setBox(boxes[i - 1], '');
    });
    box.addEventListener('paste', (e) => {
      e.preventDefault();
      const text = e.clipboardData ? e.clipboardData.getData('text') : '';
      const digits = text.replace(/[^0-9]/g, '').slice(0, PIN_LENGTH);
      if (digits.length === 0) return;
      for (let k = 0; k < digits.length; k++) setBox(boxes[k], digits[k]);
      if (digits.length === PIN_LENGTH) {
        onComplete(digits, false);
      } else {
        boxes[digits.length].focus();
      }
    });
  });

  // Both set-up rows are built at once; the second must not take the focus from the first,
  // nor from a box the screen has already focused.
  setTimeout(() => {
    const active = document.activeElement;
    if (!active || active === document.body) boxes[0].focus();
  }, 100);

  return {
    clear() {
      for (const box of boxes) setBox(box, '');
      boxes[0].focus();
    },
    shake() {
      container.classList.add('shake');
      setTimeout(() => container.classList.remove('shake'), 500);
    },
    getPin,
    focusFirstBox() {
      boxes[0].focus();
    },
    focus() {
      // Typing that has already begun in this row keeps its place.
      setTimeout(() => {
        if (!container.contains(document.activeElement)) boxes[0].focus();
      }, 50);
    },
  };
}
