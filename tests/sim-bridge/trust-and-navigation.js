// The web application is the origin of the first document the shell loaded.
// The shell keeps the main frame on it: a same-site widget moving the top is
// refused, the user's link elsewhere opens outside, the app's own documents
// load. A page of another origin in the main frame anyway gets nothing done,
// nor does a frame of the app's origin inside it. Answers queued for a document
// are never evaluated in the next one, whose own requests are answered.
const app = 'https://app.kestrane.example', widget = 'https://widget.kestrane.example';

device.permission = { status: 2 };
device.launch();
device.showWebView();
device.load(app, 'window.marker = "app";');
device.run(5);

// Navigations of the main frame, each from the app's document.
for (const c of [
  { what: 'a same-site widget moves the top', origin: widget, user: false, loaded: false, opened: [] },
  { what: 'a redirect to another site', origin: 'https://other.example', user: false, loaded: false, opened: [] },
  { what: 'the user follows a link to another site', origin: 'https://other.example', user: true, loaded: false,
    opened: ['https://other.example/'] },
  { what: 'the app moves itself to another of its documents', origin: app, user: false, loaded: true, opened: [] },
]) {
  device.clearEffects();
  device.navigate(c.origin, 'window.marker = "moved";', { user: c.user });
  device.run(1);
  const nav = device.effects('navigation');
  assert(nav.length === 1 && nav[0].loaded === c.loaded && nav[0].user === c.user, c.what + ': ' + JSON.stringify(nav));
  const opened = device.effects('open').map((e) => e.url);
  assert(JSON.stringify(opened) === JSON.stringify(c.opened), c.what + ': opened ' + JSON.stringify(opened));
  assert(device.page('window.marker') === (c.loaded ? 'moved' : 'app'), c.what + ': document ' + device.page('window.marker'));
  assert(device.page('location.origin') === (c.loaded ? c.origin : app), c.what + ': origin');
  if (c.loaded) device.load(app, 'window.marker = "app";');
  device.run(1);
}

// A foreign page in the main frame anyway (loaded past the shell), alone or with
// a frame of the app's origin inside it.
for (const withAppFrame of [false, true]) {
  device.setKeychain(service, account, key);
  device.load(widget, withAppFrame ? '' : calls);
  const frame = withAppFrame ? device.addFrame(app, calls) : 0;
  device.clearEffects();
  device.run(3.9);
  assert(device.effects('message').length === callMessages, 'messages delivered: ' + device.effects('message').length);
  for (const kind of native)
    assert(device.effects(kind).length === 0, withAppFrame + ' reached ' + kind + ': ' + JSON.stringify(device.effects(kind)));
  assert(device.keychain(service, account).data === key, 'key wiped');
  device.run(0.2);
  assert(device.page('window.out', frame) === '', 'the request settles with "" on its own');
}

// Bursts of secure requests while the app moves itself to another of its
// documents: the new document's first script catches every answer line.
const next = () => {
  window.caught = 0;
  window.answered = 0;
  const own = new Set();
  Object.defineProperty(window, '__kestraneSecureResult', { configurable: false, get() { return (id, v) => {
    if (own.has(id)) { own.delete(id); window.answered++; } else window.caught++;
  }; }, set() {} });
  window.ask = (n) => { for (let i = 0; i < n; i++) { const id = 'sxnext' + i; own.add(id);
    window.webkit.messageHandlers.kestraneNative.postMessage({ action: 'secureEncrypt', id, data: 'bmV3' }); } };
};
for (const burst of [1, 500]) {
  device.load(app, '');
  device.run(1);
  device.page('IOSNative.secureEncrypt("c2VjcmV0").then((v) => { window.sealed = v; }); 0');
  device.run(0.1);
  const sealed = device.page('window.sealed');
  assert(sealed.length === 48, 'sealed ' + sealed);
  device.clearEffects();
  device.page('for (let i = 0; i < ' + burst + '; i++) IOSNative.secureDecrypt(' + JSON.stringify(sealed) + '); 0');
  device.navigate(app, next);  // after the deliveries, before their answers
  device.run(1);
  assert(device.effects('message').length === burst, burst + ': requests delivered ' + device.effects('message').length);
  assert(device.effects('webView.dropped').length === burst, burst + ': dropped ' + device.effects('webView.dropped').length);
  assert(device.page('window.caught') === 0, burst + ': old answers evaluated in the new document');
  device.page('ask(20)');
  device.run(1);
  assert(device.page('window.answered') === 20 && device.page('window.caught') === 0,
    burst + ': the new document\'s own requests');
}
print('ok');
