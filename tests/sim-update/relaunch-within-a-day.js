// Launched again within 24 hours of the failed check: no automatic check, and
// the stored date is left as it was.
const before = device.defaults('kestrane_update_last_check');
assertEqual(before.type, 'date', 'the first launch stored a date');
device.respond('/', { body: { ios: { build: 58 } } });
device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
device.run(10);
assert(device.effects('http.request')[0] === undefined, 'no request ' + (before.value + 86400 - device.now()) + ' s early');
assertEqual(device.defaults('kestrane_update_last_check'), before, 'nothing written');
print('ok');
