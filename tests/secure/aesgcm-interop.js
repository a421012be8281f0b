// An AES-256-GCM independent of the native one (Node's crypto), for the sealed
// form nonce(12) || ciphertext || tag(16) in standard base64.
//   node aesgcm-interop.js open KEYHEX SEALED   -> base64 of the opened bytes
//   node aesgcm-interop.js seal KEYHEX DATA     -> sealed form of the bytes of DATA (base64)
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
} else {
  process.exit(2);
}
