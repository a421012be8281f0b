// The second half of interop-pieces.sh: what Node sealed, at the same sizes and
// under the same key, opens through the whole road to the same bytes. The forms
// are read from node-sealed.json beside this driver. (common.js comes first.)
const key = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';
const fromNode = JSON.parse(read('node-sealed.json'));
assert(fromNode.sizes.length === 18, 'sizes: ' + fromNode.sizes.length);

launchWithPage('', key);
fromNode.sizes.forEach((n, i) => {
  const opened = call('IOSNative.secureDecrypt(' + JSON.stringify(fromNode.sealed[i]) + ')');
  assert(opened === device.page('bytes(' + n + ')'), n + ' bytes sealed by Node did not open to themselves');
});
print('opened ' + fromNode.sizes.length + ' forms sealed by Node');
