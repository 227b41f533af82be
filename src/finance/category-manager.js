// Category management, in the Manage Categories dialog and in the Categories view alike: the
// tree with its add, rename and remove buttons. Custom categories are the ledger's records;
// built-in ones can only be hidden. Every change goes to the ledger at once, with example data
// on screen too: the categories are the person's own, not part of the example.
import {el} from '../core/dom.js';
import {closeOnBackdrop, showDialog} from '../ui/backdrop.js';
import {showToast} from '../ui/toast.js';
import {
  SEPARATOR, buildCategoryHierarchy, byCodeUnits, categoryNameProblem, isCustomChild, isCustomParent, ownNameOf,
  sortedHierarchy,
} from './categories.js';
import {draw, filters, fin, invoke} from './ledger.js';

const byId = (id) => document.getElementById(id);
const LISTS = ['category-list', 'category-list-panel'];
// A category's name is no prose: no completion, correction, capitals or spelling marks.
const NAME_BOX = Object.freeze({autocomplete: 'off', autocorrect: 'off', autocapitalize: 'off', spellcheck: false});

const tree = () => buildCategoryHierarchy(fin.customCategories, fin.hiddenCategories);

// An inline box that loses the focus because the page hid or redrew it (a reload, the lock)
// was not left by the person: its edit is dropped, never saved.
const stillShown = (input) => input.isConnected && input.getClientRects().length > 0;

function actionButton(cls, title, text, onclick) {
  return el('button', {class: 'category-item-btn ' + cls, type: 'button', title, onclick}, text);
}

function nameSpan(fullName, child, custom) {
  const span = el('span', {class: 'category-item-name', dataset: {name: fullName, child: String(child), custom: String(custom)}},
      child ? ownNameOf(fullName) : fullName);
  if (custom) span.addEventListener('dblclick', () => startRename(span, fullName, child));
  return span;
}

export function renderCategoryList(id = 'category-list') {
  const list = byId(id);
  if (!list) return;
  const rows = [];
  for (const {parent, children} of sortedHierarchy(tree())) {
    const custom = isCustomParent(parent, fin.customCategories);
    rows.push(el('div', {class: 'category-item category-parent', dataset: {parent}},
        nameSpan(parent, false, custom),
        el('div', {class: 'category-item-actions'},
            actionButton('category-add-sub', 'Add subcategory', '+', (e) => startAddSub(e.currentTarget, parent)),
            custom ? actionButton('category-edit', 'Rename', '✎',
                (e) => startRename(e.currentTarget.closest('.category-item').querySelector('.category-item-name'), parent, false)) : null,
            actionButton('category-delete', custom ? 'Delete' : 'Hide', '×', () => removeCategory(parent, null, custom)))));
    children.forEach((child, i) => {
      const full = parent + SEPARATOR + child.name;
      const childCustom = isCustomChild(child);
      rows.push(el('div', {class: 'category-item category-child', dataset: {parent}},
          el('span', {class: 'category-item-indent'}, i === children.length - 1 ? '└─' : '├─'),
          nameSpan(full, true, childCustom),
          el('div', {class: 'category-item-actions'},
              childCustom ? actionButton('category-edit', 'Rename', '✎',
                  (e) => startRename(e.currentTarget.closest('.category-item').querySelector('.category-item-name'), full, true)) : null,
              actionButton('category-delete', childCustom ? 'Delete' : 'Hide', '×', () => removeCategory(full, parent, childCustom)))));
    });
  }
  list.replaceChildren(...rows, hiddenSection());
}

// Below the tree, every hidden category by its full name as the ledger keeps it, each with its
// way back; absent while nothing is hidden.
function hiddenSection() {
  if (fin.hiddenCategories.length === 0) return null;
  return el('div', {class: 'category-hidden-section'},
      el('div', {class: 'category-hidden-header'}, 'Hidden Categories'),
      ...[...fin.hiddenCategories].sort(byCodeUnits).map((name) => el('div', {class: 'category-item category-hidden',
        dataset: {hidden: name}},
      el('span', {class: 'category-item-name'}, name),
      el('div', {class: 'category-item-actions'},
          actionButton('category-show', null, 'Show', (e) => showCategory(e.currentTarget, name))))));
}

async function showCategory(button, name) {
  button.disabled = true;
  try {
    await invoke('unhide_category', {name});
  } catch (e) {
    console.error('Failed to show category:', e);
    showToast('Error showing category', 'error');
    button.disabled = false;
    return;
  }
  fin.hiddenCategories = fin.hiddenCategories.filter((hidden) => hidden !== name);
  renderAllCategoryLists();
  draw.populateVizFilterDropdowns();
  draw.renderAllVizualizations();
  showToast('Category shown');
}

export function renderAllCategoryLists() {
  for (const id of LISTS) renderCategoryList(id);
}

export const renderCategoryListPanel = () => renderCategoryList('category-list-panel');

export async function addParentCategory(input) {
  const name = input.value.trim();
  if (name === '') return;
  const problem = categoryNameProblem(name, {customCategories: fin.customCategories, tree: tree()});
  if (problem !== null) {
    showToast(problem, 'error');
    return;
  }
  const record = {name, color: null, sort_order: fin.customCategories.length, parent_name: null};
  try {
    await invoke('upsert_custom_category', {name, color: null, sortOrder: record.sort_order, parentName: null});
  } catch (e) {
    console.error('Failed to add category:', e);
    showToast('Error adding category', 'error');
    return;
  }
  fin.customCategories.push(record);
  input.value = '';
  renderAllCategoryLists();
}

// A new row under the parent's last child with its own name box: Enter or leaving the box
// saves, Escape or its × drops it.
function startAddSub(button, parent) {
  const list = button.closest('.category-list');
  list.querySelector('.category-new-row')?.remove();
  const rows = [...list.querySelectorAll('.category-item')].filter((r) => r.dataset.parent === parent);
  const input = el('input', {type: 'text', class: 'category-inline-edit category-new-input',
    placeholder: 'New subcategory...', ...NAME_BOX});
  const row = el('div', {class: 'category-item category-child category-new-row'},
      el('span', {class: 'category-item-indent'}, '└─'), input,
      el('button', {class: 'category-item-btn category-new-cancel', type: 'button', title: 'Cancel',
        onmousedown: (e) => e.preventDefault(), onclick: () => row.remove()}, '×'));
  rows[rows.length - 1].after(row);
  let saving = false;
  const save = async () => {
    if (saving || !row.isConnected) return;
    const name = input.value.trim();
    if (name === '') {
      row.remove();
      return;
    }
    const problem = categoryNameProblem(name, {customCategories: fin.customCategories, tree: tree(), parent});
    if (problem !== null) {
      showToast(problem, 'error');
      input.focus();
      input.select();
      return;
    }
    saving = true;
    const record = {name, color: null, sort_order: fin.customCategories.length, parent_name: parent};
    try {
      await invoke('upsert_custom_category', {name, color: null, sortOrder: record.sort_order, parentName: parent});
    } catch (e) {
      saving = false;
      console.error('Failed to add subcategory:', e);
      showToast('Error adding subcategory', 'error');
      return;
    }
    fin.customCategories.push(record);
    row.remove();
    renderAllCategoryLists();
    showToast('Subcategory added');
  };
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      save();
    } else if (event.key === 'Escape') {
      row.remove();
    }
  });
  input.addEventListener('blur', () => {
    if (!stillShown(input)) {
      row.remove();
      return;
    }
    setTimeout(() => {
      if (document.activeElement !== input) save();
    }, 100);
  });
  input.focus();
}

// The page's own copies follow a rename as the ledger does: the record, its children, and the
// transactions filed under the old name or under one of its children.
function mirrorRename(oldFull, newFull, child) {
  if (child) {
    const parent = oldFull.slice(0, oldFull.lastIndexOf(SEPARATOR));
    const record = fin.customCategories.find((c) => c.name === ownNameOf(oldFull) && c.parent_name === parent);
    if (record) record.name = ownNameOf(newFull);
  } else {
    const record = fin.customCategories.find((c) => c.name === oldFull && !c.parent_name);
    if (record) record.name = newFull;
    for (const c of fin.customCategories) if (c.parent_name === oldFull) c.parent_name = newFull;
  }
  const prefix = oldFull + SEPARATOR;
  for (const tx of fin.financeTransactions) {
    if (tx.category === oldFull) tx.category = newFull;
    else if (!child && tx.category?.startsWith(prefix)) tx.category = newFull + SEPARATOR + tx.category.slice(prefix.length);
  }
}

function startRename(nameNode, oldFull, child) {
  const current = child ? ownNameOf(oldFull) : oldFull;
  const input = el('input', {type: 'text', class: 'category-inline-edit', value: current, ...NAME_BOX});
  nameNode.classList.add('hidden');
  nameNode.after(input);
  input.focus();
  input.select();
  let done = false;
  const end = () => {
    done = true;
    input.remove();
    nameNode.classList.remove('hidden');
  };
  const commit = async () => {
    if (done) return;
    const name = input.value.trim();
    end();
    if (name === '' || name === current) return;
    const parent = child ? oldFull.slice(0, oldFull.lastIndexOf(SEPARATOR)) : null;
    const except = fin.customCategories.find((c) => c.name === current && (c.parent_name || null) === parent);
    const problem = categoryNameProblem(name, {customCategories: fin.customCategories, tree: tree(), parent, except});
    if (problem !== null) {
      showToast(problem, 'error');
      return;
    }
    const newFull = child ? parent + SEPARATOR + name : name;
    try {
      await invoke('rename_category', {oldName: oldFull, newName: newFull});
    } catch (e) {
      console.error('Failed to rename category:', e);
      showToast('Error renaming category', 'error');
      return;
    }
    mirrorRename(oldFull, newFull, child);
    // The category filter follows its renamed parent, and offers the names the rows now carry.
    if (!child && filters.category === oldFull) filters.category = newFull;
    draw.populateVizFilterDropdowns();
    renderAllCategoryLists();
    draw.renderAllVizualizations();
    showToast('Category renamed');
  };
  input.addEventListener('blur', () => {
    if (stillShown(input)) commit();
    else end();
  });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      input.blur();
    } else if (event.key === 'Escape') {
      end();
    }
  });
}

// × of a row: a custom category is deleted (a parent with its children), a built-in one hidden.
async function removeCategory(fullName, parent, custom) {
  try {
    if (custom) {
      const own = parent === null ? fullName : ownNameOf(fullName);
      await invoke('delete_custom_category', {name: own});
      fin.customCategories = parent === null
        ? fin.customCategories.filter((c) => c.name !== own && c.parent_name !== own)
        : fin.customCategories.filter((c) => !(c.name === own && c.parent_name === parent));
    } else {
      await invoke('hide_category', {name: fullName});
      if (!fin.hiddenCategories.includes(fullName)) fin.hiddenCategories.push(fullName);
    }
  } catch (e) {
    console.error('Failed to remove category:', e);
    showToast('Error removing category', 'error');
    return;
  }
  renderAllCategoryLists();
  showToast(custom ? 'Category deleted' : 'Category hidden');
}

export function openCategoriesModal() {
  renderCategoryList('category-list');
  showDialog(byId('modal-categories'));
}

function closeCategoriesModal() {
  byId('modal-categories').classList.add('hidden');
}

export function closeCategoriesOnLock() {
  closeCategoriesModal();
  for (const id of LISTS) byId(id)?.replaceChildren();
}

export function initCategoryManager() {
  byId('btn-close-categories').addEventListener('click', closeCategoriesModal);
  closeOnBackdrop(byId('modal-categories'), closeCategoriesModal);
  const input = byId('new-category-input');
  byId('btn-add-category').addEventListener('click', () => addParentCategory(input));
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    addParentCategory(input);
  });
}
