// Pages that isolate themselves (cross-origin opener and embedder policies):
// the response moves the page to a web content process of its own, and a page
// that does not isolate itself back out. Each document is answered from its
// first script on, sees its own isolation, and gets no answer meant for the
// document before it, whose posts the new process's commit does not wait for.
const app = 'https://app.kestrane.example';

// Seals while the document's own script runs, before any later turn.
const page = () => {
  window.seen = 0;
  const original = window.__kestraneSecureResult;
  window.__kestraneSecureResult = (id, value) => { window.seen++; return original(id, value); };
  window.early = null;
  IOSNative.secureEncrypt('aGk=').then((v) => { window.early = v; });
  window.ask = (n) => { for (let i = 0; i < n; i++) IOSNative.secureEncrypt('aGk='); };
};

device.permission = { status: 2 };
device.launch();
device.showWebView();
device.run(2);  // attached
device.load(app, page);
device.run(1);
assertEqual(device.page('crossOriginIsolated'), false, 'the test page is not isolated');

const sealedLength = 40;  // 12 + 2 + 16 bytes in base64, for 'hi'
const steps = [
  { what: 'into an isolated page', isolated: true, swapped: true },
  { what: 'from one isolated page to another', isolated: true, swapped: false },
  { what: 'out to a page that does not isolate itself', isolated: false, swapped: true },
  { what: 'between pages that do not isolate themselves', isolated: false, swapped: false },
];
for (const step of steps) {
  // The leaving page asks just before the response; its posts are still crossing.
  device.webProcess({ hop: 0.05, response: 0.02, commit: 0 });
  device.clearEffects();
  device.page('ask(4)');
  device.navigate(app, page, { isolated: step.isolated });
  device.run(2);
  const label = step.what + ': ';
  assertEqual(device.effects('webView.processSwapped').length, step.swapped ? 1 : 0, label + 'process swaps');
  assertEqual(device.page('crossOriginIsolated'), step.isolated, label + 'crossOriginIsolated');
  const early = device.page('window.early');
  assert(typeof early === 'string' && early.length === sealedLength, label + 'the first script is answered: ' + early);
  assertEqual(device.page('window.seen'), 1, label + 'answers in the new document');
  // The leaving page's four reach the app only when the same process commits.
  assertEqual(device.effects('message').length, step.swapped ? 1 : 5, label + 'messages delivered');
  device.page('IOSNative.secureDecrypt(window.early).then((v) => { window.opened = v; }); 0');
  device.run(1);
  assertEqual(device.page('window.opened'), 'aGk=', label + 'the sealed value opens');
}
print('ok');
