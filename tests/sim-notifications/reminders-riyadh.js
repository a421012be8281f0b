// A device at UTC+3: reminder triggers carry the wall-clock minute there; dates
// that cannot be used deliver at once; cancel takes pending reminders only.
const iso = (seconds) => new Date(seconds * 1000).toISOString();
device.permission.status = 2;
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
const now = device.now();

device.page(`
  IOSNative.scheduleReminder('utc', 'a', '', '2026-03-01T09:30:00Z');
  IOSNative.scheduleReminder('local', 'b', '', '2026-03-01T09:30:45.500+03:00');
  IOSNative.scheduleReminder('cancelled', 'c', '', '2026-03-01T10:00:00Z');
  IOSNative.scheduleReminder('past', 'd', '', '2026-01-01T00:00:00Z');
  IOSNative.scheduleReminder('one-second', 'e', '', '${iso(now + 1)}');
  IOSNative.scheduleReminder('empty', 'f', '', '');
  IOSNative.scheduleReminder('missing', 'g', '');
  IOSNative.scheduleReminder('unparsable', 'h', '', '2026-03-01 09:30');
`);
device.run(0.2);  // the center answers within 50 ms, in no promised order
const trigger = (id) => device.effects('notification.add').find((a) => a.identifier === id).trigger;
const minute = (t) => t && JSON.stringify(t.dateComponents);
assert(minute(trigger('utc')) === '{"day":1,"hour":12,"minute":30,"month":3,"year":2026}', 'utc: ' + minute(trigger('utc')));
assert(minute(trigger('local')) === '{"day":1,"hour":9,"minute":30,"month":3,"year":2026}', 'local: ' + minute(trigger('local')));
assert(trigger('utc').repeats === false, 'repeats');
const atOnce = device.effects('notification.deliver').map((d) => d.identifier).sort();
assert(JSON.stringify(atOnce) === JSON.stringify(['empty', 'missing', 'one-second', 'past', 'unparsable']), 'at once: ' + atOnce);
assert(device.effects('notification.deliver').every((d) => d.t >= now && d.t <= now + 0.1),
  'delivered as the center answers, within 100 ms of posting');

device.page("IOSNative.cancelReminder('cancelled'); IOSNative.cancelReminder('past'); IOSNative.cancelReminder('')");
device.run(0.2);  // the center answers within 50 ms, in no promised order
assert(device.effects('notification.remove').length === 2, 'removes: ' + JSON.stringify(device.effects('notification.remove')));

const local = Date.UTC(2026, 2, 1, 6, 30) / 1000;  // 09:30 in Riyadh
const utc = Date.UTC(2026, 2, 1, 9, 30) / 1000;
device.run(utc + 3600 - device.now());
const later = device.effects('notification.deliver').slice(5).map((d) => [d.identifier, d.t]);
assert(JSON.stringify(later) === JSON.stringify([['local', local], ['utc', utc]]), 'fired: ' + JSON.stringify(later));
const listed = device.notifications().delivered.map((d) => d.identifier);
assert(listed.includes('past') && !listed.includes('cancelled'), 'delivered list: ' + listed);
assert(device.notifications().pending.length === 0, 'nothing left pending');
