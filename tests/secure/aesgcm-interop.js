// An AES-256-GCM independent of the native one (Node's crypto), for the sealed
// form nonce(12) || ciphertext || tag(16) in standard base64.
//   node aesgcm-interop.js open KEYHEX SEALED   -> base64 of the opened bytes
//   node aesgcm-interop.js seal KEYHEX DATA     -> sealed form of the bytes of DATA (base64)
//   node aesgcm-interop.js pieces FILE          -> FILE holds {key (base64), sizes, sealed}: each sealed form
//       must open to the test bytes of its size (byte i is (i * 31 + 7) & 255); prints {sizes, sealed} with
//       this side's own sealed forms of the same bytes under the same key
'use strict';
const crypto = require('crypto');
const [mode, keyHex, input] = process.argv.slice(2);
const key = Buffer.from(keyHex, 'hex');
if (mode === 'open') {
  const b = Buffer.from(input, 'base64');
  const d = crypto.createDecipheriv('aes-256-gcm', key, b.subarray(0, 12));
  d.setAuthTag(b.subarray(b.length - 16));
  const out = Buffer.concat([d.update(b.subarray(12, b.length - 16)), d.final()]);
  process.stdout.write(out.toString('base64'));
} else if (mode === 'seal') {
  const nonce = crypto.randomBytes(12);
  const c = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const ct = Buffer.concat([c.update(Buffer.from(input, 'base64')), c.final()]);
  process.stdout.write(Buffer.concat([nonce, ct, c.getAuthTag()]).toString('base64'));
} else if (mode === 'pieces') {
  const input = JSON.parse(require('fs').readFileSync(keyHex, 'utf8'));
  const pieceKey = Buffer.from(input.key, 'base64');
  const testBytes = (n) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 31 + 7) & 255));
  const sealed = input.sizes.map((n, i) => {
    const b = Buffer.from(input.sealed[i], 'base64');
    if (b.length !== n + 28) throw new Error(n + ' bytes: the sealed form has ' + b.length + ' bytes');
    const d = crypto.createDecipheriv('aes-256-gcm', pieceKey, b.subarray(0, 12));
    d.setAuthTag(b.subarray(b.length - 16));
    const out = Buffer.concat([d.update(b.subarray(12, b.length - 16)), d.final()]);
    if (!out.equals(testBytes(n))) throw new Error(n + ' bytes: opened to other bytes');
    const nonce = crypto.randomBytes(12);
    const c = crypto.createCipheriv('aes-256-gcm', pieceKey, nonce);
    const ct = Buffer.concat([c.update(testBytes(n)), c.final()]);
    return Buffer.concat([nonce, ct, c.getAuthTag()]).toString('base64');
  });
  process.stdout.write(JSON.stringify({ sizes: input.sizes, sealed }));
} else {
  process.exit(2);
}
