// With --trusted-origin the web application's origin is configured, not taken
// from the first document: a first document of another origin gets nothing
// done and cannot be navigated to by a page; the configured origin can.
const app = 'https://app.kestrane.example', first = 'https://first.example';
device.permission = { status: 2 };
device.launch();
device.showWebView();
device.run(1);  // attached
device.load(first, "IOSNative.openUrl('https://kestrane.example/first')");
device.run(5);
assert(device.effects('message').length === 1 && device.effects('open').length === 0, 'first document heard');
device.navigate(first, '');
device.run(1);
assert(device.effects('navigation')[0].loaded === false, 'navigation to the first origin loaded');
device.navigate(app, "IOSNative.openUrl('https://kestrane.example/app')");
device.run(1);
assert(device.effects('navigation')[1].loaded === true, 'navigation to the app refused');
const opened = device.effects('open').map((e) => e.url);
assert(JSON.stringify(opened) === '["https://kestrane.example/app"]', 'opened ' + JSON.stringify(opened));
print('ok');
