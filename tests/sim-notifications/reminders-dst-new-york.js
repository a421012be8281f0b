// Across fall-back: 09:00 the day after is 14:00Z; 01:30 on the day itself,
// which the clock shows twice, fires at its first showing (05:30Z).
device.permission.status = 2;
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
device.page(`
  IOSNative.scheduleReminder('morning', 'Morning', '', '2026-11-02T09:00:00-05:00');
  IOSNative.scheduleReminder('twice', 'Twice', '', '2026-11-01T01:30:00-0400');
`);
device.run(3 * 86400);
const fired = device.effects('notification.deliver').map((d) => [d.identifier, d.t]);
const want = [['twice', Date.UTC(2026, 10, 1, 5, 30) / 1000], ['morning', Date.UTC(2026, 10, 2, 14, 0) / 1000]];
assert(JSON.stringify(fired) === JSON.stringify(want), 'fired: ' + JSON.stringify(fired));
