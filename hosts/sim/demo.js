// The demo driver of `./dev demo`: launches the app on the simulated device, lets
// the shell show its web view, loads a small page that uses the page-side API,
// runs virtual time and prints every effect the device saw, one line each.

// The manifest announces a newer build, so the automatic update check 3.5 s
// after attaching offers it.
device.respond('/downloads/platform-version.json', { status: 200, body: { ios: { build: 9999 } }, delay: 0.3 });
device.permission = { status: 0, grant: true };

device.launch();
device.showWebView({ after: 0.5 });
device.run(0.5);

// The shell loads the web application as soon as its web view exists; the
// bridge attaches on its next search and installs the page-side API then.
device.load('https://app.kestrane.example', () => setTimeout(() => {
  const api = window.IOSNative;
  if (!api) {
    console.log('no IOSNative in this page (the bridge has not attached)');
    return;
  }
  console.log('version', api.getVersion() || '(none)', 'build', api.getBuild() || '(none)');
  api.requestNotificationPermission();
  api.notify('مرحبا', 'أول إشعار', 'welcome');
  api.scheduleReminder('r1', 'تذكير', 'موعد الغد', '2025-01-02T09:00:00Z');
  api.setAudioRoute('speaker');
  api.openUrl('https://kestrane.example/help');
  api.secureEncrypt('aGVsbG8gd29ybGQ=').then((sealed) => {
    console.log('sealed', sealed ? sealed.length + ' base64 characters' : '(empty)');
    return api.secureDecrypt(sealed);
  }).then((plain) => console.log('opened', plain || '(empty)'));
  setTimeout(() => console.log('permission is now', api.notificationPermission()), 2000);
}, 500));
device.run(1);
device.addFrame('https://widgets.partner.example', () => {
  if (window.IOSNative) window.IOSNative.notify('from a sub-frame', '', 'frame');
});
device.run(6);

const alert = device.alert();
if (alert) {
  print('alert shown:', alert.title, '|', alert.actions.map((a) => a.title).join(' / '));
  device.tapAlert(alert.actions[alert.actions.length - 1].title);
  device.run(0.1);
}

const t0 = device.start;
const brief = (e) => {
  const rest = Object.assign({}, e);
  delete rest.t;
  delete rest.kind;
  if (e.kind === 'eval' && e.line.length > 100) rest.line = e.line.slice(0, 97).replace(/\n/g, ' ') + '...';
  const text = JSON.stringify(rest);
  return text === '{}' ? '' : ' ' + text;
};
print('--- effects (t in virtual seconds since launch) ---');
for (const e of device.effects()) print(('+' + (e.t - t0).toFixed(3)).padStart(8), e.kind + brief(e));
const n = device.notifications();
print('--- notifications:', n.pending.length, 'pending,', n.delivered.length, 'delivered; audio:', JSON.stringify(device.audio()));
