// An automatic and a forced check answered together, both finding 58 over the
// local 57: one prompt; the second finds it on top and does nothing. After
// "لاحقاً", a forced check still shows the dismissed 58. With an alert of the
// page's own on top, the offer is dropped.
device.respond('/downloads/platform-version.json', { body: '{"ios":{"build":"58"}}', delay: 1 });
device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();

device.run(3.5);
device.page('IOSNative.checkForUpdate()');  // in flight with the automatic one
device.run(0.5);
assertEqual(device.effects('http.request').length, 2, 'two checks in flight');
device.run(1);
assertEqual(device.effects('http.response').length, 2, 'both answered');
assertEqual(device.effects('alert.present').length, 1, 'one prompt');
assertEqual(device.effects('present.refused').length, 0, 'no second alert even attempted');
device.tapAlert('لاحقاً');
device.run(0);
assertEqual(device.defaults('kestrane_update_dismissed_build').value, 58, 'dismissed');

device.page('IOSNative.checkForUpdate()');
device.run(2);
assertEqual(device.effects('alert.present').length, 2, 'forced: shown despite the dismissal');
device.tapAlert('لاحقاً');
device.run(0);

// Another alert on top of the key window: nothing shown, nothing stored.
device.arrange({
  windows: [{ key: true, root: { view: { subviews: [] }, presented: { alert: { title: 'Busy' } } } }],
});
device.clearEffects();
device.page('IOSNative.checkForUpdate()');
device.run(2);
assertEqual(device.effects('http.response').length, 1, 'answered');
assertEqual(device.effects('alert.present').length, 0, 'nothing over the other alert');
assertEqual(device.alert().title, 'Busy', 'the other alert stays');
assertEqual(device.effects('defaults.').map((e) => e.key), ['kestrane_update_last_check'], 'only the date written');
print('ok');
