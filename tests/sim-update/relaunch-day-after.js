// Another day on: the automatic check runs, announcing the dismissed 58 (silent)
// and, in the page's forced check, 58 again (shown).
assertEqual(device.defaults('kestrane_update_dismissed_build'), { type: 'integer', value: 58 }, 'kept across launches');
device.respond('/downloads/platform-version.json', { body: { ios: { build: 58 } } });
device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
device.run(10);
assertEqual(device.effects('http.response').length, 1, 'the automatic check was answered');
assertEqual(device.alert(), null, 'silent about the dismissed build');
device.page('IOSNative.checkForUpdate()');
device.run(1);
assertEqual(device.alert().title, 'فيه نسخة أحدث', 'the forced check shows it');
print('ok');
