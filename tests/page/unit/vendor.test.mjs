// The third-party files the page ships: byte for byte what the pinned npm packages hold, the
// chart library the exact file whose digest the script tag pins, and no page file asking for
// anything from another origin.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const PINNED = 'sha384-o5uz97et3bErHvpKfD4Jz4n0JfhJDWABFuF4NP+iEEDxE1VwMWJ19QGR0lqFZnr6';

describe('vendored page assets', () => {
  it('the shipped chart library is the pinned ECharts 5.5.0 file, and the script tag pins the same digest', () => {
    const bytes = fs.readFileSync(path.join(ROOT, 'src/vendor/echarts/echarts.min.js'));
    assert.equal('sha384-' + crypto.createHash('sha384').update(bytes).digest('base64'), PINNED);
    const html = fs.readFileSync(path.join(ROOT, 'src/index.html'), 'utf8');
    assert.ok(html.replace(/\s+/g, ' ').includes(`<script src="/vendor/echarts/echarts.min.js" integrity="${PINNED}"`));
  });

  it('every vendored file is what scripts/vendor-page-assets makes from the locked packages', () => {
    execFileSync(path.join(ROOT, 'scripts/vendor-page-assets'), ['--check'], { stdio: 'pipe' });
  });

  it('the program is under the MIT License at the root, which README and the Terms name; third-party licences stay beside their files', () => {
    const license = fs.readFileSync(path.join(ROOT, 'LICENSE'), 'utf8');
    assert.match(license, /^MIT License\n\nCopyright \(c\) 2026 The CofferNook authors\n/);
    assert.match(fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8'), /MIT License[^\n]*\n?[^\n]*`LICENSE`/);
    const html = fs.readFileSync(path.join(ROOT, 'src/index.html'), 'utf8');
    const terms = html.slice(html.indexOf('<h3>License</h3>'), html.indexOf('<h3>User Responsibilities</h3>'));
    assert.match(terms, /MIT License/);
    assert.doesNotMatch(terms, /personal/);
    for (const file of ['fonts/dm-sans-LICENSE', 'fonts/instrument-serif-LICENSE', 'echarts/LICENSE', 'echarts/NOTICE']) {
      assert.ok(fs.statSync(path.join(ROOT, 'src/vendor', file)).size > 0, file);
    }
  });

  it('no page file loads from another origin', () => {
    const offenders = [];
    const walk = (dir) => {
      for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, e.name);
        if (e.isDirectory()) { if (e.name !== 'vendor') walk(full); continue; }
        if (!/\.(html|css|js)$/.test(e.name)) continue;
        const text = fs.readFileSync(full, 'utf8');
        if (/(?:src|href)=["']https?:|url\(["']?https?:|@import\s+["']?https?:|import\(["']https?:/.test(text)) {
          offenders.push(path.relative(ROOT, full));
        }
      }
    };
    walk(path.join(ROOT, 'src'));
    const fonts = fs.readFileSync(path.join(ROOT, 'src/vendor/fonts.css'), 'utf8');
    assert.doesNotMatch(fonts, /https?:/);
    assert.deepEqual(offenders, []);
  });
});
