// A page that calls every member of the page API: it must type-check against
// docs/kestrane.d.ts with `tsc --noEmit`, so the declarations stay usable.
/// <reference path="../../docs/kestrane.d.ts" />

async function exercise(): Promise<string[]> {
  while (!window.__kestraneIOSReady) await new Promise((r) => setTimeout(r, 50));
  const seen: string[] = [IOSNative.getVersion(), window.IOSNative.getBuild()];
  IOSNative.notify('Title', 'Body', 'tag');
  IOSNative.notify();
  IOSNative.scheduleReminder('r1', 'Reminder', 'Body', new Date(Date.now() + 60000).toISOString());
  IOSNative.scheduleReminder('r2', 'موعد', 'نص', '2026-03-01T09:30:00+03:00');
  IOSNative.cancelReminder('r1');
  const state: KestranePermissionState = IOSNative.notificationPermission();
  if (state === 'default') IOSNative.requestNotificationPermission();
  IOSNative.setAudioRoute('speaker');
  IOSNative.setAudioRoute();
  IOSNative.checkForUpdate();
  IOSNative.openUrl('https://kestrane.example/');
  IOSNative.openUrl(new URL('mailto:someone@kestrane.example'));
  const sealed: string = await IOSNative.secureEncrypt(btoa('secret'));
  const arabic = new TextEncoder().encode('مرحبا');
  const sealedText: string = await IOSNative.secureEncrypt(btoa(String.fromCharCode(...arabic)));
  const opened: string = await IOSNative.secureDecrypt(sealed);
  IOSNative.secureWipe();
  window.addEventListener('appUrlOpen', (event) => seen.push(event.detail.url));
  const permission: NotificationPermission = Notification.permission;
  new Notification('t', { body: 'b', tag: 'g' });
  seen.push(state, sealed, sealedText, opened, permission);
  return seen;
}

exercise();
