// Scheduled in winter time for the day after spring-forward: fires at 09:00
// wall-clock, which is 07:00Z, not the 08:00Z of the old offset.
device.permission.status = 2;
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
device.page("IOSNative.scheduleReminder('standup', 'Standup', '', '2026-03-30T09:00:00.000+02:00')");
const due = Date.UTC(2026, 2, 30, 7, 0) / 1000;
device.run(0.2);  // the center answers within 50 ms, in no promised order
const asked = device.notifications().pending[0].trigger.dateComponents;
assert(asked.day === 30 && asked.hour === 9 && asked.minute === 0, 'trigger: ' + JSON.stringify(asked));
device.run(due - 1 - device.now());
assert(device.effects('notification.deliver').length === 0, 'fired early');
device.run(2 * 3600);
const shown = device.effects('notification.deliver');
assert(shown.length === 1 && shown[0].t === due, 'fired at ' + JSON.stringify(shown));
