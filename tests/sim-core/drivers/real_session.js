// Run with --ca-file and --update-origin pointing at a closed loopback port: the
// real session's failure comes back from its worker thread into virtual time.
device.launch();
device.showWebView();
device.run(5);  // attach at the first retry, the update check 3.5 s later
const requests = device.effects('http.request');
assertEqual(requests.length, 1, 'one manifest request');
assert(requests[0].url.startsWith('https://127.0.0.1:9/downloads/platform-version.json?t='), requests[0].url);
device.run(0);
const outcome = device.effects('http.').slice(1).map((e) => e.kind);
assertEqual(outcome, ['http.failure'], 'the refused connection is a failure, seen on the device');
assertEqual(device.alert(), null);
