// Every misused call throws an error that names the call and what was wrong;
// the device stays usable afterwards.
const cases = [
  [() => device.run(-1), 'device.run: seconds must be a finite number >= 0'],
  [() => device.run('2'), 'device.run: seconds must be a finite number >= 0'],
  [() => device.load('https://app.example', ''), 'device.load: no web view (call device.showWebView first'],
  [() => device.page('1'), 'device.page: no web view'],
  [() => device.tapAlert('OK'), 'device.tapAlert: no alert is shown'],
  [() => device.showWebView({ after: -1 }), 'device.showWebView: after must be a finite number >= 0'],
  [() => device.showWebView({ later: 1 }), 'device.showWebView: options has no member "later"'],
  [() => device.permission = { status: 'granted' }, 'device.setPermission: permission.status must be an integer'],
  [() => { device.permission.grant = 1; }, 'device.setPermission: permission.grant must be a Boolean'],
  [() => device.routeChange({ outputs: [{ name: 'no type' }] }), 'device.routeChange: outputs entries must be objects'],
  [() => device.routeChange({ outputs: 'Speaker' }), 'device.routeChange: outputs must be an array'],
  [() => device.setKeychain('s', 'a', 'not base64!'), 'device.setKeychain: not valid base64'],
  [() => device.setDefault('k', 'integer', 1.5), 'device.setDefault: not a value of type "integer"'],
  [() => device.setDefault('k', 'colour', 'red'), 'device.setDefault: not a value of type "colour"'],
  [() => device.respond('/x', { status: '200' }), 'device.respond: status must be an integer'],
  [() => device.openURL('https://x.example'), 'device.openURL: the device has no application delegate'],
  [() => device.restore([]), 'device.restore: the forwarder holds no restoration handler'],
  [() => device.selectWebView('nope'), 'device.selectWebView: no arranged web view named "nope"'],
  [() => device.arrange({ scenes: [{ windows: ['w9'] }] }), 'device.arrange: no window with id "w9"'],
  [() => device.failNext(1, 'x'), 'device.failNext: operation must be a string'],
  // A misspelt operation would otherwise arm a failure that never happens.
  [() => device.failNext('keychain.copymatching', '-25308'),
    'device.failNext: no operation "keychain.copymatching" can fail (known: audio.setCategory, '],
  [() => device.failNext('audio.setRoute', 'x'), 'device.failNext: no operation "audio.setRoute" can fail'],
  [() => device.failNext('', 'x'), 'device.failNext: no operation "" can fail'],
];
for (const [call, expected] of cases) {
  let message = null;
  try { call(); } catch (e) { message = e.message; }
  assert(message !== null && message.startsWith(expected), 'expected "' + expected + '", got ' + JSON.stringify(message));
}

device.showWebView();
[
  [() => device.showWebView(), 'device.showWebView: the shell\'s web view is shown already'],
  [() => device.addFrame('https://a.example', ''), 'device.addFrame: no document is loaded'],
].forEach(([call, expected]) => {
  let message = null;
  try { call(); } catch (e) { message = e.message; }
  assert(message && message.startsWith(expected), 'expected "' + expected + '", got ' + message);
});
device.load('https://app.example', 'window.x = 41;');
const pageErrors = [
  ['x++ +', 'device.page: the page threw'],
  ['new Promise(() => {})', 'device.page: the promise has not settled'],
  ['Promise.reject(new TypeError("nope"))', 'device.page: the promise rejected: TypeError: nope'],
];
for (const [js, expected] of pageErrors) {
  let message = null;
  try { device.page(js); } catch (e) { message = e.message; }
  assert(message && message.startsWith(expected), 'expected "' + expected + '", got ' + message);
}
let tapped = null;
try { device.page('1', 2); } catch (e) { tapped = e.message; }
assertEqual(tapped, 'device.page: no frame 2 (the document has 1)');
assertEqual(device.page('x + 1'), 42, 'the device still works after the misuse');
// A page's microtasks run before page() answers, even while the driver script runs.
assertEqual(device.page('Promise.resolve(41).then((v) => v + 1)'), 42, 'a settled promise answers its value');
