// Messages posted straight to the handler, as any page code can: every wrong
// shape and inexact action is ignored without a trace; "open" opens what parses,
// once; the secure-result line loses backslashes and apostrophes.
const origin = 'https://app.kestrane.example';
const prefix = "window.__kestraneSecureResult && window.__kestraneSecureResult('";

device.permission = { status: 2 };
device.launch();
device.showWebView();
device.load(origin, '');
device.run(5);

// Posts `body` (a JS expression) from the main frame; the effects it caused
// besides its own delivery.
const effectsOf = (body) => {
  device.clearEffects();
  device.page('window.webkit.messageHandlers.kestraneNative.postMessage(' + body + ')');
  device.run(5);
  const all = device.effects();
  assert(all.length > 0 && all[0].kind === 'message', 'not delivered: ' + body);
  return all.slice(1);
};

const ignored = [
  "'open'", '42', 'null', 'true', "[{ action: 'open', url: 'https://a.example' }]", '{}',
  "{ url: 'https://a.example' }", "{ action: 7, url: 'https://a.example' }",
  "{ action: ['open'], url: 'https://a.example' }", "{ action: 'Open', url: 'https://a.example' }",
  "{ action: 'open ', url: 'https://a.example' }", "{ action: ' secureWipe' }", "{ action: 'SECUREWIPE' }",
  "{ action: 'notify ', title: 't' }", "{ action: 'update\\n' }", "{ action: 'audioroute' }", "{ action: '' }",
  "{ action: 'open' }", "{ action: 'open', url: 5 }", "{ action: 'open', url: '' }",
  "{ action: 'open', url: 'https://a.example/a b' }", "{ action: 'open', url: 'https://a.example/{x}' }",
  "{ action: 'open', url: 'https://منصة.example/' }",
  "{ action: 'secureEncrypt', id: 'sx1' }", "{ action: 'secureEncrypt', id: 5, data: 'aGk=' }",
  "{ action: 'secureDecrypt', data: 'aGk=' }", "{ action: 'secureDecrypt', id: 'sd1', data: null }",
];
for (const body of ignored) {
  const caused = effectsOf(body);
  assert(caused.length === 0, body + ' caused ' + JSON.stringify(caused));
}

// "open": a URL that parses is passed on unchanged, once, with empty options.
for (const url of ['https://kestrane.example/apps/platform?a=1#b', 'tel:+966500000000', 'relative/path']) {
  const caused = effectsOf("{ action: 'open', url: '" + url + "' }");
  assert(caused.length === 1 && caused[0].kind === 'open' && caused[0].url === url &&
    JSON.stringify(caused[0].options) === '{}', url + ': ' + JSON.stringify(caused));
}

// "audioRoute" without a text route is "auto".
const strip = (list) => JSON.stringify(list.map((e) => { const c = Object.assign({}, e); delete c.t; return c; }));
const auto = strip(effectsOf("{ action: 'audioRoute', route: 'auto' }"));
assert(auto !== '[]', 'auto does something');
assert(strip(effectsOf("{ action: 'audioRoute' }")) === auto, 'missing route');
assert(strip(effectsOf("{ action: 'audioRoute', route: 3 }")) === auto, 'number route');

// The secure-result line: backslashes and apostrophes removed from the id; the
// answer comes after the message was handled, from the main queue.
let caused = effectsOf("{ action: 'secureEncrypt', id: \"s'x\\\\1'\", data: '' }");
let lines = caused.filter((e) => e.kind === 'eval').map((e) => e.line);
assert(lines.length === 1 && lines[0].startsWith(prefix + "sx1', '") && lines[0].endsWith("')") &&
  lines[0].length === prefix.length + "sx1', '".length + 40 + 2, 'encrypt answer: ' + lines);
caused = effectsOf("{ action: 'secureDecrypt', id: 'sd\\\\2', data: \"it's not base64\" }");
lines = caused.filter((e) => e.kind === 'eval').map((e) => e.line);
assert(lines.length === 1 && lines[0] === prefix + "sd2', '')", 'decrypt answer: ' + lines);
print('ok');
