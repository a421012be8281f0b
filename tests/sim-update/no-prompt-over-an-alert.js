// No prompt over an alert: when the answer announcing a newer build comes while
// an alert of the app is the top controller of the key window (over a
// presented controller), nothing is presented and the driver sees only that
// alert. Once it is dismissed, the next check presents the prompt over the
// controller below it.
const busy = { title: 'Busy', message: 'Saving your notes', style: 'alert', actions: [{ title: 'OK', style: 'default' }] };
device.respond('/downloads/platform-version.json', { body: { ios: { build: 58 } }, delay: 0.25 });
device.arrange({
  scenes: [{ windows: [{ id: 'main', key: true, root: {
    view: { webView: 'app' },
    presented: { view: {}, presented: { alert: { title: busy.title, message: busy.message, actions: ['OK'] } } },
  } }] }],
  windows: ['main'],  // the application's own list, where the prompt looks
});
device.selectWebView('app');
device.load('https://app.kestrane.example', '');
device.launch();
device.run(1);
assertEqual(device.webViews()[0].handlers, ['kestraneNative'], 'attached to the arranged web view');

// [what asks, how it asks]
const checks = [
  ['the automatic check, 3.5 s after attaching', () => device.run(3)],
  ['a check the page forces', () => { device.page('IOSNative.checkForUpdate()'); device.run(1); }],
];
for (const [what, check] of checks) {
  device.clearEffects();
  check();
  assertEqual(device.effects('http.request').length, 1, what + ': the request');
  assertEqual(device.effects('http.response').length, 1, what + ': the answer came');
  assertEqual(device.alert(), busy, what + ': only the app\'s alert is shown');
  assertEqual(device.effects('alert.present').concat(device.effects('present.refused'),
                                                     device.effects('viewController.present')), [],
              what + ': nothing was presented, nor tried');
}

device.tapAlert('OK');
device.run(0);
assertEqual(device.alert(), null, 'the app\'s alert is gone');
device.clearEffects();
device.page('IOSNative.checkForUpdate()');
device.run(1);
assertEqual(device.alert().title, 'فيه نسخة أحدث', 'now the prompt is shown');
assertEqual(device.effects('alert.present').length, 1, 'presented once');
