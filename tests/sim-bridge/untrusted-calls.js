// Shared by the sender-check drivers (put in front of each by CMake): a page
// function that makes every native call the page API has, and the effect kinds
// that any of them would leave on the native side.
const service = 'com.kestrane.platform.offline', account = 'eqpjkjr-bdx-t3';
const key = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';
const calls = () => {
  window.out = 'pending';
  IOSNative.secureWipe();
  IOSNative.openUrl('https://attacker.example/elsewhere');
  IOSNative.notify('t', 'b', 'n1');
  new Notification('fallback');
  IOSNative.scheduleReminder('r1', 't', 'b', '2025-06-01T10:00:00Z');
  IOSNative.cancelReminder('r0');
  IOSNative.requestNotificationPermission();
  IOSNative.setAudioRoute('earpiece');
  IOSNative.checkForUpdate();
  IOSNative.secureEncrypt('aGk=').then((v) => { window.out = v; });
};
// The messages calls() posts: one a call, the Notification fallback's included.
const callMessages = 10;
const native = ['open', 'notification.add', 'notification.remove', 'notification.requestAuthorization', 'audio.',
  'http.request', 'keychain.', 'eval'];
