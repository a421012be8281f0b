// The page's secure calls through the launched system: round trips, fresh
// nonces, the sealed-form length, strict base64 in both directions, altered and
// cut forms, answer order, and a sub-frame's request. (common.js comes first.)

launchWithPage(`
  window.flip = (form, i) => { const b = atob(form).split(''); b[i] = String.fromCharCode(b[i].charCodeAt(0) ^ 1); return btoa(b.join('')); };
  window.cut = (form, n) => btoa(atob(form).slice(0, n));
  window.byteLength = (form) => atob(form).length;
`);

const encrypt = (arg) => call('IOSNative.secureEncrypt(' + arg + ')');
const decrypt = (arg) => call('IOSNative.secureDecrypt(' + arg + ')');
const sealedLength = (n) => 4 * Math.ceil((n + 28) / 3);

for (const n of [0, 1, 2, 3, 100, 4096, 100000]) {
  const data = device.page('bytes(' + n + ')');
  const sealed = encrypt(JSON.stringify(data));
  assert(sealed.length === sealedLength(n), n + ' bytes sealed to ' + sealed.length + ' characters');
  assert(decrypt(JSON.stringify(sealed)) === data, n + ' bytes did not open to themselves');
}
assert(encrypt('').length === 40, 'missing argument seals zero bytes');
assert(encrypt("''").length === 40, 'empty text seals zero bytes');
assert(decrypt(JSON.stringify(encrypt("''"))) === '', 'zero bytes open to ""');
assert(decrypt('') === '' && decrypt("''") === '', 'missing or empty sealed form');

const a = encrypt("'aGVsbG8='"), b = encrypt("'aGVsbG8='");
assert(a !== b, 'the same bytes sealed twice gave the same form');
assert(decrypt(JSON.stringify(a)) === 'aGVsbG8=' && decrypt(JSON.stringify(b)) === 'aGVsbG8=', 'both open');

// Any altered byte (nonce, ciphertext, tag) and any cut form opens to "".
const form = JSON.stringify(a);
const size = device.page('byteLength(' + form + ')');
for (let i = 0; i < size; i++) assert(decrypt('flip(' + form + ', ' + i + ')') === '', 'altered byte ' + i + ' opened');
for (const n of [0, 12, 27, 28, size - 1]) assert(decrypt('cut(' + form + ', ' + n + ')') === '', 'cut to ' + n + ' opened');

// Strict base64 only: a space, a line break, missing padding, the URL-safe
// alphabet.
let padded = encrypt("''");
while (!/[+/]/.test(padded)) padded = encrypt("''");
const urlSafe = padded.replace(/\+/g, '-').replace(/\//g, '_');
const badForms = [padded.slice(0, 8) + ' ' + padded.slice(8), padded.slice(0, 8) + '\n' + padded.slice(8),
  padded.replace(/=+$/, ''), urlSafe, padded + '\n'];
for (const text of badForms) assert(decrypt(JSON.stringify(text)) === '', 'decrypt took ' + JSON.stringify(text));
assert(decrypt(JSON.stringify(padded)) === '', 'the padded original opens (to zero bytes)');
for (const text of ['aGVs bG8=', 'aGVs\nbG8=', 'aGVsbG8', '-_-_', 'aGVsbG8=\r\n', '====']) {
  assert(encrypt(JSON.stringify(text)) === '', 'encrypt took ' + JSON.stringify(text));
}

// Bits under the padding are dropped in both directions: such a text is made of
// the alphabet and padding at a whole number of quads, which is all validity
// asks. [plaintext given, what the sealed form opens to]
for (const [given, opened] of [['QR==', 'QQ=='], ['QUJ=', 'QUI='], ['aGVsbG9=', 'aGVsbG8='], ['/w==', '/w==']]) {
  const sealed = encrypt(JSON.stringify(given));
  const bytes = opened.length / 4 * 3 - /=*$/.exec(opened)[0].length;
  assert(sealed.length === sealedLength(bytes), given + ' was not sealed: ' + JSON.stringify(sealed));
  assert(decrypt(JSON.stringify(sealed)) === opened, given + ' opened to ' + decrypt(JSON.stringify(sealed)));
}
// A sealed form of 28 + n bytes ends in "==" (n = 0) or "=" (n = 1); setting the
// bits under its padding leaves it opening to the same text.
const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
for (const [plain, underPadding] of [["''", 0x0f], ["'QQ=='", 0x03]]) {
  const sealed = encrypt(plain);
  const at = sealed.replace(/=+$/, '').length - 1;
  const noisy = sealed.slice(0, at) + alphabet[alphabet.indexOf(sealed[at]) | underPadding] + sealed.slice(at + 1);
  assert(noisy !== sealed, 'the form changed');
  assert(decrypt(JSON.stringify(noisy)) === decrypt(JSON.stringify(sealed)), 'bits under the padding of ' + noisy);
}

// Requests are answered one each, in the order they were posted.
device.clearEffects();
device.page("IOSNative.secureEncrypt('AAAA'); IOSNative.secureDecrypt('bad'); IOSNative.secureEncrypt('AQID'); 0");
device.run(0.01);
const answered = device.effects('eval').map((e) => /__kestraneSecureResult\('([^']*)'/.exec(e.line)[1]);
const posted = device.effects('message').map((e) => e.body.id);
assert(answered.length === 3 && JSON.stringify(answered) === JSON.stringify(posted),
  'answers ' + JSON.stringify(answered) + ' for requests ' + JSON.stringify(posted));

// A sub-frame's request is answered in the main frame: the frame's promise
// settles with "" when its 4000 ms are up, not before.
const frame = device.addFrame(origin, 'window.out = "pending"; IOSNative.secureEncrypt("aGk=").then((v) => { window.out = v; });');
device.run(3.9);
assert(device.page('window.out', frame) === 'pending', 'frame settled early');
device.run(0.2);
assert(device.page('window.out', frame) === '', 'frame settled with ' + JSON.stringify(device.page('window.out', frame)));
