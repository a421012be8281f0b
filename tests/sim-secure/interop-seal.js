// The page's secure box against an independent AES-GCM (Node's), across the
// pieces the native side works in: payloads at each piece size (48 KiB of text)
// and its multiples, and one and two bytes either side, sealed through the whole
// road (page, bridge, box, answer line). Prints the key and the sealed forms for
// interop-pieces.sh to hand to Node. (common.js comes first.)
const piece = 48 * 1024;
const sizes = [0, 1, 2];
for (const k of [1, 2, 3]) for (const d of [-2, -1, 0, 1, 2]) sizes.push(k * piece + d);
const key = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';  // bytes 0..31

launchWithPage('', key);
const sealed = sizes.map((n) => {
  const form = call('IOSNative.secureEncrypt(bytes(' + n + '))');
  assert(form.length === 4 * Math.ceil((n + 28) / 3), n + ' bytes sealed to ' + form.length + ' characters');
  return form;
});
print('sealed=' + JSON.stringify({ key, sizes, sealed }));
