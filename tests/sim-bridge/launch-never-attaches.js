// The search gives up after 31 searches (the last 12 s after launch): a web view
// shown just after it is never attached. (launch-late-web-view-30 shows the 31st
// search still attaching.)
function expect(ok, what) { if (!ok) throw new Error(what); }
device.launch();
device.showWebView({ after: 12.2 });
device.run(120);
const shell = device.webViews()[0];
expect(shell && shell.handlers.length === 0 && shell.userScripts === 0, 'never attached: ' + JSON.stringify(shell));
expect(device.effects('eval').length === 0, 'nothing evaluated');
expect(device.effects('http.request').length === 0, 'no automatic update check');
device.load('https://app.kestrane.example', '');
device.run(1);
expect(device.page('typeof window.IOSNative') === 'undefined', 'page has no API');
print('ok');
