// The back end as the page sees it through the shipped bridge script: a fake of the transport
// that script uses (window.webkit.messageHandlers.nookHost.postMessage, answered with an
// envelope {"ok":true,"value":…} / {"ok":false,"error":"…"}), and a fake back end behind it
// whose answers are the fixtures that the native test shell_page_fixtures_test records from
// the real one (tests/page/fixtures/<command>.json).
//
// The fake lives in the test process, so it outlives a browser restart (the vault "stays on
// disk") and records every call the page makes. Knobs: failNext (one rejection with a given
// text), hold (an answer that waits until released), failVersion, serial (the commands run one
// after another in the order they came, as on the real back end's worker: a held one holds
// those behind it).
//
// A command is added with defineCommand(name, handler): the handler runs with the back end as
// `this` and the call's argument object (null for a bytes payload), keeps whatever state the
// area needs on `this`, and returns the envelope of a recorded case: this.answer(name, 'case').
// Record the case first (see the story table of the native test).
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const BRIDGE_FILE = path.resolve(__dirname, '../../native/src/shell/bridge.js');
const TOKEN_PLACEHOLDER = '@BRIDGE_TOKEN@';
const PAINTING_PLACEHOLDER = '@WEB_PAINTING@';
const FIXTURES = path.join(__dirname, 'fixtures');

const fixtureFiles = new Map();

// The envelope the real back end gave for one case, as a fresh object.
function fixture(file, caseName) {
  if (!fixtureFiles.has(file)) {
    const where = path.join(FIXTURES, `${file}.json`);
    if (!fs.existsSync(where)) throw new Error(`no fixture file ${where}; record it in shell_page_fixtures_test`);
    fixtureFiles.set(file, JSON.parse(fs.readFileSync(where, 'utf8')));
  }
  const cases = fixtureFiles.get(file);
  if (!Object.hasOwn(cases, caseName)) {
    throw new Error(`no case "${caseName}" in fixtures/${file}.json; record it in shell_page_fixtures_test`);
  }
  return structuredClone(cases[caseName]);
}

// The script the shell injects, as the shell makes it: this run's token and the window's
// painting ('gpu' unless told 'cpu') in place, and each part whose marker line ends in the
// other kind of build's tag ("+feed" only with an update feed, "-feed" only without) left out
// up to the next marker line.
function bridgeScript(token, { updates = false, painting = 'gpu' } = {}) {
  const other = updates ? ' -feed' : ' +feed';
  let leavingOut = false;
  const kept = [];
  for (const line of fs.readFileSync(BRIDGE_FILE, 'utf8').split('\n')) {
    if (line.startsWith('  // @part ') || line === '  // @end') leavingOut = line.endsWith(other);
    if (!leavingOut) kept.push(line);
  }
  return kept.join('\n').replace(TOKEN_PLACEHOLDER, () => token).replace(PAINTING_PLACEHOLDER, () => painting);
}

// Stands in for WebKit's script message handler: a message posted by the bridge goes to the
// test process, whose answer resolves the post's promise.
const TRANSPORT_SCRIPT = `(() => {
  const nookHost = { postMessage: (message) => window.__nookFake(message) };
  Object.defineProperty(window, 'webkit', { value: { messageHandlers: { nookHost } } });
})();`;

const commands = new Map();
// The commands whose answer is bytes, which the window's shell sends as Base64 pieces.
const BYTES_COMMANDS = new Set(['get_attachment_data']);
// The ledger's transaction list, which the shell sends while it is still being written, in
// columns (form "columns"); a list with no row is the empty array.
const COLUMN_COMMANDS = new Set(['get_finance_transactions']);

// One piece of the transaction list in columns, as the ledger writes it:
// [count, lengths, texts, posted, transacted_at, created_at, flags].
function columnPiece(rows) {
  const lengths = [];
  const texts = [];
  const flags = [];
  const text = (v) => {
    if (v === null) {
      lengths.push(-1);
    } else {
      lengths.push(v.length);
      texts.push(v);
    }
  };
  for (const r of rows) {
    for (const v of [r.id, r.account_id, r.amount, r.description, r.category, r.notes, ...r.tags]) text(v);
    flags.push((r.pending ? 1 : 0) | (r.reviewed ? 2 : 0) | (r.excluded_from_reports ? 4 : 0) | r.tags.length * 8);
  }
  return JSON.stringify([rows.length, lengths, texts.join(''), rows.map((r) => r.posted),
    rows.map((r) => r.transacted_at), rows.map((r) => r.created_at), flags]);
}

function defineCommand(name, handler) {
  if (commands.has(name)) throw new Error(`fake command ${name} defined twice`);
  commands.set(name, handler);
}

const shellOperations = new Map();

// A shell operation of the bridge (kind 'shell'), answered like a command: the handler runs
// with the back end as `this` and returns the envelope ({ok:true,value}) or throws the error
// text.
function defineShellOperation(name, handler) {
  if (shellOperations.has(name)) throw new Error(`fake shell operation ${name} defined twice`);
  shellOperations.set(name, handler);
}

class FakeBackend {
  constructor() {
    this.token = crypto.randomBytes(16).toString('hex');
    this.pin = null;
    this.unlocked = false;
    this.calls = [];
    this.failures = new Map();
    this.holds = new Map();
    this.failVersion = false;
    // Small, so that the larger fixtures travel in pieces as large answers do in the window.
    this.pieceBytes = 4 * 1024;
    this.pieces = new Map();
    this.streams = new Map();
    this.serial = false;
    this.worker = Promise.resolve();
  }

  answer(file, caseName) {
    return fixture(file, caseName);
  }

  failNext(command, text) {
    this.failures.set(command, text);
  }

  hold(command) {
    let release;
    const gate = new Promise((r) => { release = r; });
    this.holds.set(command, gate);
    return release;
  }

  commandNames() {
    return this.calls.filter((c) => c.kind === 'invoke').map((c) => c.name);
  }

  // One message of the bridge, the header [token, kind, name] as JSON and the argument text on
  // the next line (none for bytes), answered as the window's shell answers it: the envelope's
  // JSON text, or for an answer above pieceBytes (and every bytes answer, as Base64) a ticket
  // whose pieces the bridge then asks for one message each.
  async receive(message) {
    const newline = message.indexOf('\n');
    const [token, kind, name] = JSON.parse(newline < 0 ? message : message.slice(0, newline));
    const argsText = newline < 0 ? null : message.slice(newline + 1);
    if (token !== this.token) return JSON.stringify(fixture('bridge', 'foreign caller'));
    if (kind === 'piece') return this.givePiece(name, Number(argsText));
    const args = argsText === null ? null : JSON.parse(argsText);
    let envelope;
    try {
      envelope = await this.handle(kind, name, args);
    } catch (e) {
      envelope = { ok: false, error: String(e) };
    }
    if (kind === 'invoke' && envelope.ok) {
      if (BYTES_COMMANDS.has(name)) return this.inBytePieces(Buffer.from(envelope.value));
      if (COLUMN_COMMANDS.has(name) && Array.isArray(envelope.value) && envelope.value.length > 0) {
        return this.inStream(envelope.value);
      }
      const text = JSON.stringify(envelope.value === undefined ? null : envelope.value);
      if (text.length > this.pieceBytes) {
        return Array.isArray(envelope.value) ? this.inItemPieces(envelope.value) : this.inPieces(text, 'json');
      }
    }
    return JSON.stringify(envelope);
  }

  // An array's pieces hold whole items, as the shell cuts them: pieces of at most pieceBytes
  // where the items allow.
  itemPieces(items) {
    const pieces = [];
    let piece = [];
    let size = 0;
    for (const item of items) {
      const text = JSON.stringify(item);
      if (piece.length > 0 && size + text.length > this.pieceBytes) {
        pieces.push(piece.join(','));
        piece = [];
        size = 0;
      }
      piece.push(text);
      size += text.length + 1;
    }
    if (piece.length > 0 || pieces.length === 0) pieces.push(piece.join(','));
    return pieces;
  }

  // The transaction list's pieces in columns, each of at least pieceBytes of its rows' JSON
  // (the last one excepted), cut as the ledger's writing passes that size.
  columnPieces(rows) {
    const pieces = [];
    let piece = [];
    let size = 0;
    for (const row of rows) {
      piece.push(row);
      size += JSON.stringify(row).length + 1;
      if (size >= this.pieceBytes) {
        pieces.push(columnPiece(piece));
        piece = [];
        size = 0;
      }
    }
    if (piece.length > 0) pieces.push(columnPiece(piece));
    return pieces;
  }

  inItemPieces(items) {
    return this.keep(this.itemPieces(items), 'items');
  }

  // The list as the shell sends it while it is still being written: a ticket of count 0, its
  // pieces in columns each given a little later (not in the order asked for), and past the
  // last one the end, an empty text. `streamFailure` {at, text}: the writing fails there;
  // from then on every piece rejects.
  inStream(rows) {
    const id = crypto.randomBytes(16).toString('hex');
    this.streams.set(id, { pieces: this.columnPieces(rows), given: new Set(), failure: this.streamFailure ?? null });
    return JSON.stringify({ ok: true, pieces: { id, count: 0, form: 'columns' } });
  }

  async giveStreamPiece(stream, index) {
    await new Promise((resolve) => setTimeout(resolve, (index * 7) % 5));
    if (stream.failure && index >= stream.failure.at) throw new Error(stream.failure.text);
    if (index >= stream.pieces.length) return '';
    if (stream.given.has(index)) throw new Error('The answer is no longer available');
    stream.given.add(index);
    return stream.pieces[index];
  }

  // Bytes as Base64 pieces of perPiece bytes each (a multiple of three), the last shorter.
  inBytePieces(bytes) {
    const perPiece = Math.max(3, Math.floor(this.pieceBytes / 4) * 3);
    const pieces = [];
    for (let at = 0; at < bytes.length || pieces.length === 0; at += perPiece) {
      pieces.push(bytes.subarray(at, at + perPiece).toString('base64'));
    }
    return this.keep(pieces, 'base64', { size: bytes.length, perPiece });
  }

  inPieces(text, form) {
    const pieces = [];
    for (let at = 0; at < text.length || pieces.length === 0;) {
      let end = Math.min(text.length, at + this.pieceBytes);
      // Never between the two halves of a surrogate pair.
      if (end < text.length && /[\ud800-\udbff]/.test(text[end - 1])) end -= 1;
      pieces.push(text.slice(at, end));
      at = end;
    }
    return this.keep(pieces, form);
  }

  keep(pieces, form, more = {}) {
    const id = crypto.randomBytes(16).toString('hex');
    this.pieces.set(id, pieces);
    return JSON.stringify({ ok: true, pieces: { id, count: pieces.length, form, ...more } });
  }

  givePiece(id, index) {
    const stream = this.streams.get(id);
    if (stream) return this.giveStreamPiece(stream, index);
    const pieces = this.pieces.get(id);
    if (!pieces || typeof pieces[index] !== 'string') throw new Error('The answer is no longer available');
    const piece = pieces[index];
    pieces[index] = null;
    if (pieces.every((p) => p === null)) this.pieces.delete(id);
    return piece;
  }

  handle(kind, name, args) {
    this.calls.push({ kind, name, args });
    if (!this.serial || kind !== 'invoke') return this.run(kind, name, args);
    const turn = this.worker.then(() => this.run(kind, name, args));
    this.worker = turn.catch(() => {});
    return turn;
  }

  async run(kind, name, args) {
    if (kind === 'shell') {
      const operation = shellOperations.get(name);
      if (!operation) throw `The shell operation ${name} is not available`;
      return operation.call(this, args);
    }
    const gate = this.holds.get(name);
    if (gate) {
      this.holds.delete(name);
      await gate;
    }
    if (this.failures.has(name)) {
      const text = this.failures.get(name);
      this.failures.delete(name);
      throw text;
    }
    const handler = commands.get(name);
    if (!handler) {
      const envelope = fixture('bridge', 'unknown command');
      envelope.error = envelope.error.replace('no_such_command', () => name);
      return envelope;
    }
    return handler.call(this, args);
  }
}

shellOperations.set('app.version', function version() {
  if (this.failVersion) throw 'version query refused';
  return fixture('app.version', 'version');
});

// The vault session: set-up, unlock, lock. The PIN screens' error texts are the real ones.
defineCommand('check_vault_exists', function checkVaultExists() {
  return this.answer('check_vault_exists', this.pin !== null ? 'vault present' : 'no vault');
});
defineCommand('setup_pin', function setupPin(args) {
  if (typeof args?.pin !== 'string' || !/^[0-9]{5}$/.test(args.pin)) return this.answer('setup_pin', 'not five digits');
  if (this.pin !== null) return this.answer('setup_pin', 'vault exists');
  this.pin = args.pin;
  this.unlocked = true;
  return this.answer('setup_pin', 'created');
});
defineCommand('verify_pin', function verifyPin(args) {
  if (this.pin === null) return this.answer('verify_pin', 'no vault');
  if (args?.pin !== this.pin) return this.answer('verify_pin', 'wrong pin');
  this.unlocked = true;
  return this.answer('verify_pin', 'right pin');
});
// What an area's fake keeps that the lock must save first: each check answers the refusal's
// envelope while that save fails (and the lock was not told to lose it), else null.
const lockChecks = [];
function defineLockCheck(check) {
  lockChecks.push(check);
}

defineCommand('lock_vault', function lockVault(args) {
  for (const check of lockChecks) {
    const refusal = check.call(this, args ?? {});
    if (refusal) return refusal;
  }
  this.unlocked = false;
  this.pieces.clear();
  this.streams.clear();
  return this.answer('lock_vault', 'locked');
});
// A test queues the passes' results in inboxResults; without one the inbox is empty.
defineCommand('process_inbox', function processInbox() {
  const envelope = this.answer('process_inbox', 'empty inbox');
  if (this.inboxResults?.length) envelope.value = this.inboxResults.shift();
  return envelope;
});
// The addresses opened in the user's browser, in opened.
shellOperations.set('opener.open_url', function openUrl(args) {
  (this.opened ??= []).push(args.url);
  return fixture('opener.open_url', 'opened');
});

module.exports = { FakeBackend, defineCommand, defineLockCheck, defineShellOperation, fixture, bridgeScript, TRANSPORT_SCRIPT };

// Areas' fakes that need the exports above.
require('./fake-updater');
