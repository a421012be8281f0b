// First launch, on the SQLite store: the automatic check finds no server. The
// date is stored all the same, before the request.
device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
device.run(10);
assertEqual(device.effects('http.request').length, 1, 'the automatic check');
assertEqual(device.effects('http.failure').length, 1, 'which failed');
const stored = device.defaults('kestrane_update_last_check');
assertEqual(stored, { type: 'date', value: device.effects('http.request')[0].t }, 'date stored');
assertEqual(device.alert(), null, 'nothing shown');
print('ok');
