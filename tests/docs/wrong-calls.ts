// Calls a page should not make: each line below must be refused by `tsc --strict`
// against docs/kestrane.d.ts. A `@ts-expect-error` whose line type-checks is
// itself an error, so this file compiles only while every one of them is refused.
/// <reference path="../../docs/kestrane.d.ts" />

function wrongCalls(): void {
  // @ts-expect-error a Date object, which arrives as its toString() text and fires at once
  IOSNative.scheduleReminder('r1', 'Title', 'Body', new Date());
  // @ts-expect-error a date without a time
  IOSNative.scheduleReminder('r1', 'Title', 'Body', '2026-03-01');
  // @ts-expect-error a number of milliseconds
  IOSNative.scheduleReminder('r1', 'Title', 'Body', Date.now() + 60000);
  // @ts-expect-error an object as the title, which arrives as "[object Object]"
  IOSNative.notify({ title: 'oops' });
  // @ts-expect-error a misspelt route, ignored natively
  IOSNative.setAudioRoute('speakr');
  // @ts-expect-error bytes where their base64 text belongs
  IOSNative.secureEncrypt(new Uint8Array([1, 2, 3]));
  // @ts-expect-error a reminder needs its id
  IOSNative.cancelReminder();
  // @ts-expect-error the permission is one of three words
  const state: 'granted' | 'denied' = IOSNative.notificationPermission();
  void state;
}

wrongCalls();
