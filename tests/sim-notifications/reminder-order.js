// Calls of one identifier hold in the order the page made them, though the
// center answers in no promised order and an add is in effect only once its
// completion runs: a cancel wins over an earlier schedule, the last schedule
// wins, and nothing scheduled after a cancel is lost. Each case runs for 20
// identifiers at once, so that the answers come back in many orders.
const iso = (seconds) => new Date(seconds * 1000).toISOString();
device.permission = { status: 2, grant: true };
device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(1);
const day = iso(device.now() + 86400), later = iso(device.now() + 2 * 86400);
const ids = (prefix) => Array.from({ length: 20 }, (_, i) => prefix + i);
const call = (js) => device.page(js + '; 0');
const schedule = (id, title, at) => 'IOSNative.scheduleReminder(' + JSON.stringify(id) + ', "' + title + '", "", "' + at + '")';
const cancel = (id) => 'IOSNative.cancelReminder(' + JSON.stringify(id) + ')';
const notify = (id, title) => 'IOSNative.notify("' + title + '", "", ' + JSON.stringify(id) + ')';
const pendingTitle = (id) => {
  const p = device.notifications().pending.find((r) => r.identifier === id);
  return p ? p.title : null;
};
const deliveredTitle = (id) => {
  const d = device.notifications().delivered.find((r) => r.identifier === id);
  return d ? d.title : null;
};
// Runs 1 ms steps until `done` holds (at most a second).
const until = (done) => { for (let i = 0; i < 1000 && !done(); i++) device.run(0.001); };
const addMade = (id) => device.effects('notification.add').some((a) => a.identifier === id);

// Each case: `first` calls for an identifier, then (when `between`) the calls
// of `then` once the first add of some identifier is on its way, and what is
// pending and delivered under it in the end.
const cases = [
  { name: 'schedule, then cancel in the same turn', first: (id) => [schedule(id, 'a', day), cancel(id)], pending: null },
  { name: 'two schedules in the same turn', first: (id) => [schedule(id, 'first', day), schedule(id, 'second', later)],
    pending: 'second' },
  { name: 'schedule, cancel, schedule again', first: (id) => [schedule(id, 'a', day), cancel(id), schedule(id, 'again', later)],
    pending: 'again' },
  { name: 'cancel while the add is on its way', first: (id) => [schedule(id, 'a', day)], between: true,
    then: (id) => [cancel(id)], pending: null },
  { name: 'a schedule while the last one is on its way', first: (id) => [schedule(id, 'first', day)], between: true,
    then: (id) => [schedule(id, 'second', later)], pending: 'second' },
  { name: 'a reminder, then a notification of its tag', first: (id) => [schedule(id, 'later', day), notify(id, 'now')],
    pending: null, delivered: 'now' },
  // A cancel takes pending reminders only: a notification shown at once stays.
  { name: 'a notification, then a cancel of its tag', first: (id) => [notify(id, 'now'), cancel(id)], pending: null,
    delivered: 'now' },
];
const failed = [];
cases.forEach((c, n) => {
  const names = ids('c' + n + '-');
  device.clearEffects();
  call(names.map((id) => c.first(id).join(';')).join(';'));
  if (c.between) {
    until(() => names.some(addMade));
    // The identifiers whose add was made but is not in effect yet: the case is
    // about them, so there must be some.
    const onItsWay = names.filter((id) => addMade(id) && pendingTitle(id) === null);
    if (onItsWay.length === 0) failed.push(c.name + ': no add was on its way');
    call(names.map((id) => c.then(id).join(';')).join(';'));
  }
  device.run(1);
  for (const id of names) {
    if (pendingTitle(id) !== c.pending) failed.push(c.name + ': ' + id + ' pending ' + pendingTitle(id));
    if ((c.delivered || null) !== deliveredTitle(id)) failed.push(c.name + ': ' + id + ' delivered ' + deliveredTitle(id));
  }
});
if (failed.length) throw new Error(failed.length + ' wrong:\n' + failed.join('\n'));
print('ok');
