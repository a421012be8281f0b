// Opened URLs and continued activities reach the shell's forwarder, whose answer
// is the delegate's; the restoration handler passes a list as that list and no
// list as none, as often as the forwarder calls it.
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
device.launch();
device.run(0);  // the route change the launch's category change posts
device.clearEffects();

assert(device.openURL('kestrane://open/item?id=1', { UIApplicationOpenURLOptionsSourceApplicationKey: 'x' }) === true,
  'open answered true');
device.setForwarderAnswer(false);
assert(device.openURL('https://kestrane.example/a') === false, 'open answered false');
const opened = device.effects('forward.openURL');
assert(opened.length === 2 && opened[0].url === 'kestrane://open/item?id=1' &&
  same(opened[0].options, { UIApplicationOpenURLOptionsSourceApplicationKey: 'x' }), 'forwarded: ' + JSON.stringify(opened));
assert(device.effects('open').length === 0, 'never opened by the app itself');
// A URL the platform delivered reaches the shell even when our own parser would
// refuse it (a space, a brace): the system passes it on as delivered.
device.setForwarderAnswer(true);
for (const text of ['kestrane://open/a b', 'kestrane://open/{x}']) {
  assert(device.openURL(text) === true, 'unparsable URL answered by the shell: ' + text);
  const last = device.effects('forward.openURL').pop();
  assert(last.url === text, 'forwarded as delivered: ' + JSON.stringify(last));
}
device.setForwarderAnswer(false);

assert(device.continueUserActivity({ webpageURL: 'https://kestrane.example/p' }) === false, 'activity answered false');
device.setForwarderAnswer(true);
assert(device.continueUserActivity({ activityType: 'com.kestrane.view' }) === true, 'activity answered true');
assert(device.effects('forward.continueUserActivity').length === 2, 'activities forwarded');

device.restore();
device.restore([]);
device.restore([{ a: 1 }, 'b']);
const restored = device.effects('restoration').map((e) => e.objects);
assert(same(restored, [null, [], [{ a: 1 }, 'b']]), 'restorations: ' + JSON.stringify(restored));

device.clearEffects();
for (const e of ['willResignActive', 'didEnterBackground', 'willEnterForeground', 'didBecomeActive', 'willTerminate'])
  device.lifecycle(e);
device.run(20);
assert(device.effects().length === 0, 'lifecycle changes nothing: ' + JSON.stringify(device.effects()));
print('ok');
