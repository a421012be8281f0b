// Only the main frame and sub-frames of the main document's origin reach the
// native side. A frame of another site cannot wipe the key, open links, post
// notifications or anything else; its secure request settles with "" after
// 4000 ms. A same-origin sub-frame is dispatched like the main frame.
const origin = 'https://app.kestrane.example';

device.permission = { status: 2 };
device.launch();
device.showWebView();
device.load(origin, '');
device.run(5);

for (const foreign of ['https://ads.example', 'http://app.kestrane.example', 'https://app.kestrane.example:8443',
                       'https://cdn.app.kestrane.example', 'null']) {
  device.setKeychain(service, account, key);
  device.clearEffects();
  const frame = device.addFrame(foreign, calls);
  device.run(3.9);
  assert(device.effects('message').length === callMessages, foreign + ': messages delivered ' + device.effects('message').length);
  for (const kind of native)
    assert(device.effects(kind).length === 0, foreign + ' reached ' + kind + ': ' + JSON.stringify(device.effects(kind)));
  assert(device.keychain(service, account).data === key, foreign + ': key wiped');
  assert(device.page('window.out', frame) === 'pending', foreign + ': settled early');
  device.run(0.1);
  assert(device.page('window.out', frame) === '', foreign + ': request did not settle with ""');
}

device.clearEffects();
const frame = device.addFrame(origin, calls);
device.run(5);
assert(device.effects('open').length === 1, 'same origin: open');
// Wiped, then made anew by the encrypt request that follows.
assert(device.effects('keychain.delete').length >= 1 && device.keychain(service, account).data !== key,
  'same origin: key wiped');
assert(device.effects('notification.add').length === 3, 'same origin: notifications');
assert(device.effects('notification.remove').length === 1, 'same origin: cancel');
assert(device.effects('notification.requestAuthorization').length === 1, 'same origin: permission');
assert(device.effects('audio.').length > 0, 'same origin: audio');
assert(device.effects('http.request').length === 1, 'same origin: update');
assert(device.effects('eval').some((e) => e.line.startsWith("window.__kestraneSecureResult && window.__kestraneSecureResult('sx")),
  'same origin: secure answer to the main frame');
assert(device.page('window.out', frame) === '', 'same origin: the frame finds no answer of its own');
print('ok');
