// A small element builder that only ever puts text into the page: every string child becomes
// a text node and every attribute a plain value, so text from the back end, the bank or the
// user can never turn into markup or script.
//
//   el('button', {class: 'btn-primary', disabled: true, onclick: save}, 'Save')
//   svg('svg', {viewBox: '0 0 24 24'}, svg('polyline', {points: '20 6 9 17 4 12'}))
//
// Properties: `class` sets the class list; `dataset` an object of data-* values; `onNAME` a
// function handler for the event NAME; any other name the element's property of that name
// when it has one (value, disabled, type, ...), else the attribute. null and undefined leave a
// property or attribute out; false sets a property that is true or false (spellcheck: false
// writes spellcheck="false") and leaves anything else out; true sets an empty attribute. Text
// for a property that is true or false is the attribute's own value (autocorrect: 'off'),
// written as such: engines differ in which of these they have as properties.
// Children: nodes, text, numbers and arrays of them; null, undefined and false are skipped.

const SVG_NS = 'http://www.w3.org/2000/svg';

// Names through which a value would be read as markup or as a script.
const MARKUP_PROPERTIES = new Set(['innerHTML', 'outerHTML', 'srcdoc']);

export function el(tag, props, ...children) {
  return build(document.createElement(tag), props, children, false);
}

export function svg(tag, props, ...children) {
  return build(document.createElementNS(SVG_NS, tag), props, children, true);
}

// Appends children as el() takes them.
export function append(node, ...children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) {
      append(node, ...child);
    } else if (child instanceof Node) {
      node.appendChild(child);
    } else {
      node.appendChild(document.createTextNode(String(child)));
    }
  }
  return node;
}

function build(node, props, children, isSvg) {
  for (const [name, value] of Object.entries(props ?? {})) {
    if (MARKUP_PROPERTIES.has(name)) throw new TypeError(`el: "${name}" would be read as markup`);
    if (name.startsWith('on')) {
      if (typeof value !== 'function') throw new TypeError(`el: "${name}" takes a function`);
      node.addEventListener(name.slice(2), value);
      continue;
    }
    if (value === null || value === undefined) continue;
    const isProperty = !isSvg && name in node && typeof node[name] !== 'function';
    if (value === false) {
      if (isProperty && typeof node[name] === 'boolean') node[name] = false;
      continue;
    }
    if (name === 'class') {
      node.setAttribute('class', String(value));
    } else if (name === 'dataset') {
      for (const [key, v] of Object.entries(value)) node.dataset[key] = String(v);
    } else if (isProperty && !(typeof value === 'string' && typeof node[name] === 'boolean')) {
      node[name] = value;
    } else {
      node.setAttribute(name, value === true ? '' : String(value));
    }
  }
  return append(node, children);
}
