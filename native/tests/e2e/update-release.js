// What the update tests share: a test CA, a throw-away minisign key and a release of the
// newer build made by scripts/release, the test hooks' environment that points the
// application at a loopback feed, and a listing of a folder to show that it was left alone.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { makeTestCa } = require('./test-ca');

const ROOT = path.resolve(__dirname, '../../..');

// A CA with a server certificate for 127.0.0.1 and a key pair, in `work`.
function makeSigningSetup(work) {
  const tls = makeTestCa(path.join(work, 'tls'));
  const pub = path.join(work, 'test.pub');
  const key = path.join(work, 'test.key');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' });
  return { tls, pub, key };
}

// The release of `executable` as `version` into `out`, its packages to be served from
// https://HOST/packages, with the manifest latest.json beside them.
function makeRelease({ setup, host, executable, version, notes, out }) {
  execFileSync(path.join(ROOT, 'scripts/release'), ['--key', setup.key, '--pubkey', setup.pub,
    '--host', host, '--base-url', `https://${host}/packages`, '--executable', executable,
    '--version', version, '--notes', notes, '--out', out], { stdio: 'ignore' });
}

// The test hooks' variables: trust the test CA, check the feed on `host` against the test
// key, and record relaunches into `relaunchRecord` instead of performing them.
function feedEnvironment({ setup, host, relaunchRecord }) {
  return {
    COFFERNOOK_TEST_CA_FILE: setup.tls.caFile,
    COFFERNOOK_TEST_UPDATE_FEED: `https://${host}/updates/latest.json`,
    COFFERNOOK_TEST_UPDATE_PUBKEY: fs.readFileSync(setup.pub).toString('base64'),
    COFFERNOOK_TEST_RELAUNCH_RECORD: relaunchRecord,
  };
}

// Files under a folder with their sizes and modification times.
function listing(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      const st = fs.statSync(p);
      out[path.relative(dir, p)] = e.isDirectory() ? 'dir' : `${st.size}@${st.mtimeMs}`;
      if (e.isDirectory()) walk(p);
    }
  };
  walk(dir);
  return out;
}

module.exports = { makeSigningSetup, makeRelease, feedEnvironment, listing };
