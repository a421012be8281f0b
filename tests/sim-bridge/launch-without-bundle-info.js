// A bundle without an info dictionary: the version line carries two empty values.
device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
device.run(1);
const lines = device.effects('eval').map((e) => e.line).filter((l) => l.startsWith('window.__kestraneVersionInfo'));
assert(lines.length === 1 && lines[0] === "window.__kestraneVersionInfo && window.__kestraneVersionInfo('', '');",
  'version line: ' + lines);
assert(device.page('[IOSNative.getVersion(), IOSNative.getBuild(), window.__kestraneVersion]').join() === ',,',
  'empty version stored');
print('ok');
