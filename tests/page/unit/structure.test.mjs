// The page's module rules, read from the source: imports point one way (entry -> areas -> ui
// -> core), only core/host.js touches the host bridge, no module builds markup from text, and
// index.html preloads every module.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../src');

// The page's own modules; vendor/ holds third-party files loaded as they come.
function scripts(dir = SRC) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return full === path.join(SRC, 'vendor') ? [] : scripts(full);
    return /\.m?js$/.test(entry.name) ? [path.relative(SRC, full).split(path.sep).join('/')] : [];
  });
}

const IMPORT = /^\s*(?:import|export)\s[^;]*?\sfrom\s+['"]([^'"]+)['"]|^\s*import\s+['"]([^'"]+)['"]/gm;

const modules = new Map(scripts().map((file) => {
  // Comments may name anything; a string holding "//" loses its tail, which these checks can
  // bear.
  const text = fs.readFileSync(path.join(SRC, file), 'utf8').replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, '');
  const specifiers = [...text.matchAll(IMPORT)].map((m) => m[1] ?? m[2]);
  return [file, { text, specifiers }];
}));

const resolve = (from, specifier) => path.posix.normalize(path.posix.join(path.posix.dirname(from), specifier));
const folder = (file) => (file.includes('/') ? file.split('/')[0] : '');
// The entry above the areas, the areas above ui/, ui/ above core/.
const rank = (file) => ({ '': 3, ui: 1, core: 0 })[folder(file)] ?? 2;

describe('page modules', () => {
  it('import by relative paths of existing modules, one way only, without cycles', () => {
    const problems = [];
    const graph = new Map();
    for (const [file, { specifiers }] of modules) {
      graph.set(file, []);
      for (const specifier of specifiers) {
        const target = resolve(file, specifier);
        if (!/^\.\.?\//.test(specifier) || !modules.has(target)) {
          problems.push(`${file}: "${specifier}" is not a module of the page`);
          continue;
        }
        graph.get(file).push(target);
        const same = folder(file) === folder(target);
        if (target === 'main.js' || (!same && rank(file) <= rank(target))) {
          problems.push(`${file} imports ${target}, against the direction`);
        }
      }
    }
    const state = new Map();
    const visit = (file, trail) => {
      if (state.get(file) === 'done') return;
      if (state.get(file) === 'open') {
        problems.push(`import cycle: ${[...trail, file].join(' -> ')}`);
        return;
      }
      state.set(file, 'open');
      for (const next of graph.get(file)) visit(next, [...trail, file]);
      state.set(file, 'done');
    };
    for (const file of modules.keys()) visit(file, []);
    assert.deepEqual(problems, []);
  });

  it('only core/host.js touches the host bridge, and nothing turns text into markup', () => {
    const problems = [];
    for (const [file, { text }] of modules) {
      if (file !== 'core/host.js' && /nookHost|messageHandlers/.test(text)) problems.push(`${file} reaches the host bridge`);
      if (/\.(innerHTML|outerHTML)\s*[+]?=|insertAdjacentHTML|document\.write|createContextualFragment/.test(text)) {
        problems.push(`${file} builds markup from text`);
      }
    }
    assert.deepEqual(problems, []);
  });

  it('are all preloaded by index.html, so that the page fetches them at once', () => {
    const html = fs.readFileSync(path.join(SRC, 'index.html'), 'utf8');
    const preloaded = [...html.matchAll(/<link rel="modulepreload" href="\/([^"]+)">/g)].map((m) => m[1]).sort();
    assert.deepEqual(preloaded, [...modules.keys()].filter((file) => file !== 'main.js').sort());
  });
});
