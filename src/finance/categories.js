// The page's vocabulary for money: the built-in category tree, its merger with the person's
// own and hidden categories, the keyword label shown for a transaction the ledger left without
// a category, the account type guessed from a name, and the colours. No DOM: node --test
// imports this module directly.
//
// A category is named by text: a parent alone ("Shopping") or a child by its full name,
// parent, " - ", own name ("Shopping - Groceries").

export const SEPARATOR = ' - ';

export const DEFAULT_CATEGORY_HIERARCHY = Object.freeze([
  ['Shopping', ['Groceries', 'Clothing', 'Electronics']],
  ['Food & Dining', ['Restaurants', 'Coffee']],
  ['Transportation', ['Gas', 'Parking', 'Rideshare']],
  ['Entertainment', ['Streaming', 'Games']],
  ['Bills & Utilities', ['Electric', 'Internet', 'Phone']],
  ['Healthcare', ['Pharmacy', 'Doctor']],
  ['Travel', ['Flights', 'Hotels', 'Car Rental']],
  ['Income', ['Salary', 'Freelance', 'Refund']],
  ['Transfer', []],
  ['Other', []],
].map(([parent, children]) => Object.freeze([parent, Object.freeze(children)])));

const DEFAULT_PARENTS = new Set(DEFAULT_CATEGORY_HIERARCHY.map(([parent]) => parent));

// The text before the first " - " (the whole text when there is none).
export function parentOf(category) {
  const text = category ?? '';
  const at = text.indexOf(SEPARATOR);
  return at < 0 ? text : text.slice(0, at);
}

// The text after the last " - ".
export function ownNameOf(category) {
  const text = category ?? '';
  const at = text.lastIndexOf(SEPARATOR);
  return at < 0 ? text : text.slice(at + SEPARATOR.length);
}

export function isDefaultParent(name) {
  return DEFAULT_PARENTS.has(name);
}

// Parent name -> its children: default children as {name, parent_name, isDefault: true},
// custom ones as their ledger records. Hidden default categories are left out; a custom child
// brings its parent back, hidden or not.
export function buildCategoryHierarchy(customCategories, hiddenCategories) {
  const hidden = new Set(hiddenCategories);
  const tree = new Map();
  for (const [parent, children] of DEFAULT_CATEGORY_HIERARCHY) {
    if (hidden.has(parent)) continue;
    tree.set(parent, children
        .filter((child) => !hidden.has(parent + SEPARATOR + child))
        .map((child) => ({name: child, parent_name: parent, isDefault: true})));
  }
  for (const record of customCategories) {
    if (record.parent_name) continue;
    if (!tree.has(record.name)) tree.set(record.name, []);
  }
  for (const record of customCategories) {
    if (!record.parent_name) continue;
    if (!tree.has(record.parent_name)) tree.set(record.parent_name, []);
    const children = tree.get(record.parent_name);
    const at = children.findIndex((child) => child.name === record.name);
    if (at >= 0) children[at] = record;
    else children.push(record);
  }
  return tree;
}

// Plain comparison of UTF-16 code units: every capital before every small letter.
export const byCodeUnits = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
// As people alphabetise: letter case and accents weigh less than the letters.
export const byLocale = (a, b) => a.localeCompare(b);

// The tree's parents in code-unit order, each with its children in locale order.
export function sortedHierarchy(tree) {
  return [...tree.keys()].sort(byCodeUnits).map((parent) => ({
    parent,
    children: [...tree.get(parent)].sort((a, b) => byLocale(a.name, b.name)),
  }));
}

// Every category a person can choose: each parent, then its children by full name.
export function getAllCategoriesList(customCategories, hiddenCategories) {
  const list = [];
  for (const {parent, children} of sortedHierarchy(buildCategoryHierarchy(customCategories, hiddenCategories))) {
    list.push(parent);
    for (const child of children) list.push(parent + SEPARATOR + child.name);
  }
  return list;
}

// Kinds of rows in the category manager.
export function isCustomParent(name, customCategories) {
  return !isDefaultParent(name) || customCategories.some((c) => !c.parent_name && c.name === name);
}

export function isCustomChild(entry) {
  return entry.isDefault !== true;
}

// Keyword buckets of the fallback label, tried in order; plain substrings of the lower-cased
// description, so "bus" also matches inside "business".
export const FALLBACK_BUCKETS = [
  ['food', ['restaurant', 'cafe', 'coffee', 'food', 'pizza', 'burger', 'sushi', 'bakery', 'deli',
    'grocery', 'market', 'taco', 'starbucks', 'dunkin', 'mcdonald', 'chipotle', 'subway',
    'kfc', 'domino', 'panera', 'whole foods', 'trader joe', 'safeway', 'kroger', 'aldi', 'publix',
    'wegmans', 'doordash', 'grubhub', 'uber eats', 'instacart']],
  ['transport', ['taxi', 'gas', 'parking', 'transit', 'metro', 'bus', 'train', 'airline', 'flight',
    'car wash', 'auto', 'vehicle', 'uber', 'lyft', 'shell', 'chevron', 'exxon', 'sunoco',
    'delta', 'united air', 'southwest', 'jetblue', 'amtrak']],
  ['shopping', ['amazon', 'walmart', 'target', 'costco', 'best buy', 'home depot', 'lowe',
    'ikea', 'macy', 'nordstrom', 'kohl', 'tj maxx', 'marshalls', 'ebay', 'etsy', 'apple store',
    'walgreens', 'cvs']],
  ['entertainment', ['movie', 'theater', 'cinema', 'concert', 'ticket', 'netflix', 'spotify',
    'hulu', 'disney', 'hbo', 'youtube', 'apple music', 'steam', 'playstation', 'xbox', 'nintendo',
    'twitch']],
  ['bills', ['electric', 'utility', 'water', 'gas bill', 'internet', 'phone', 'mobile', 'insurance',
    'rent', 'mortgage', 'payment', 'bill pay', 'verizon', 'at&t', 't-mobile', 'comcast', 'xfinity']],
  ['income', ['payroll', 'direct dep', 'salary', 'wage', 'income', 'refund', 'cashback',
    'reimbursement', 'transfer from', 'venmo', 'zelle']],
];

// Each bucket's keywords as one pattern of literal alternatives: the engine tests them all in
// one compiled pass over the text, where testing each keyword in turn scanned the text up to
// thirty times a bucket, several microseconds for every transaction of a large ledger.
const literal = (text) => text.replace(/[\\^$.*+?()[\]{}|/-]/g, '\\$&');
const FALLBACK_PATTERNS = FALLBACK_BUCKETS.map(([label, keywords]) =>
  [label, new RegExp(keywords.map(literal).join('|'))]);

// The label the page shows for a transaction without a category ("food", ..., "other"): the
// first bucket with a keyword that the lower-cased description contains. It stands for a
// bucket on the page and is never sent to the ledger as a category.
export function categorizeTransaction(description) {
  const text = String(description ?? '').toLowerCase();
  for (const [label, pattern] of FALLBACK_PATTERNS) {
    if (pattern.test(text)) return label;
  }
  return 'other';
}

const ACCOUNT_TYPES = [
  ['checking', ['checking', 'chequing']],
  ['savings', ['saving']],
  ['credit', ['credit', 'card', 'amex', 'visa', 'mastercard', 'platinum', 'gold', 'rewards']],
  ['investment', ['invest', 'brokerage', '401k', 'ira', 'roth']],
  ['loan', ['loan', 'mortgage', 'auto']],
];

export function inferAccountType(name, balance) {
  const text = String(name ?? '').toLowerCase();
  for (const [type, keywords] of ACCOUNT_TYPES) {
    if (keywords.some((keyword) => text.includes(keyword))) return type;
  }
  return balance < 0 ? 'credit' : 'account';
}

const ACCOUNT_ICONS = {
  checking: '\u{1F3E6}',
  savings: '\u{1F4B0}',
  credit: '\u{1F4B3}',
  investment: '\u{1F4C8}',
  loan: '\u{1F3E0}',
};

export function getAccountTypeIcon(type) {
  return Object.hasOwn(ACCOUNT_ICONS, type) ? ACCOUNT_ICONS[type] : '\u{1F3DB}\u{FE0F}';
}

const COLOUR_TABLE = [
  ['#f59e0b', ['Food', 'food', 'Groceries']],
  ['#fb923c', ['Restaurants', 'Dining', 'Gym', 'Fitness']],
  ['#fbbf24', ['Coffee']],
  ['#3b82f6', ['Transport', 'transport', 'Transportation']],
  ['#60a5fa', ['Gas', 'Fuel', 'Uber', 'Lyft']],
  ['#2563eb', ['Auto', 'Car']],
  ['#93c5fd', ['Parking']],
  ['#ec4899', ['Shopping', 'shopping', 'Retail']],
  ['#f472b6', ['Clothing', 'Amazon']],
  ['#8b5cf6', ['Entertainment', 'entertainment']],
  ['#a78bfa', ['Movies', 'Games', 'Streaming', 'Netflix', 'Spotify']],
  ['#ef4444', ['Bills', 'bills', 'Utilities']],
  ['#f87171', ['Electric', 'Internet', 'Phone']],
  ['#dc2626', ['Insurance']],
  ['#0ea5e9', ['Housing', 'Rent', 'Mortgage']],
  ['#38bdf8', ['Home']],
  ['#14b8a6', ['Health', 'Healthcare', 'Medical']],
  ['#2dd4bf', ['Pharmacy', 'Doctor']],
  ['#f97316', ['Personal', 'Personal Care']],
  ['#6366f1', ['Education']],
  ['#818cf8', ['Books', 'Courses']],
  ['#06b6d4', ['Travel', 'Vacation']],
  ['#22d3ee', ['Hotels', 'Flights']],
  ['#a855f7', ['Subscriptions', 'Subscription']],
  ['#64748b', ['Fees', 'Bank Fees', 'ATM']],
  ['#22c55e', ['Income', 'income']],
];
const COLOURS = new Map(COLOUR_TABLE.flatMap(([colour, names]) => names.map((n) => [n, colour])));
const GREY = '#6b7280';

// Exact, case-sensitive; anything not in the table is grey.
export function getCategoryColor(category) {
  return COLOURS.get(category) ?? GREY;
}

const SEPARATOR_REFUSAL = 'Category names cannot contain " - "';

// Why a name typed into an add or rename form cannot be used (the toast), or null when it
// can. `parent` is null for a parent's name, else the parent of the child being named;
// `except` the record being renamed. The ledger keys custom categories by their own name
// across the whole tree and splits full names at " - ", so a name holding the separator, or
// one that another custom category or a parent already bears, would file, move or delete the
// wrong records. A built-in parent counts while it is hidden too: Show brings it back, with
// the subcategories the person then gives it.
export function categoryNameProblem(name, {customCategories, tree, parent = null, except = null}) {
  if (name.includes(SEPARATOR)) return SEPARATOR_REFUSAL;
  const exists = parent === null ? 'Category already exists' : 'Subcategory already exists';
  if (parent === null ? tree.has(name) : (tree.get(parent) ?? []).some((c) => c.name === name)) return exists;
  if (customCategories.some((c) => c.name === name && c !== except)) return exists;
  if (parent !== null && tree.has(name)) return exists;
  if (DEFAULT_PARENTS.has(name)) return exists;
  return null;
}
