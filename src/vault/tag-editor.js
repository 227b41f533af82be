// The tag editor of the note editor and the file preview: chips, a field and its suggestion
// box. It edits a list of its own; the dialog that holds it decides when the list is saved.
import {el} from '../core/dom.js';
import {tagSuggestions, withTag} from './logic.js';
import {vault} from './state.js';

const BLUR_HIDE_MS = 200;

let chipTemplate = null;

// One chip: the tag's text and its remove button, which carries the tag in data-tag. The whole
// tag is the chip's tooltip, since a long one is cut short on screen.
export function tagChip(tag) {
  chipTemplate ??= el('span', {class: 'tag', title: ''}, '', el('button', {class: 'tag-remove', dataset: {tag: ''}}, '\u00d7'));
  const chip = chipTemplate.cloneNode(true);
  chip.setAttribute('title', tag);
  chip.firstChild.data = tag;
  chip.lastChild.setAttribute('data-tag', tag);
  return chip;
}

export function createTagEditor(chipsId, inputId, boxId) {
  const chips = document.getElementById(chipsId);
  const input = document.getElementById(inputId);
  const box = document.getElementById(boxId);
  let tags = [];

  const render = () => chips.replaceChildren(...tags.map(tagChip));
  const hideBox = () => {
    box.classList.add('hidden');
    box.replaceChildren();
  };
  const add = (typed) => {
    const next = withTag(tags, typed);
    if (next) {
      tags = next;
      render();
    }
  };
  const suggest = (typed) => {
    const found = tagSuggestions(vault.allTags, typed, tags);
    if (found.length === 0) return hideBox();
    box.replaceChildren(...found.map((tag) => el('div', {class: 'tag-suggestion', dataset: {tag}}, tag)));
    box.classList.remove('hidden');
  };

  chips.addEventListener('click', (e) => {
    const remove = e.target.closest('.tag-remove');
    if (!remove) return;
    e.stopPropagation();
    const tag = remove.dataset.tag;
    tags = tags.filter((t) => t !== tag);
    render();
  });
  input.addEventListener('input', () => {
    const typed = input.value.trim();
    if (typed === '') hideBox();
    else suggest(typed);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      add(input.value);
      input.value = '';
      hideBox();
    } else if (e.key === 'Backspace' && input.value === '' && tags.length > 0) {
      tags = tags.slice(0, -1);
      render();
    } else if (e.key === 'Escape') {
      // The event travels on: the page-wide Escape closes the dialog as well.
      hideBox();
    }
  });
  input.addEventListener('blur', () => setTimeout(hideBox, BLUR_HIDE_MS));
  // mousedown, so that the choice lands before the field's blur empties the box.
  box.addEventListener('mousedown', (e) => e.preventDefault());
  box.addEventListener('click', (e) => {
    const row = e.target.closest('.tag-suggestion');
    if (!row) return;
    e.stopPropagation();
    add(row.dataset.tag);
    input.value = '';
    hideBox();
    input.focus();
  });

  return {
    setTags(given) {
      tags = [...given];
      render();
    },
    getTags: () => [...tags],
    clear() {
      tags = [];
      input.value = '';
      hideBox();
      render();
    },
  };
}
