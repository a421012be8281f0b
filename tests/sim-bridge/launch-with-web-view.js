// The shell's web view is there at launch: attached during launch, the page
// script run once and the version info sent once; no search after that. Later
// documents start with the page script, the version info and the last
// permission state reported, from user scripts, not from new evaluations.
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const versionLine = "window.__kestraneVersionInfo && window.__kestraneVersionInfo('9.8.7', '321');";

device.showWebView();
device.load('https://app.kestrane.example', '');
device.clearEffects();
device.launch();

// Before any virtual time passes, everything of attach has been issued.
const t0 = device.now();
const evals = device.effects('eval');
assert(evals.length === 2, 'evals during launch: ' + evals.length);
assert(evals[0].line.startsWith('// Kestrane page-side API') && evals[0].t === t0, 'page script run at launch');
assert(evals[1].line === versionLine, 'version line: ' + evals[1].line);
const finished = device.effects('launch.didFinish');
assert(same(finished.map((e) => e.result), [true]), 'launch answers true');
const kinds = device.effects().map((e) => e.kind);
assert(kinds.indexOf('eval') < kinds.indexOf('audio.setCategory'), 'the bridge starts before the audio session: ' + kinds);
const shell = device.webViews()[0];
// The page script, then the version line for later documents.
assert(same(shell.handlers, ['kestraneNative']) && shell.userScripts === 2, 'registered: ' + JSON.stringify(shell));

device.run(60);
const versionLines = device.effects('eval').filter((e) => e.line.startsWith('window.__kestraneVersionInfo'));
assert(versionLines.length === 1, 'version lines: ' + versionLines.length);
assert(device.effects('eval').filter((e) => e.line.startsWith('// Kestrane')).length === 1, 'script run once');
assert(device.page('[IOSNative.getVersion(), IOSNative.getBuild()]').join() === '9.8.7,321', 'page keeps the version');
assert(device.effects('http.request').length === 1 && device.effects('http.request')[0].t === t0 + 3.5,
  'one automatic update check 3.5 s after attaching');

// The permission report of the attachment is kept for later documents too.
assert(device.webViews()[0].userScripts === 3, 'page script, version, permission: ' + device.webViews()[0].userScripts);
const seen = 'window.early = [typeof IOSNative, IOSNative.getVersion(), IOSNative.getBuild(), ' +
  'IOSNative.notificationPermission(), Notification.permission].join();';
device.load('https://app.kestrane.example', seen);
device.run(1);
assert(device.page('window.early') === 'object,9.8.7,321,default,default', 'later document: ' + device.page('window.early'));

// The user allows notifications: the next document starts with "granted".
device.permission = { status: 0, grant: true };
device.page('IOSNative.requestNotificationPermission()');
device.run(1);
assert(device.page('IOSNative.notificationPermission()') === 'granted', 'reported into the shown document');
device.load('https://app.kestrane.example/next', seen);
device.run(1);
assert(device.page('window.early') === 'object,9.8.7,321,granted,granted', 'after the answer: ' + device.page('window.early'));
assert(device.effects('eval').filter((e) => e.line.startsWith('window.__kestraneVersionInfo')).length === 1,
  'no second version line');
assert(device.effects('eval').filter((e) => e.line.startsWith('// Kestrane')).length === 1, 'script evaluated once');
print('ok');
