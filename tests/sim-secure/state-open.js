// Second launch on the same --state folder (`sealed` is prepended by the
// runner): the key made by the first launch opens its form.
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
device.page('IOSNative.secureDecrypt(' + JSON.stringify(sealed) + ').then((v) => { window.opened = v; }), 0');
device.run(0.01);
const opened = device.page('window.opened');
if (opened !== 'c2VhbGVkIG9uIGRpc2s=') throw new Error('opened to ' + JSON.stringify(opened));
