// The page side of the page-road benchmark, driven batch by batch by the runner
// (main.cpp), which interleaves these batches with the plain floor's (floor.js,
// in a web view of its own). Kinds:
//   secure     IOSNative.secureEncrypt, then secureDecrypt of its answer, each timed
//   echo       the project's own transport floor: the same two posts through the
//              extension to an echo handler, each answered by a line of the answer's size
//   webcrypto  the page's own AES-GCM (WebCrypto) with base64 both ways
// A batch reports, through the console, the mean time per call of each direction:
//   BATCH {"kind", "size", "encrypt", "decrypt"}   (ms)
// A load batch keeps `inflight` encrypt calls in flight (each answer starts the
// next call) until `count` have been made, and reports the time they took:
//   LOAD {"kind", "size", "inflight", "calls", "ms"}
'use strict';

const log = (text) => { document.getElementById('log').textContent = text; };

const nativeBase64 = typeof Uint8Array.fromBase64 === 'function' && typeof Uint8Array.prototype.toBase64 === 'function';
function toBase64(bytes) {
  if (nativeBase64) return bytes.toBase64();
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
function fromBase64(text) {
  if (nativeBase64) return Uint8Array.fromBase64(text);
  const s = atob(text);
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
  return bytes;
}
function randomBytes(n) {
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(n, i + 65536)));
  return bytes;
}
const sealedLength = (n) => 4 * Math.ceil((n + 28) / 3);

// The echo: the page script's request shape (an id, a resolver kept under it).
let echoSeq = 0;
const echoPending = Object.create(null);
window.__benchEcho = (id, value) => {
  const resolve = echoPending[id];
  if (resolve) { delete echoPending[id]; resolve(value); }
};
function echo(data, answer) {
  return new Promise((resolve) => {
    const id = 'e' + (++echoSeq);
    echoPending[id] = resolve;
    window.webkit.messageHandlers.kestraneBenchEcho.postMessage({ id, data, answer });
  });
}

let key = null;
let data = null;  // the inputs of one size: {size, b64, sealed, webSealed}

// The two directions of each kind, one call each; a batch times each direction
// over `batch` calls in a row (the page's timer is too coarse for one call).
// The checks in the timed calls are the floor's (the answer's length); the
// secure round's contents are checked once per size, in prepare().
const calls = {
  secure: {
    async encrypt() { if ((await IOSNative.secureEncrypt(data.b64)).length !== data.sealed.length) throw new Error('encrypt failed'); },
    async decrypt() { if ((await IOSNative.secureDecrypt(data.sealed)).length !== data.b64.length) throw new Error('decrypt failed'); },
  },
  echo: {
    async encrypt() { if ((await echo(data.b64, data.sealed.length)).length !== data.sealed.length) throw new Error('echo failed'); },
    async decrypt() { if ((await echo(data.sealed, data.b64.length)).length !== data.b64.length) throw new Error('echo failed'); },
  },
  webcrypto: {
    async encrypt() {
      const plain = fromBase64(data.b64);
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const sealedBytes = new Uint8Array(12 + plain.length + 16);
      sealedBytes.set(iv);
      sealedBytes.set(new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, plain)), 12);
      if (toBase64(sealedBytes).length !== data.sealed.length) throw new Error('WebCrypto encrypt failed');
    },
    async decrypt() {
      const form = fromBase64(data.webSealed);
      const opened = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: form.subarray(0, 12) }, key, form.subarray(12));
      if (toBase64(new Uint8Array(opened)) !== data.b64) throw new Error('WebCrypto decrypt failed');
    },
  },
};

async function prepare(size) {
  if (data && data.size === size) return;
  if (!key) key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  const b64 = toBase64(randomBytes(size));
  const sealed = await IOSNative.secureEncrypt(b64);
  if (sealed.length !== sealedLength(size)) throw new Error('no sealed text at ' + size + ' bytes');
  if ((await IOSNative.secureDecrypt(sealed)) !== b64) throw new Error('secure round trip failed at ' + size + ' bytes');
  const plain = fromBase64(b64);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealedBytes = new Uint8Array(12 + plain.length + 16);
  sealedBytes.set(iv);
  sealedBytes.set(new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, plain)), 12);
  data = { size, b64, sealed, webSealed: toBase64(sealedBytes) };
}

// One call first, untimed: the batch before ran in another web process, and
// the first call after an idle spell pays for waking this one.
async function timed(call, batch) {
  await call();
  const start = performance.now();
  for (let i = 0; i < batch; i++) await call();
  return (performance.now() - start) / batch;
}

window.__benchRun = async (kind, size, batch) => {
  try {
    await prepare(size);
    const encrypt = await timed(calls[kind].encrypt, batch);
    const decrypt = await timed(calls[kind].decrypt, batch);
    log(kind + ' ' + size);
    console.log('BATCH ' + JSON.stringify({ kind, size, encrypt, decrypt }));
  } catch (e) {
    console.log('ROAD-FAILED ' + (e && e.message || e));
  }
};

// `inflight` callers, each making its next call when its last one settled,
// until `count` calls have been started; the time from the first call to the
// last answer.
async function underLoad(call, inflight, count) {
  let started = 0;
  const caller = async () => {
    while (started < count) {
      started++;
      await call();
    }
  };
  const start = performance.now();
  await Promise.all(Array.from({ length: inflight }, caller));
  return performance.now() - start;
}

window.__benchLoad = async (kind, size, inflight, count) => {
  try {
    await prepare(size);
    const ms = await underLoad(calls[kind].encrypt, inflight, count);
    log(kind + ' ' + size + ' x' + inflight);
    console.log('LOAD ' + JSON.stringify({ kind, size, inflight, calls: count, ms }));
  } catch (e) {
    console.log('ROAD-FAILED ' + (e && e.message || e));
  }
};

(function waitForBridge() {
  const ready = window.IOSNative && window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.kestraneBenchEcho && window.__kestraneBuild;
  if (!ready) { setTimeout(waitForBridge, 50); return; }
  log('page road: ready');
  console.log('ROAD-READY ' + JSON.stringify({
    engine: navigator.userAgent,
    base64: nativeBase64 ? 'Uint8Array.prototype.toBase64 / Uint8Array.fromBase64' : 'btoa / atob',
  }));
})();
