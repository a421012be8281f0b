// The plain floor's page: WebKit's own road from a page to the app and back,
// with nothing of the project on it. In a web view of its own (its own web
// context, no extension, no bridge), the page posts {id, data} through WebKit's
// own script-message handler "floor", and the app answers with one evaluated
// line of the same size, window.__floorAnswer('<id>', '<data>'), having done no
// work and checked nothing. The runner drives it batch by batch, interleaved
// with the road's batches, as it drives road.js; the "encrypt" direction posts a
// base64 text of the size, the "decrypt" one a text of the sealed form's size.
// Results go to the handler "floorResult":
//   {"kind": "floor", "size", "encrypt", "decrypt"}   (ms per call)
// and, for a load batch (`inflight` calls of the "encrypt" direction kept in
// flight until `count` have been made, as road.js does):
//   {"kind": "floor", "size", "inflight", "calls", "ms"}
'use strict';

const floorPending = Object.create(null);
let floorSeq = 0;
window.__floorAnswer = (id, value) => {
  const resolve = floorPending[id];
  delete floorPending[id];
  resolve(value);
};
function floorCall(data) {
  return new Promise((resolve) => {
    const id = 'f' + (floorSeq++);
    floorPending[id] = resolve;
    window.webkit.messageHandlers.floor.postMessage({ id, data });
  });
}

// A text of `length` base64 characters (the floor does not look at it).
function text(length) {
  const bytes = new Uint8Array(Math.ceil(length * 3 / 4));
  for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(bytes.length, i + 65536)));
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s).slice(0, length);
}

let texts = null;
// One call first, untimed, as road.js does: the batch before ran in another
// web process.
async function timed(data, batch) {
  if ((await floorCall(data)).length !== data.length) throw new Error('floor answer lost');
  const start = performance.now();
  for (let i = 0; i < batch; i++) if ((await floorCall(data)).length !== data.length) throw new Error('floor answer lost');
  return (performance.now() - start) / batch;
}

window.__benchRun = async (kind, size, batch) => {
  const result = window.webkit.messageHandlers.floorResult;
  try {
    if (!texts || texts.size !== size)
      texts = { size, plain: text(4 * Math.ceil(size / 3)), sealed: text(4 * Math.ceil((size + 28) / 3)) };
    const encrypt = await timed(texts.plain, batch);
    const decrypt = await timed(texts.sealed, batch);
    result.postMessage(JSON.stringify({ kind, size, encrypt, decrypt }));
  } catch (e) {
    result.postMessage(JSON.stringify({ failed: String(e && e.message || e) }));
  }
};
window.__benchLoad = async (kind, size, inflight, count) => {
  const result = window.webkit.messageHandlers.floorResult;
  try {
    if (!texts || texts.size !== size)
      texts = { size, plain: text(4 * Math.ceil(size / 3)), sealed: text(4 * Math.ceil((size + 28) / 3)) };
    const data = texts.plain;
    let started = 0;
    const caller = async () => {
      while (started < count) {
        started++;
        if ((await floorCall(data)).length !== data.length) throw new Error('floor answer lost');
      }
    };
    const start = performance.now();
    await Promise.all(Array.from({ length: inflight }, caller));
    const ms = performance.now() - start;
    result.postMessage(JSON.stringify({ kind, size, inflight, calls: count, ms }));
  } catch (e) {
    result.postMessage(JSON.stringify({ failed: String(e && e.message || e) }));
  }
};
window.webkit.messageHandlers.floorResult.postMessage(JSON.stringify({ ready: true }));
