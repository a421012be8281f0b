// The page side of the page-road benchmark. For each size: the secure road (one
// IOSNative.secureEncrypt and the secureDecrypt of its answer), the echo floor
// (two posts of the same sizes, each answered by a line of the answer's size,
// nothing done in between) and the page's own WebCrypto AES-GCM with base64 both
// ways. The three are interleaved round by round so that drift hits them alike;
// each figure is the median over batches, a batch being enough rounds to rise
// well above the timer's granularity. The floor's two directions are also timed
// apart (echoUp: the post alone, echoDown: the answer line alone), to show where
// the floor's time goes. Results go out as console lines.
'use strict';

const params = new URLSearchParams(location.search);
const sizes = (params.get('sizes') || '1024,65536,1048576,8388608').split(',').map(Number);
const log = (text) => { document.getElementById('log').textContent += '\n' + text; };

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

// The echo: the page script's request shape (an id, a resolver kept under it),
// without its timer.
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

async function secureRound(b64) {
  const sealed = await IOSNative.secureEncrypt(b64);
  const opened = await IOSNative.secureDecrypt(sealed);
  if (opened !== b64) throw new Error('secure round trip failed at ' + b64.length + ' characters');
}
async function echoRound(b64, size) {
  const answer = await echo(b64, sealedLength(size));
  const back = await echo(answer, b64.length);
  if (back.length !== b64.length) throw new Error('echo failed');
}
// The floor's two directions apart: a post of the size with a one-character
// answer, and a one-character post with an answer of the size.
async function echoUpRound(b64) { await echo(b64, 1); }
async function echoDownRound(b64) { if ((await echo('x', b64.length)).length !== b64.length) throw new Error('echo failed'); }
async function webCryptoRound(key, b64) {
  const plain = fromBase64(b64);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealedBytes = new Uint8Array(12 + plain.length + 16);
  sealedBytes.set(iv);
  sealedBytes.set(new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, plain)), 12);
  const sealed = toBase64(sealedBytes);
  const form = fromBase64(sealed);
  const opened = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: form.subarray(0, 12) }, key, form.subarray(12));
  if (toBase64(new Uint8Array(opened)) !== b64) throw new Error('WebCrypto round trip failed');
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
async function timed(batch, round) {
  const start = performance.now();
  for (let i = 0; i < batch; i++) await round();
  return (performance.now() - start) / batch;
}

async function run() {
  const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  const results = [];
  for (const size of sizes) {
    const b64 = toBase64(randomBytes(size));
    const batch = size <= 4096 ? 25 : size <= 65536 ? 5 : 1;
    const batches = size >= 8 * 1048576 ? 7 : 15;
    const kinds = {
      secure: () => secureRound(b64),
      echo: () => echoRound(b64, size),
      webcrypto: () => webCryptoRound(key, b64),
      echoUp: () => echoUpRound(b64),
      echoDown: () => echoDownRound(b64),
    };
    const times = Object.fromEntries(Object.keys(kinds).map((k) => [k, []]));
    for (const round of Object.values(kinds)) { await round(); await round(); }  // warm-up
    for (let b = 0; b < batches; b++)
      for (const [name, round] of Object.entries(kinds)) times[name].push(await timed(batch, round));
    const result = { size, batch, batches };
    for (const k of Object.keys(kinds)) result[k] = median(times[k]);
    results.push(result);
    console.log('ROAD ' + JSON.stringify(result));
    log(JSON.stringify(result));
  }
  console.log('ROAD-RESULT ' + JSON.stringify({
    engine: navigator.userAgent,
    base64: nativeBase64 ? 'Uint8Array.prototype.toBase64 / Uint8Array.fromBase64' : 'btoa / atob',
    rounds: 'median of ' + results.map((r) => r.batches + '×' + r.batch).join(', '),
    results,
  }));
}

(function waitForBridge() {
  const ready = window.IOSNative && window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.kestraneBenchEcho && window.__kestraneBuild;
  if (!ready) { setTimeout(waitForBridge, 50); return; }
  log('page road: running');
  run().catch((e) => console.log('ROAD-FAILED ' + (e && e.message || e)));
})();
