// A page whose script throws as it loads and whose timer throws 2 s later; the
// driver itself never fails. What the run's exit status is depends on what the
// driver (or the command line) said of page errors.
device.showWebView();
device.loadFile('https://app.example', 'pages/throws.js');
device.run(3);
assertEqual(device.effects('page.error').map((e) => [e.frame, e.origin, e.line]),
            [[0, 'https://app.example', 3], [0, 'https://app.example', 5]], 'both errors, with frame and line');
// The driver's own evaluation that throws is the driver's to handle, not a page error.
let threw = false;
try { device.page('undefinedName'); } catch (e) { threw = true; }
assert(threw, 'device.page throws when the page threw');
assertEqual(device.effects('page.error').length, 2, 'no page error from device.page');
print('driver done');
