// A day after the failed check: the automatic check runs and offers 58; the
// user picks "لاحقاً", which the store keeps for later launches.
device.respond('/downloads/platform-version.json', { body: { ios: { build: 58 } } });
device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
device.run(10);
assertEqual(device.effects('http.request').length, 1, 'the automatic check');
assertEqual(device.defaults('kestrane_update_last_check').value, device.effects('http.request')[0].t, 'new date');
assertEqual(device.alert().title, 'فيه نسخة أحدث', 'the prompt');
device.tapAlert('لاحقاً');
device.run(0);
assertEqual(device.defaults('kestrane_update_dismissed_build'), { type: 'integer', value: 58 }, 'stored');
print('ok');
