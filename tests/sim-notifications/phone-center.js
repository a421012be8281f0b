// The notification center as the phone's (the device's default): completions
// in no promised order, adds that take effect as their completion runs, and the
// 64 pending requests that fire soonest kept.
const iso = (seconds) => new Date(seconds * 1000).toISOString();
device.permission = { status: 2, grant: true };
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
const now = device.now(), pendingIds = () => device.notifications().pending.map((p) => p.identifier).sort();

// Completions keep no order: the settings answers of one burst come back mixed.
device.clearEffects();
device.page('for (let i = 0; i < 20; i++) IOSNative.scheduleReminder("burst" + i, "t", "", "' + iso(now + 86400) + '"); 0');
device.run(1);
const added = device.effects('notification.add').map((a) => Number(a.identifier.slice(5)));
assert(added.length === 20, 'every reminder added: ' + added.length);
assert(JSON.stringify(added) !== JSON.stringify([...added].sort((a, b) => a - b)),
  'the settings completions came back in the order asked: ' + JSON.stringify(added));
assert(pendingIds().length === 20, 'every reminder pending');

// An add takes effect after its completion: a reminder is not pending, and an
// immediate notification not delivered, in the moment after the add.
device.clearEffects();
device.page('IOSNative.scheduleReminder("late", "t", "", "' + iso(now + 7200) + '"); IOSNative.notify("now", "", "n1"); 0');
const until = (kind) => { for (let i = 0; i < 100 && device.effects(kind).length === 0; i++) device.run(0.001); };
until('notification.add');
assert(!pendingIds().includes('late') && device.effects('notification.deliver').length === 0,
  'in effect at the add: ' + JSON.stringify(pendingIds()));
device.run(0.2);
assert(pendingIds().includes('late'), 'pending later');
assert(device.effects('notification.deliver').some((d) => d.identifier === 'n1'), 'delivered later');

// A cancel once the reminder is there removes it.
device.page('IOSNative.cancelReminder("late"); 0');
device.run(0.2);
assert(!pendingIds().includes('late'), 'cancelled');

// The 64 limit: 70 reminders posted in mixed order; the 64 soonest stay.
device.page('for (let i = 0; i < 20; i++) IOSNative.cancelReminder("burst" + i); 0');
device.run(0.2);
const order = [];
for (let i = 0; i < 70; i++) order.push((i * 37) % 70);
device.clearEffects();
device.page(order.map((k) => 'IOSNative.scheduleReminder("r' + String(k).padStart(2, '0') + '", "t", "", "' +
  iso(now + 3600 * (k + 2)) + '");').join('') + '0');
device.run(1);
const kept = pendingIds();
const soonest = [];
for (let k = 0; k < 64; k++) soonest.push('r' + String(k).padStart(2, '0'));
assert(JSON.stringify(kept) === JSON.stringify(soonest), 'kept: ' + JSON.stringify(kept));
const dropped = device.effects('notification.drop').map((d) => d.identifier).sort();
assert(JSON.stringify(dropped) === JSON.stringify(['r64', 'r65', 'r66', 'r67', 'r68', 'r69']), 'dropped: ' + dropped);
// The soonest one fires in time, the limit aside.
device.run(2 * 3600 + 60);
assert(device.effects('notification.deliver').some((d) => d.identifier === 'r00'), 'the soonest fires');
print('ok');
