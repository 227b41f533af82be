// The vault's commands in the fake back end. The documents live in the fake (on the back end
// object, so they outlive a browser restart); every answer is a recorded envelope of the real
// back end (fixtures/<command>.json) with the fake's documents put in place of the recorded
// ones, field by field, so that the records keep the real shape and key order.
//
// Knobs on the back end: seedDocuments(list), files (path -> {bytes, mime}) for the imports,
// folders (path -> [paths]), picks (name -> queue of answers of the pickers), inboxResults
// (queue of process_inbox values), stats (fields put over the recorded statistics).
'use strict';

const { FakeBackend, defineCommand, fixture } = require('./fake-backend');

const FIRST_MOMENT = Date.parse('2025-01-01T10:00:00Z');

function recorded(file, caseName, kind) {
  const list = fixture(file, caseName).value;
  return list.find((d) => d.document_type === kind);
}

function vaultOf(backend) {
  if (!backend.vault) {
    backend.vault = { docs: [], settings: fixture('get_settings', 'defaults').value, moments: 0, made: 0 };
    backend.files ??= new Map();
    backend.folders ??= new Map();
    backend.picks ??= {};
    backend.inboxResults ??= [];
    backend.exported ??= [];
  }
  return backend.vault;
}

function moment(vault, offsetForm) {
  const at = new Date(FIRST_MOMENT + 1000 * vault.moments++).toISOString().replace('.000Z', 'Z');
  return offsetForm ? at.replace('Z', '+00:00') : at;
}

function uuid(n) {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

// Documents for a test: {title, tags?, content?} for a note, {title, file, mime, bytes?} for an
// attachment; created one second apart in the given order unless `created_at` is given.
FakeBackend.prototype.seedDocuments = function seedDocuments(list) {
  const vault = vaultOf(this);
  for (const given of list) {
    const at = given.created_at ?? moment(vault, true);
    const bytes = given.bytes ?? [1, 2, 3];
    vault.docs.push({
      id: uuid(1000 + vault.made++),
      title: given.title,
      tags: given.tags ?? [],
      note: given.file === undefined,
      content: given.content ?? '',
      original_filename: given.file ?? null,
      mime_type: given.mime ?? null,
      file_size: given.file === undefined ? null : bytes.length,
      checksum: 'a'.repeat(64),
      bytes,
      created_at: at,
      updated_at: given.updated_at ?? at,
    });
  }
};

function summary(doc) {
  const out = structuredClone(recorded('list_documents', 'a note and two files', doc.note ? 'text_note' : 'file_attachment'));
  for (const key of Object.keys(out)) {
    if (key !== 'document_type' && Object.hasOwn(doc, key)) out[key] = structuredClone(doc[key]);
  }
  return out;
}

function full(doc) {
  const out = fixture('get_document', doc.note ? 'note' : 'file').value;
  out.id = doc.id;
  out.title = doc.title;
  out.tags = [...doc.tags];
  if (doc.note) {
    out.document_type.content = doc.content;
  } else {
    for (const key of ['original_filename', 'mime_type', 'file_size', 'checksum']) out.document_type[key] = doc[key];
  }
  out.created_at = doc.created_at.replace('+00:00', 'Z');
  out.updated_at = doc.updated_at.replace('+00:00', 'Z');
  return out;
}

function withValue(envelope, value) {
  envelope.value = value;
  return envelope;
}

function find(backend, id) {
  return vaultOf(backend).docs.find((d) => d.id === id);
}

function unknown(name) {
  return fixture(name, 'unknown id');
}

defineCommand('list_documents', function listDocuments() {
  return withValue(this.answer('list_documents', 'empty vault'), vaultOf(this).docs.map(summary));
});

defineCommand('get_all_tags', function getAllTags() {
  const tags = [...new Set(vaultOf(this).docs.flatMap((d) => d.tags))].sort();
  return withValue(this.answer('get_all_tags', 'no tags'), tags);
});

defineCommand('get_settings', function getSettings() {
  return withValue(this.answer('get_settings', 'defaults'), structuredClone(vaultOf(this).settings));
});

defineCommand('update_settings', function updateSettings(args) {
  vaultOf(this).settings = structuredClone(args.settings);
  return this.answer('update_settings', 'saved');
});

defineCommand('get_vault_stats', function getVaultStats() {
  const docs = vaultOf(this).docs;
  const envelope = this.answer('get_vault_stats', 'a note and two files');
  const files = docs.filter((d) => !d.note);
  Object.assign(envelope.value, {
    document_count: docs.length,
    notes_count: docs.length - files.length,
    files_count: files.length,
    total_file_size: files.reduce((sum, d) => sum + d.file_size, 0),
    last_modified: docs.length ? docs.map((d) => d.updated_at).sort().at(-1) : null,
  }, this.stats ?? {});
  return envelope;
});

defineCommand('create_text_note', function createTextNote(args) {
  this.seedDocuments([{ title: args.title, content: args.content, tags: args.tags }]);
  return withValue(this.answer('create_text_note', 'created'), full(vaultOf(this).docs.at(-1)));
});

defineCommand('get_document', function getDocument(args) {
  const doc = find(this, args.id);
  return doc ? withValue(this.answer('get_document', doc.note ? 'note' : 'file'), full(doc)) : unknown('get_document');
});

defineCommand('update_text_note', function updateTextNote(args) {
  const doc = find(this, args.id);
  if (!doc) return unknown('update_text_note');
  Object.assign(doc, { title: args.title, content: args.content, tags: args.tags, updated_at: moment(vaultOf(this), true) });
  return this.answer('update_text_note', 'saved');
});

defineCommand('update_document_title', function updateDocumentTitle(args) {
  const doc = find(this, args.id);
  if (!doc) return unknown('update_document_title');
  Object.assign(doc, { title: args.title, updated_at: moment(vaultOf(this), true) });
  return this.answer('update_document_title', 'saved');
});

defineCommand('update_document_tags', function updateDocumentTags(args) {
  const doc = find(this, args.id);
  if (!doc) return unknown('update_document_tags');
  Object.assign(doc, { tags: args.tags, updated_at: moment(vaultOf(this), true) });
  return this.answer('update_document_tags', 'saved');
});

defineCommand('delete_document', function deleteDocument(args) {
  const vault = vaultOf(this);
  const at = vault.docs.findIndex((d) => d.id === args.id);
  if (at < 0) return unknown('delete_document');
  vault.docs.splice(at, 1);
  return this.answer('delete_document', 'deleted');
});

defineCommand('get_attachment_data', function getAttachmentData(args) {
  const doc = find(this, args.id);
  if (!doc || doc.note) return unknown('get_attachment_data');
  return withValue(this.answer('get_attachment_data', 'bytes'), [...doc.bytes]);
});

defineCommand('export_attachment', function exportAttachment(args) {
  const doc = find(this, args.id);
  if (!doc) return unknown('export_attachment');
  this.exported.push({ id: args.id, destination: args.destination });
  return this.answer('export_attachment', 'exported');
});

defineCommand('add_file_attachments_bulk', function addFiles(args) {
  const vault = vaultOf(this);
  // A path that cannot be read is left out, as the back end does.
  const readable = args.filePaths.filter((p) => this.files.has(p));
  if (readable.length === 0) return this.answer('add_file_attachments_bulk', 'missing file');
  const before = vault.docs.length;
  this.seedDocuments(readable.map((p) => {
    const file = this.files.get(p);
    const name = p.split('/').at(-1);
    return { title: name.replace(/\.[^.]*$/, ''), file: name, mime: file.mime, bytes: file.bytes };
  }));
  return withValue(this.answer('add_file_attachments_bulk', 'two files'), vault.docs.slice(before).map(full));
});

defineCommand('get_files_from_folder', function getFilesFromFolder(args) {
  const envelope = this.answer('get_files_from_folder', 'empty folder');
  return withValue(envelope, [...(this.folders.get(args.folderPath) ?? [])]);
});

// The pickers answer what a test queued, else they were cancelled.
for (const name of ['pick_files', 'pick_folder', 'pick_save_path']) {
  defineCommand(name, function pick() {
    vaultOf(this);
    const queue = this.picks[name];
    if (queue && queue.length) return { ok: true, value: queue.shift() };
    return this.answer(name, 'cancelled');
  });
}

module.exports = { vaultOf };
