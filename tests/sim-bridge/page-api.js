// The page-side API in the page's own engine, through the launched system: the
// message shapes and coercions, the secure ids, answers and the 4000 ms limit,
// the guard against a second installation, and the fallback Notification.
// Members compared whatever their order.
const canon = (v) => Array.isArray(v) ? v.map(canon) : v && typeof v === 'object'
  ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v;
const same = (a, b) => JSON.stringify(canon(a)) === JSON.stringify(canon(b));
const origin = 'https://app.kestrane.example';

device.launch();
device.showWebView();
device.load(origin, '');
device.run(1);
// The page script as attach evaluated it.
const scriptText = device.effects('eval')[0].line;
assert(scriptText.startsWith('// Kestrane page-side API'), 'page script first');

// What one page call posts (the bodies delivered, in order).
const posts = (js, frame) => {
  device.clearEffects();
  device.page(js + ';0', frame);
  device.run(0);
  return device.effects('message').map((e) => e.body);
};

const shapes = [
  ["IOSNative.notify(0, null, 'g')", [{ action: 'notify', title: '', body: '', tag: 'g' }]],
  ['IOSNative.notify(1, true)', [{ action: 'notify', title: '1', body: 'true', tag: '' }]],
  ['new Notification(0)', [{ action: 'notify', title: '0', body: '', tag: '' }]],
  ["new Notification('t', { body: false, tag: 0 })", [{ action: 'notify', title: 't', body: 'false', tag: '0' }]],
  ["IOSNative.scheduleReminder('r', 't', 'b', '2025-02-01T08:00:00Z')",
    [{ action: 'schedule', id: 'r', title: 't', body: 'b', at: '2025-02-01T08:00:00Z' }]],
  ['IOSNative.cancelReminder(NaN)', [{ action: 'cancel', id: '' }]],
  ['IOSNative.setAudioRoute()', [{ action: 'audioRoute', route: 'auto' }]],
  ["IOSNative.setAudioRoute('')", [{ action: 'audioRoute', route: 'auto' }]],
  ['IOSNative.setAudioRoute(null)', [{ action: 'audioRoute', route: 'auto' }]],
  ["IOSNative.setAudioRoute('earpiece')", [{ action: 'audioRoute', route: 'earpiece' }]],
  ['IOSNative.checkForUpdate()', [{ action: 'update' }]],
  ["IOSNative.openUrl(false)", [{ action: 'open', url: '' }]],
];
for (const [js, expected] of shapes) {
  const got = posts(js);
  assert(same(got, expected), js + ' posted ' + JSON.stringify(got));
}

// Secure requests: ids, an answer in the main frame, the round trip.
const enc = posts("IOSNative.secureEncrypt('aGk=').then((v) => { window.sealed = v; })");
const dec = posts('IOSNative.secureDecrypt()');
assert(/^sx[0-9a-z]+$/.test(enc[0].id) && enc[0].data === 'aGk=', 'encrypt message ' + JSON.stringify(enc));
assert(/^sd[0-9a-z]+$/.test(dec[0].id) && dec[0].data === '', 'decrypt message ' + JSON.stringify(dec));
const sealed = device.page('window.sealed');
assert(typeof sealed === 'string' && sealed.length === 40, 'sealed form ' + sealed);
posts('IOSNative.secureDecrypt(window.sealed).then((v) => { window.opened = v; })');
assert(device.page('window.opened') === 'aGk=', 'opened again');
assert(device.page('Object.keys(window.__kestraneSecurePending).length') === 0, 'nothing left pending');

// A same-origin sub-frame's request is answered in the main frame, where no
// request has its id: its promise settles with "" after 4000 ms.
const frame = device.addFrame(origin, 'window.out = "pending"; IOSNative.secureEncrypt("aGk=").then((v) => { window.out = v; });');
device.run(3.99);
assert(device.page('window.out', frame) === 'pending', 'settled early');
assert(device.effects('eval').some((e) => e.line.startsWith('window.__kestraneSecureResult')), 'answered into the main frame');
device.run(0.01);
assert(device.page('window.out', frame) === '', 'settled with "" at 4000 ms');

// A second run of the script in the same window changes nothing.
assert(device.page('window.__kestraneIOSReady') === true, 'ready flag');
device.load(origin, '');
device.run(1);
device.page('window.IOSNative = { mine: true }; window.__kestraneVersionInfo = null;');
device.page(scriptText);
assert(same(device.page('[IOSNative, window.__kestraneVersionInfo]'), [{ mine: true }, null]), 'second run changed something');

// The fallback Notification and its requestPermission.
device.load(origin, '');
device.run(0);
assert(device.page('Notification.permission') === 'default', 'initial permission');
device.permission = { status: 0, grant: true };
assert(device.page('Notification.requestPermission()') === 'default', 'resolves with the state at the call');
device.run(0.1);  // the center answers within 50 ms
assert(device.page('[Notification.permission, IOSNative.notificationPermission()]').join() === 'granted,granted',
  'answer arrives later');
assert(device.page("const n = new Notification('T', { body: 'B' }); [n.title, n.body, n.tag].join('|')") === 'T|B|',
  'fallback object');
assert(device.effects('page.error').length === 0, 'page errors: ' + JSON.stringify(device.effects('page.error')));
assertEqual(device.effects('webView.evalError'), [], 'no answer line threw');
print('ok');
