// Run with --now 2025-03-01T12:00:00.250+03:00 --tz Asia/Riyadh --bundle-version 2.1 --bundle-build 77.
assertEqual(device.start, Date.UTC(2025, 2, 1, 9, 0, 0, 250) / 1000, '--now with its zone and fraction');
assertEqual(device.now(), device.start);
assertEqual(device.bundle(), { CFBundleShortVersionString: '2.1', CFBundleVersion: '77' });
device.showWebView();
device.load('https://app.example', '');
assertEqual(device.page('[new Date().getTimezoneOffset(), new Date().getHours(), Date.now()]'),
            [-180, 12, device.start * 1000], 'pages live in the device zone and on the virtual clock');
device.setClock('2030-01-01T00:00:00Z');
assertEqual(device.page('new Date().toISOString()'), '2030-01-01T00:00:00.000Z', 'the user set the clock');
