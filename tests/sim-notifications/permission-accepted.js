// A fresh install: "default" at attachment, nothing posted until the user
// accepts the prompt, then "granted" and notifications shown.
const reports = () => device.effects('eval').map((e) => e.line)
  .filter((l) => l.startsWith('window.__kestraneNativePermission && '));
const line = (s) => "window.__kestraneNativePermission && window.__kestraneNativePermission('" + s + "');";

device.permission.grant = true;
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
assert(JSON.stringify(reports()) === JSON.stringify([line('default')]), 'attach report: ' + reports());
assert(device.page('IOSNative.notificationPermission()') === 'default', 'page permission before asking');

// The center answers within 50 ms, in no promised order.
device.page("IOSNative.notify('early', 'dropped', 'n0')");
device.run(0.2);
assert(device.effects('notification.add').length === 0, 'posted before permission');

device.page('IOSNative.requestNotificationPermission()');
device.run(0.2);
assert(reports().at(-1) === line('granted'), 'report after accepting: ' + reports().at(-1));
assert(device.page('IOSNative.notificationPermission()') === 'granted', 'page permission');
assert(device.page('Notification.permission') === 'granted', 'fallback Notification.permission');
const asked = device.effects('notification.requestAuthorization');
assert(asked.length === 1 && asked[0].options === 7 && asked[0].prompted === true, 'request: ' + JSON.stringify(asked));

device.page("IOSNative.notify('', 'hello', ''); IOSNative.notify('Title', '', 'n1'); IOSNative.notify('Again', 'x', 'n1')");
device.run(0.2);
const shown = device.effects('notification.deliver');
assert(shown.length === 3, 'delivered: ' + JSON.stringify(shown));
const untagged = shown.find((d) => d.identifier !== 'n1');
assert(untagged.title === 'منصة كسترين' && untagged.body === 'hello', 'default title');
assert(/^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/.test(untagged.identifier), 'random id ' + untagged.identifier);
// One tag's notifications in the order the page posted them.
assert(JSON.stringify(shown.filter((d) => d.identifier === 'n1').map((d) => d.title)) === '["Title","Again"]',
  'tag reused as the identifier, in order');
assert(device.notifications().delivered.length === 2, 'one entry per identifier in the list');
