// Provisional authorization counts as granted: reported so, and notifications post.
device.permission.status = 3;
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
assert(device.page('IOSNative.notificationPermission()') === 'granted', 'provisional reported');
device.page("IOSNative.notify('t', 'b', 'n1')");
device.run(0.2);  // the center answers within 50 ms, in no promised order
assert(device.effects('notification.deliver').length === 1, 'posted under provisional authorization');
