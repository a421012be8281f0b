// The browser surface of a simulated page, case by case against what a browser
// answers: btoa/atob (forgiving decode, Latin-1 encode), TextEncoder/TextDecoder
// (UTF-8, replacement and fatal mode, streaming), queueMicrotask, events on
// window and document, and the document's ready states in their order.
// The failing listener below is on purpose.
device.expectPageError('Error: a failing listener');
device.showWebView();
device.load('https://app.example', () => {
  window.steps = [];
  window.steps.push('script ' + document.readyState);
  document.addEventListener('readystatechange', () => steps.push('readystatechange ' + document.readyState));
  // Unqualified, as pages often write it: the listener goes on window.
  addEventListener('DOMContentLoaded', (e) => steps.push('window saw ' + e.type + ' from ' +
                                                         (e.target === document ? 'document' : 'elsewhere')));
  document.addEventListener('DOMContentLoaded', () => { throw new Error('a failing listener'); });
  document.addEventListener('DOMContentLoaded', () => steps.push('after the failing listener'));
  window.addEventListener('load', () => steps.push('load ' + document.readyState));
  queueMicrotask(() => steps.push('microtask ' + document.readyState));
});
assertEqual(device.page('steps'), [
  'script loading', 'microtask loading', 'readystatechange interactive', 'after the failing listener',
  'window saw DOMContentLoaded from document', 'readystatechange complete', 'load complete',
], 'the document steps, in order (document listeners, then window)');
const errors = device.effects('page.error').map((e) => e.message);
assert(errors.length === 1 && errors[0].endsWith('Error: a failing listener'), 'the failing listener: ' + errors);

// [expression, its value in a browser]
const cases = [
  // btoa: Latin-1 only, padding as needed.
  ["btoa('')", ''], ["btoa('f')", 'Zg=='], ["btoa('fo')", 'Zm8='], ["btoa('foo')", 'Zm9v'],
  ["btoa('\\u00ff\\u00fe\\u0000')", '//4A'], ['btoa(12)', 'MTI='],
  ["(() => { try { btoa('\\u20ac'); } catch (e) { return [e.name, e.code, e instanceof DOMException]; } })()",
    ['InvalidCharacterError', 5, true]],
  // atob: the forgiving decode (white space, optional padding, bits under the padding dropped).
  ["atob('Zm9v')", 'foo'], ["atob('Zm8=')", 'fo'], ["atob('Zm8')", 'fo'], ["atob(' Zg = = ')", 'f'],
  ["atob('QR==')", 'A'], ["atob('QUJ=')", 'AB'], ["atob('')", ''], ["atob('//4A')", '\u00ff\u00fe\u0000'],
  ...['Zm9vY', 'Zm9v=', 'Zg===', 'Z===', 'Zm-v', 'Zm_v', 'Zm9v\u00a0'].map((t) => [
    `(() => { try { return atob(${JSON.stringify(t)}); } catch (e) { return e.name; } })()`, 'InvalidCharacterError']),
  // TextEncoder: UTF-8; a lone surrogate becomes U+FFFD.
  ["Array.from(new TextEncoder().encode('a\\u00e9\\u20ac\\ud83d\\ude00'))",
    [0x61, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80]],
  ["Array.from(new TextEncoder().encode('\\ud800x'))", [0xef, 0xbf, 0xbd, 0x78]],
  ['new TextEncoder().encode() instanceof Uint8Array', true],
  ["(() => { const d = new Uint8Array(4); return [new TextEncoder().encodeInto('a\\u20acb', d), Array.from(d)]; })()",
    [{ read: 2, written: 4 }, [0x61, 0xe2, 0x82, 0xac]]],
  // TextDecoder: replacement per maximal subpart, BOM, fatal mode, labels, streaming.
  ['new TextDecoder().decode(new Uint8Array([0x61, 0xc3, 0xa9, 0xe2, 0x82, 0xac]))', 'a\u00e9\u20ac'],
  ['new TextDecoder().decode(new Uint8Array([0xff, 0x61, 0xe2, 0x82, 0x62, 0xed, 0xa0, 0x80]))',
    '\ufffda\ufffdb\ufffd\ufffd\ufffd'],
  ['new TextDecoder().decode(new Uint8Array([0xef, 0xbb, 0xbf, 0x61]))', 'a'],
  ["new TextDecoder('utf-8', { ignoreBOM: true }).decode(new Uint8Array([0xef, 0xbb, 0xbf, 0x61]))", '\ufeffa'],
  ['new TextDecoder().decode(new Uint8Array([0x61, 0x62]).buffer)', 'ab'],
  ['new TextDecoder().decode(new Uint8Array([0, 0x61, 0x62, 0]).subarray(1, 3))', 'ab'],
  ['new TextDecoder().decode()', ''],
  ["(() => { try { new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array([0xc3])); } " +
    'catch (e) { return e.name; } })()', 'TypeError'],
  ["(() => { try { new TextDecoder('latin1'); } catch (e) { return e.name; } })()", 'RangeError'],
  ["[new TextDecoder(' UTF8 ').encoding, new TextDecoder().fatal]", ['utf-8', false]],
  ['(() => { const d = new TextDecoder(); return [d.decode(new Uint8Array([0xe2, 0x82]), { stream: true }), ' +
    'd.decode(new Uint8Array([0xac, 0x61]))]; })()', ['', '\u20aca']],
  // Events: once, capture flag, removal, bubbling to window, stopPropagation, CustomEvent detail.
  ["(() => { const seen = []; const f = (e) => seen.push(e.type); window.addEventListener('x', f, { once: true }); " +
    "dispatchEvent(new Event('x')); dispatchEvent(new Event('x')); return seen; })()", ['x']],
  ["(() => { const seen = []; const f = () => seen.push(1); window.addEventListener('y', f); " +
    "window.addEventListener('y', f); window.removeEventListener('y', f, true); dispatchEvent(new Event('y')); " +
    "window.removeEventListener('y', f); dispatchEvent(new Event('y')); return seen; })()", [1]],
  ["(() => { const seen = []; addEventListener('z', () => seen.push('window')); " +
    "document.addEventListener('z', (e) => seen.push('document')); document.dispatchEvent(new Event('z')); " +
    "document.dispatchEvent(new Event('z', { bubbles: true })); return seen; })()", ['document', 'document', 'window']],
  ["(() => { const seen = []; addEventListener('s', () => seen.push('window')); " +
    "document.addEventListener('s', (e) => { e.stopPropagation(); seen.push('document'); }); " +
    "document.dispatchEvent(new Event('s', { bubbles: true })); return seen; })()", ['document']],
  ["(() => { let d; addEventListener('c', (e) => { d = e.detail; e.preventDefault(); }); " +
    "const r = dispatchEvent(new CustomEvent('c', { detail: { n: 1 }, cancelable: true })); return [d, r]; })()",
    [{ n: 1 }, false]],
  ["(() => { const t = new EventTarget(); let n = 0; t.addEventListener('e', { handleEvent() { n++; } }); " +
    "t.dispatchEvent(new Event('e')); return n; })()", 1],
  ['[document.defaultView === window, document.location.origin, document.URL]',
    [true, 'https://app.example', 'https://app.example/']],
  // queueMicrotask runs before the next task and refuses a non-function.
  ["(() => { try { queueMicrotask(1); } catch (e) { return e.name; } })()", 'TypeError'],
];
const failures = [];
for (const [expression, expected] of cases) {
  let actual;
  try { actual = device.page(expression); } catch (e) { actual = 'threw: ' + e.message; }
  if (JSON.stringify(actual) !== JSON.stringify(expected))
    failures.push(expression + '\n    expected ' + JSON.stringify(expected) + '\n    got      ' + JSON.stringify(actual));
}
assert(failures.length === 0, failures.length + ' of ' + cases.length + ' cases differ from a browser:\n  ' +
       failures.join('\n  '));

// A sub-frame has its own document and surface.
const frame = device.addFrame('https://widget.example', "window.state = document.readyState;");
assertEqual(device.page('[state, document.readyState, typeof TextEncoder, atob("aGk=")]', frame),
            ['loading', 'complete', 'function', 'hi'], 'the sub-frame');
// A page's console on stdout with --verbose (the test checks the output).
device.page("console.log('main says hi'); console.warn('careful'); 0");
device.page("console.log('frame says hi'); 0", frame);
