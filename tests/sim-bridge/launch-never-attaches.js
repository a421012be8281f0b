// The search gives up after 31 searches (the last 12 s after launch): a web view
// shown just after it is never attached. (launch-late-web-view-30 shows the 31st
// search still attaching.)
device.launch();
device.showWebView({ after: 12.2 });
device.run(120);
const shell = device.webViews()[0];
assert(shell && shell.handlers.length === 0 && shell.userScripts === 0, 'never attached: ' + JSON.stringify(shell));
assert(device.effects('eval').length === 0, 'nothing evaluated');
assert(device.effects('http.request').length === 0, 'no automatic update check');
device.load('https://app.kestrane.example', '');
device.run(1);
assert(device.page('typeof window.IOSNative') === 'undefined', 'page has no API');
print('ok');
