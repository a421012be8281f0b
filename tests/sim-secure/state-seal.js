// First launch on a --state folder: seals a text and prints the sealed form and
// the stored key (for the comparison of racing launches only).
const service = 'com.kestrane.platform.offline', account = 'eqpjkjr-bdx-t3';
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
// A store busy with another launch's first key answers "" for now; the page
// asks again, as a page would.
let sealed = '';
for (let attempt = 0; attempt < 100 && sealed === ''; ++attempt) {
  device.page("IOSNative.secureEncrypt('c2VhbGVkIG9uIGRpc2s=').then((v) => { window.sealed = v; }), 0");
  device.run(0.01);
  sealed = device.page('window.sealed');
}
if (typeof sealed !== 'string' || sealed.length !== 4 * Math.ceil((13 + 28) / 3)) throw new Error('sealed ' + sealed);
const item = device.keychain(service, account);
if (!item) throw new Error('no key in the store');
print('sealed=' + sealed);
print('key=' + item.data);
