// An ephemeral authorization is reported "default", and nothing is posted.
device.permission.status = 4;
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
assert(device.page('IOSNative.notificationPermission()') === 'default', 'ephemeral reported');
device.page("IOSNative.notify('t', 'b', 'n1')");
device.run(0);
assert(device.effects('notification.add').length === 0, 'posted under ephemeral authorization');
