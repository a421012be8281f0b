// The user refuses: "denied", asked again "denied" without a prompt, and
// nothing is ever posted.
const reports = () => device.effects('eval').map((e) => e.line)
  .filter((l) => l.startsWith('window.__kestraneNativePermission && '));
const line = (s) => "window.__kestraneNativePermission && window.__kestraneNativePermission('" + s + "');";

device.permission.grant = false;
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
device.page('IOSNative.requestNotificationPermission()');
device.run(0.2);  // the center answers within 50 ms, in no promised order
device.page('Notification.requestPermission()');
device.run(0.2);  // the center answers within 50 ms, in no promised order
assert(JSON.stringify(reports()) === JSON.stringify([line('default'), line('denied'), line('denied')]), 'reports: ' + reports());
const asked = device.effects('notification.requestAuthorization');
assert(asked.length === 2 && asked[0].prompted && !asked[1].prompted, 'prompts: ' + JSON.stringify(asked));

device.page("IOSNative.notify('t', 'b', 'n1'); IOSNative.scheduleReminder('r1', 't', 'b', '2026-03-01T09:30:00Z'); new Notification('x')");
device.run(86400 * 40);
assert(device.effects('notification.add').length === 0, 'posted while denied');
assert(device.page('IOSNative.notificationPermission()') === 'denied', 'page permission');
