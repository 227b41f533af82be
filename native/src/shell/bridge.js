// The host bridge, injected at document start into the top frame of the application's own
// page: defines the frozen `window.nookHost` (contract in bridge_scripts.hpp). The shell puts
// this run's token and how its window paints ('cpu' or 'gpu') in place of the placeholders
// below and injects the text; the page tests run the same text over a fake transport. Each "// @part NAME" line starts one of the scripts the
// shell lists by name, and the text from the end line on defines the global. A part whose line
// ends in "+feed" is left out of a build without an update feed, one ending in "-feed" out of
// a build with one: the two lines alike leave out their whole part.
(() => {
  'use strict';
  const TOKEN = '@BRIDGE_TOKEN@';
  const PAINTING = '@WEB_PAINTING@';
  let core = null;
  // @part core
  // The transport and the command call. References to the handler and to JSON are taken now,
  // before any script of the page can replace them.
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.nookHost;
  if (!handler) return;
  const postMessage = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const all = Promise.all.bind(Promise);
  const join = Array.prototype.join;
  const sliceText = String.prototype.slice;
  const BlobType = window.Blob;
  const fromBase64 = typeof Uint8Array.fromBase64 === 'function' ?
      Uint8Array.fromBase64.bind(Uint8Array) : null;
  const decodeBase64 = typeof window.atob === 'function' ? window.atob.bind(window) : null;
  const NO_ANSWER = 'The application gave no answer';
  // Work that must not hold a frame back runs in tasks of its own, of SLICE ms at most, between
  // which the page draws its frames; only when no frame has come for FRAME_LATE ms (the tasks
  // left it no room) does the next task wait for a frame. A hidden page draws no frames: there
  // the wait ends after HIDDEN_WAIT ms. `wake(work)` has `work(deadline)` run in the next task;
  // it answers whether it has more to do at once, and is asked again in the same task while
  // time is left, else in the next. A task begins with a message of the window to itself, which
  // the page never sees: it comes back in about 0.03 ms, where a MessageChannel's message goes
  // through another of the application's processes (0.8 ms when idle), and that process is
  // busy handing over the pieces of the very answer being rebuilt. The frames are watched only
  // while work waits.
  const now = performance.now.bind(performance);
  const nextFrame = window.requestAnimationFrame.bind(window);
  const setTimer = window.setTimeout.bind(window);
  const postToSelf = window.postMessage.bind(window);
  const TURN = 'nookHost turn ' + String(Math.random()).slice(2);
  const SLICE = 8;
  const FRAME_LATE = 30;
  const HIDDEN_WAIT = 100;
  let lastFrame = now();
  let watching = false;
  let awake = [];
  let turnAsked = false;
  const watchFrames = () => {
    lastFrame = now();
    watching = turnAsked;
    if (watching) nextFrame(watchFrames);
  };
  const runTurn = () => {
    turnAsked = false;
    const deadline = now() + SLICE;
    let more = awake;
    awake = [];
    while (more.length > 0 && now() < deadline) {
      const still = [];
      for (let i = 0; i < more.length; i++) {
        if (now() < deadline ? more[i](deadline) : true) still[still.length] = more[i];
      }
      more = still;
    }
    for (let i = 0; i < more.length; i++) wake(more[i]);
  };
  window.addEventListener('message', (event) => {
    if (event.source !== window || event.data !== TURN) return;
    event.stopImmediatePropagation();
    runTurn();
  }, true);
  const wake = (work) => {
    for (let i = 0; i < awake.length; i++) {
      if (awake[i] === work) return;
    }
    awake[awake.length] = work;
    if (turnAsked) return;
    turnAsked = true;
    if (!watching) {
      watching = true;
      lastFrame = now();
      nextFrame(watchFrames);
    }
    if (now() - lastFrame < FRAME_LATE) {
      postToSelf(TURN, '*');
      return;
    }
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      lastFrame = now();
      postToSelf(TURN, '*');
    };
    nextFrame(go);
    setTimer(go, HIDDEN_WAIT);
  };
  // One message: the header [token, kind, name] as JSON, then on the next line the call's
  // argument text (none for a bytes payload), which the shell reads only once.
  const post = (kind, name, argsText) => {
    let message;
    try {
      message = stringify([TOKEN, kind, String(name)]);
    } catch (e) {
      return Promise.reject('The call cannot be sent: ' + String(e && e.message || e));
    }
    if (argsText !== null) message += '\n' + argsText;
    return postMessage(message);
  };
  // The bytes of one Base64 piece of `length` bytes, decoded into `scratch` (at least that
  // long) when it can be: the Blob made of them copies them, so one buffer serves every piece
  // of a lane and no buffer is left behind per piece.
  const setFromBase64 = typeof Uint8Array.prototype.setFromBase64 === 'function' ?
      Uint8Array.prototype.setFromBase64 : null;
  const subarray = Uint8Array.prototype.subarray;
  const decodePiece = (piece, length, scratch) => {
    if (fromBase64 && !setFromBase64) return fromBase64(piece);
    const out = subarray.call(scratch, 0, length);
    if (setFromBase64) {
      setFromBase64.call(out, piece);
      return out;
    }
    const text = decodeBase64(piece);
    for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out;
  };
  // A large answer waits in pieces: all of them are asked for at once (WebKit carries many
  // small replies far faster than one large one), then joined in order. The pieces of an
  // array hold whole items, so each is read as it arrives, while the rest are on their way.
  // An array still being written when its ticket came ("stream", or the transaction list in
  // columns, "columns") is asked for in STREAM_IN_FLIGHT lanes until its end.
  // Bytes arrive as a Blob: each piece is decoded on arrival and handed to a Blob of its own,
  // which the web view keeps outside the script's heap, and the answer is the Blob of them
  // all in order. At most BYTES_IN_FLIGHT pieces are on their way at a time, so that neither
  // the text nor the bytes of a large file are ever held whole in the page.
  const BYTES_IN_FLIGHT = 16;
  const STREAM_IN_FLIGHT = 8;
  // What the page's `mapItem` threw while an answer was read: the caller is given the page's
  // own error, where a failure of the reading itself becomes a text.
  class MappingFailure {
    constructor(error) {
      this.error = error;
    }
  }
  const mapOne = (mapItem, item) => {
    try {
      return mapItem(item);
    } catch (e) {
      throw new MappingFailure(e);
    }
  };
  // An array answer's items through `mapItem` (see invoke), those it answers undefined for
  // left out; any other answer, or any answer without `mapItem`, as it is.
  const mapAll = (value, mapItem) => {
    if (mapItem === null || !isArray(value)) return value;
    const out = [];
    for (let i = 0; i < value.length; i++) {
      const item = mapOne(mapItem, value[i]);
      if (item !== undefined) out[out.length] = item;
    }
    return out;
  };
  // The items of the pieces' arrays, in order, as one array.
  const flatten = (parts) => {
    const out = [];
    for (let i = 0; i < parts.length; i++) {
      const part = parts[i];
      for (let j = 0; j < part.length; j++) out[out.length] = part[j];
    }
    return out;
  };
  // The records of one piece of the transaction list in columns:
  // [count, lengths, texts, posted, transacted_at, created_at, flags], where `texts` holds
  // every text of the piece in a row, `lengths` their lengths in turn (-1 for null: id,
  // account_id, amount, description, category, notes, then each tag), and a row's flag is
  // pending 1 | reviewed 2 | excluded_from_reports 4 | its number of tags times 8. Each record
  // has the keys, in the order, that the list's JSON gives it; it is added to `out`, or with
  // `mapItem` what that answers for it (nothing for undefined). `readColumns(piece)` reads the
  // piece's JSON and answers `rows(out, mapItem, deadline)`, which adds the piece's next records
  // until the piece is done (then answering true) or the time is past `deadline` (false): a
  // piece whose records take long to map is rebuilt over several tasks.
  const ROWS_BETWEEN_CLOCKS = 64;
  const readColumns = (piece) => {
    const columns = parse(piece);
    const count = columns[0];
    const lengths = columns[1];
    const texts = columns[2];
    const posted = columns[3];
    const transactedAt = columns[4];
    const createdAt = columns[5];
    const flags = columns[6];
    let i = 0;
    let k = 0;
    let at = 0;
    const text = () => {
      const length = lengths[k++];
      if (length < 0) return null;
      const value = sliceText.call(texts, at, at + length);
      at += length;
      return value;
    };
    return (out, mapItem, deadline) => {
      while (i < count) {
        const flag = flags[i];
        const id = text();
        const accountId = text();
        const amount = text();
        const description = text();
        const category = text();
        const notes = text();
        const tags = [];
        for (let t = flag >> 3; t > 0; t--) tags[tags.length] = text();
        const record = {id, account_id: accountId, posted: posted[i], amount, description,
          transacted_at: transactedAt[i], pending: (flag & 1) !== 0, category, tags, notes,
          created_at: createdAt[i], reviewed: (flag & 2) !== 0, excluded_from_reports: (flag & 4) !== 0};
        i++;
        if (mapItem === null) {
          out[out.length] = record;
        } else {
          const item = mapOne(mapItem, record);
          if (item !== undefined) out[out.length] = item;
        }
        if (i % ROWS_BETWEEN_CLOCKS === 0 && i < count && now() >= deadline) return false;
      }
      return true;
    };
  };
  // Asks for pieces 0, 1, 2, ... below `limit` in `width` lanes: each lane asks for the next
  // number once its last piece has arrived and `keep(parts, i, piece)` has kept it, and stops
  // when `keep` answers false. Answers the parts kept.
  const inLanes = (width, limit, ask, keep, scratches) => {
    const parts = [];
    let next = 0;
    const lane = (scratch) => {
      if (next >= limit) return null;
      const i = next++;
      return ask(i, scratch).then((piece) => (keep(parts, i, piece) ? lane(scratch) : null));
    };
    const lanes = [];
    for (let k = 0; k < width; k++) lanes.push(lane(scratches ? scratches[k] : null));
    return all(lanes).then(() => parts);
  };
  const gather = (ticket, mapItem) => {
    const form = ticket.form;
    // Pieces in columns are rebuilt into records (and mapped) in their order, as they arrive,
    // in tasks of their own (see wake): replies that arrive together would otherwise all be
    // rebuilt in one go, holding the page's frames back. The lanes ask for the next pieces
    // meanwhile. `arrived` keeps each piece until it is rebuilt; each piece's records have an
    // array of their own, joined at the end (one array that grows by a few thousand young
    // records at a time is looked through whole by the engine's every collection of them).
    const rebuiltParts = [];
    const arrived = [];
    let built = 0;
    let pieces = Infinity;  // known once a number past the last is answered with the end
    let settle = null;
    const rebuilt = new Promise((resolve, reject) => {
      settle = {resolve, reject};
    });
    // A failure reaches the caller through the whole answer, at its end.
    rebuilt.then(null, () => {});
    // The piece being rebuilt, when a task ended within it: its rows still to read, and its
    // records so far.
    let reading = null;
    const rebuild = (deadline) => {
      try {
        while (built < pieces) {
          if (reading === null) {
            const piece = arrived[built];
            if (piece === undefined) break;
            arrived[built] = undefined;
            reading = {rows: readColumns(piece), part: []};
          }
          if (!reading.rows(reading.part, mapItem, deadline)) return true;
          rebuiltParts[built] = reading.part;
          reading = null;
          built++;
          if (now() >= deadline) break;
        }
      } catch (e) {
        reading = null;
        settle.reject(e);
        return false;
      }
      if (built >= pieces) {
        settle.resolve();
        return false;
      }
      return arrived[built] !== undefined;
    };
    const ask = (i, scratch) => {
      const asked = post('piece', ticket.id, String(i)).then((piece) => {
        if (typeof piece !== 'string') throw NO_ANSWER;
        if (form === 'base64') {
          const length = Math.min(ticket.perPiece, ticket.size - i * ticket.perPiece);
          return new BlobType([decodePiece(piece, length, scratch)]);
        }
        // The empty text past the last piece of a stream is its end.
        if ((form === 'stream' || form === 'columns') && piece === '') return null;
        return form === 'items' || form === 'stream' ? parse('[' + piece + ']') : piece;
      }, (e) => {
        throw String(e && e.message || e);
      });
      if (form !== 'columns') return asked;
      return asked.then((piece) => {
        if (piece === null) {
          if (i < pieces) pieces = i;
        } else {
          arrived[i] = piece;
        }
        if (i === built || built >= pieces) wake(rebuild);
        return piece;
      });
    };
    let asked;
    if (form === 'base64') {
      const width = Math.min(BYTES_IN_FLIGHT, ticket.count);
      const scratchBytes = Math.max(0, Math.min(ticket.perPiece, ticket.size));
      const scratches = [];
      for (let k = 0; k < width; k++) scratches.push(new Uint8Array(scratchBytes));
      asked = inLanes(width, ticket.count, ask, (parts, i, part) => {
        parts[i] = part;
        return true;
      }, scratches);
    } else if (form === 'stream' || form === 'columns') {
      // The array is still being written: its count is unknown until a number past its last
      // piece is answered with its end.
      asked = inLanes(STREAM_IN_FLIGHT, Infinity, ask, (parts, i, part) => {
        if (part === null) return false;
        // A piece in columns is kept in `arrived` until it is rebuilt.
        if (form === 'stream') parts[i] = part;
        return true;
      });
    } else {
      const asks = [];
      for (let i = 0; i < ticket.count; i++) asks.push(ask(i));
      asked = all(asks);
    }
    return asked.then((parts) => (form === 'columns' ? rebuilt.then(() => parts) : parts)).then((parts) => {
      if (form === 'base64') return new BlobType(parts);
      if (form === 'columns') return flatten(rebuiltParts);
      return mapAll(form === 'json' ? parse(join.call(parts, '')) : flatten(parts), mapItem);
    }).then(null, (e) => {
      if (e instanceof MappingFailure) throw e.error;
      throw typeof e === 'string' ? e : 'The answer could not be read: ' + String(e && e.message || e);
    });
  };
  const send = (kind, name, argsText, mapItem = null) => {
    return post(kind, name, argsText).then((reply) => {
      if (typeof reply !== 'string') throw NO_ANSWER;
      let envelope;
      try {
        envelope = parse(reply);
      } catch (e) {
        throw NO_ANSWER;
      }
      if (envelope && envelope.ok === true) {
        const ticket = envelope.pieces;
        if (ticket && typeof ticket.id === 'string' && Number.isSafeInteger(ticket.count)) {
          return gather(ticket, mapItem);
        }
        try {
          return mapAll(envelope.value === undefined ? null : envelope.value, mapItem);
        } catch (e) {
          throw e instanceof MappingFailure ? e.error : e;
        }
      }
      throw envelope && typeof envelope.error === 'string' ? envelope.error : NO_ANSWER;
    }, (e) => {
      throw String(e && e.message || e);
    });
  };
  const argsText = (args) => {
    if (args === undefined) return '{}';
    const text = stringify(args);
    return text === undefined ? '{}' : text;
  };
  core = {
    // With `mapItem`, an answer that is an array resolves with mapItem(item) of each of its
    // items in order, leaving out those it answers undefined for; the items of a large array
    // are mapped while the rest are still on their way.
    invoke(command, args, mapItem) {
      const each = typeof mapItem === 'function' ? mapItem : null;
      if (args instanceof ArrayBuffer || isView(args)) return send('invoke', command, null, each);
      let text;
      try {
        text = argsText(args);
      } catch (e) {
        return Promise.reject('The arguments cannot be sent: ' + String(e && e.message || e));
      }
      return send('invoke', command, text, each);
    },
    version() {
      return send('shell', 'app.version', '{}');
    },
    // The window paints on the CPU (a machine whose only OpenGL is a software rasteriser).
    paintsOnCpu: PAINTING === 'cpu',
  };
  // @part dialog
  // The page opens its file dialogs through the application's commands; the shell's own dialog
  // operations offer nothing beyond them.
  if (core) core.dialog = freeze({});
  // @part fs
  // The page reads and writes files only through the application's commands.
  if (core) core.fs = freeze({});
  // @part url
  if (core) {
    core.url = freeze({
      open(url) {
        return send('shell', 'opener.open_url', stringify({url: String(url)}));
      },
    });
  }
  // @part process
  if (core) {
    core.process = freeze({
      relaunch() {
        return send('shell', 'process.restart', '{}');
      },
    });
  }
  // @part update +feed
  // The update service, in a build that names an update feed. The check answers the newer
  // release as a frozen record, or null; its downloadAndInstall(onEvent) starts the install and
  // then asks the shell for news until the install has ended, handing every report to onEvent
  // in order ({event:'Started',data:{contentLength}}, {event:'Progress',data:{chunkLength}},
  // {event:'Finished'}) before it settles. Progress reaches the page only as answers to its own
  // calls, so no other origin can listen in.
  if (core) {
    const record = (offer) => {
      if (offer === null || typeof offer !== 'object') return null;
      const version = String(offer.version);
      return freeze({
        version,
        currentVersion: String(offer.currentVersion),
        notes: typeof offer.notes === 'string' ? offer.notes : '',
        date: typeof offer.date === 'string' ? offer.date : null,
        downloadAndInstall(onEvent) {
          const report = typeof onEvent === 'function' ? onEvent : () => {};
          return send('shell', 'updater.download_and_install', stringify({version})).then(async (job) => {
            for (;;) {
              const news = await send('shell', 'updater.events', stringify({job}));
              for (const event of news.events) {
                try {
                  report(event);
                } catch (e) {
                  // a failing listener does not stop the install
                }
              }
              if (news.done) {
                if (news.error !== null) throw news.error;
                return null;
              }
            }
          });
        },
      });
    };
    core.update = freeze({
      check() {
        return send('shell', 'updater.check', '{}').then(record);
      },
    });
  }
  // @part update -feed
  // A build without an update feed offers no update check.
  if (core) core.update = freeze({});
  // @end
  if (core) {
    Object.defineProperty(window, 'nookHost', {value: Object.freeze(core),
        writable: false, configurable: false, enumerable: false});
  }
})();
