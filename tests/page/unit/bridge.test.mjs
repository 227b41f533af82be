// The bridge script as the page tests inject it, cut from native/src/shell/bridge.js by the
// rule the shell follows (the native BridgeScript tests hold the shell to the same rule).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import fake from '../fake-backend.js';

describe('injected bridge script', () => {
  it('holds the six parts of its kind of build, in order, and the token once', () => {
    for (const updates of [false, true]) {
      const text = fake.bridgeScript('c0ffee', { updates });
      const parts = [...text.matchAll(/^ {2}\/\/ @part (.*)$/gm)].map((m) => m[1]);
      assert.deepEqual(parts, ['core', 'dialog', 'fs', 'url', 'process', updates ? 'update +feed' : 'update -feed']);
      assert.equal(text.split("const TOKEN = 'c0ffee';").length, 2);
      assert.equal(text.includes('@BRIDGE_TOKEN@'), false);
      assert.equal(text.includes("send('shell', 'updater.check'"), updates);
      assert.ok(text.endsWith('})();\n'));
    }
  });
});
