// Loads in phases, pages from the back-forward cache and a web content process
// that ends. Whatever happens to the document that asked, no answer meant for
// it is evaluated in another document: not in the next one, whose response
// came while the requests were handled, nor in a page shown again from the
// cache, nor in the page the shell loads after the process ended. A navigation
// that fails keeps the document, which then gets every answer, in order.
const app = 'https://app.kestrane.example';

// Each document counts the answer lines that reach it and keeps its own results.
const page = () => {
  window.seen = 0;
  window.results = [];
  const original = window.__kestraneSecureResult;
  window.__kestraneSecureResult = (id, value) => { window.seen++; return original(id, value); };
  window.ask = (n) => {
    for (let i = 0; i < n; i++) IOSNative.secureEncrypt('aGk=').then((v) => { window.results.push(v); });
  };
};

device.permission = { status: 2 };
device.launch();
device.showWebView();
device.load(app, page);
device.run(5);

// The start page moves on to another page, which asks and steps back at once.
function askThenGoBack() {
  device.navigate(app, page);
  device.run(1);
  device.page('ask(' + asked + ')');
  device.goBack();
}

const sealedLength = 40;  // 12 + 2 + 16 bytes in base64, for 'hi'
const asked = 8;
const cases = [
  {
    what: 'requests delivered after the next document\'s response',
    timing: { response: 0.1, commit: 0.2 },
    act() {
      device.navigate(app, page);
      device.run(0.15);
      assert(device.effects('phase.response').length === 1 && device.effects('load').length === 0,
        'between response and commit: ' + JSON.stringify(device.effects('phase.')));
      device.page('ask(' + asked + ')');
    },
    delivered: asked, dropped: asked, startShown: false, answered: false,
  },
  {
    what: 'requests delivered while a navigation is provisional, which then fails',
    timing: { response: 0.2 },
    act() {
      device.navigate(app, page, { fails: true });
      device.run(0.1);
      device.page('ask(' + asked + ')');
    },
    delivered: asked, dropped: 0, startShown: true, answered: true,
  },
  {
    what: 'a page asks, then the user goes back to the page before, kept in the cache',
    settings: { hop: 0.05 },
    act: askThenGoBack,
    delivered: asked, dropped: asked, startShown: true, answered: false, restored: true,
  },
  {
    what: 'a page asks, then the user goes back to the page before, not kept in the cache',
    settings: { hop: 0.05, backForwardCache: false },
    act: askThenGoBack,
    delivered: asked, dropped: asked, startShown: false, answered: false, restored: false,
  },
  {
    what: 'the web content process ends while the answers are on their way',
    settings: { hop: 0.05 },
    act() {
      device.page('ask(' + asked + ')');
      device.run(0.07);  // delivered and answered; the answers still crossing
      assert(device.effects('message').length === asked, 'delivered before the end');
      device.terminateWebProcess();
    },
    delivered: asked, dropped: asked, startShown: false, answered: false,
  },
];

const failed = [];
for (const c of cases) {
  try { runCase(c); } catch (e) { failed.push(e.message); }
}
if (failed.length) throw new Error(failed.length + ' of ' + cases.length + ' cases failed:\n' + failed.join('\n'));
print('ok');

function runCase(c) {
  device.webProcess({ hop: 0, response: 0, commit: 0, backForwardCache: true });
  device.load(app, page);
  device.run(1);
  device.page('window.start = true; 0');
  device.webProcess(Object.assign({ response: (c.timing || {}).response || 0, commit: (c.timing || {}).commit || 0 },
    c.settings || {}));
  device.clearEffects();
  c.act();
  device.run(1);
  const label = c.what + ': ';
  assert(device.page('window.start === true') === c.startShown, label + 'the document shown');
  if (c.answered) {
    const results = device.page('window.results');
    assert(device.page('window.seen') === asked && results.length === asked &&
      results.every((r) => r.length === sealedLength), label + 'answers in the document that asked: ' + JSON.stringify(results));
  } else {
    assert(device.page('window.seen') === 0, label + device.page('window.seen') + ' answers reached a document that never asked');
  }
  assert(device.effects('message').length === c.delivered, label + 'delivered ' + device.effects('message').length);
  assert(device.effects('webView.dropped').length === c.dropped,
    label + 'dropped ' + device.effects('webView.dropped').length);
  if (c.restored !== undefined) {
    const loads = device.effects('load');
    assert(!!loads[loads.length - 1].restored === c.restored, label + 'shown again: ' + JSON.stringify(loads));
  }
  // The document shown now is served.
  device.page('window.seen = 0; window.results = []; ask(4)');
  device.run(1);
  const own = device.page('window.results');
  assert(own.length === 4 && own.every((r) => r.length === sealedLength) && device.page('window.seen') === 4,
    label + 'the document shown now is answered: ' + JSON.stringify(own));
}
