// The version-info line carries the bundle's version and build exactly as they
// are, with no escaping: a ' or \ in them reaches the page as JavaScript reads
// the line, end to end through launch and attach. Each case is a run of its own
// (CMake passes --bundle-version and --bundle-build); the table is keyed by them.
const cases = {
  // [version, build]: what the page holds afterwards ([getVersion(), getBuild()]),
  // and the error the line throws, if any (the app's, as WebKit hands it to the
  // caller of evaluateJavaScript: not a page error)
  "it's|57": [['', ''], /SyntaxError/],   // a syntax error: the page keeps nothing
  '1.4|5\\': [['', ''], /SyntaxError/],   // the backslash escapes the closing quote
  "1', '9|57": [['1', '9']],              // the text closes the string and opens the next
  'C:\\new|\\x41': [['C:\new', 'A']],     // JavaScript's escapes are read as such
  "a\\\\b|\\'": [['a\\b', "'"]],         // an escaped backslash; an escaped quote
};
const info = device.bundle();
const key = info.CFBundleShortVersionString + '|' + info.CFBundleVersion;
assert(cases[key] !== undefined, 'no case for ' + JSON.stringify(key));
const [expected, lineError] = cases[key];

device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
device.run(1);
const lines = device.effects('eval').filter((e) => e.line.startsWith('window.__kestraneVersionInfo'));
assertEqual(lines.map((e) => e.line), [
  "window.__kestraneVersionInfo && window.__kestraneVersionInfo('" + info.CFBundleShortVersionString + "', '" +
    info.CFBundleVersion + "');",
], 'the line, built with the values as they are');
const thrown = device.effects('webView.evalError').filter((e) => e.line === lines[0].line).map((e) => e.message);
assertEqual(thrown.length, lineError ? 1 : 0, 'the line throws only when its text breaks it: ' + thrown);
if (lineError) assert(lineError.test(thrown[0]), 'the error the line throws: ' + thrown[0]);
assertEqual(device.effects('page.error'), [], 'the line is the app\'s: no page error');
assertEqual(device.page('[IOSNative.getVersion(), IOSNative.getBuild()]'), expected, 'what the page holds');
// Whatever the line did, the page and its bridge go on working.
device.page('IOSNative.notify("still here"); 0');
device.run(1);
assertEqual(device.effects('message').filter((e) => e.body.action === 'notify').map((e) => e.body.title),
            ['still here'], 'the page still posts');
