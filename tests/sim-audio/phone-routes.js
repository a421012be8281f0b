// The audio session as the phone runs it (the device's default): the app's own calls
// post route changes, from the session's queue; the bridge's observer (no
// queue) runs there, the launch-time one on the main queue; the route is worked
// out from the profile and what is plugged in, and a hardware change clears the
// override.
const outputs = () => device.audio().route.outputs.map((p) => p.type);
const inputs = () => device.audio().route.inputs.map((p) => p.type);
const wired = { type: 'Headphones', name: 'Headphones' };
const headset = { type: 'MicrophoneWired', name: 'Headset Microphone' };
const hfp = { type: 'BluetoothHFP', name: 'AirPods' };
const a2dp = { type: 'BluetoothA2DPOutput', name: 'Speaker Box' };
const logLines = () => device.effects('log').map((e) => e.line);

device.launch();
device.showWebView();
device.load('https://app.kestrane.example', '');
device.run(2);

// The launch's category change is posted from the session's queue and reaches
// both observers: the launch-time one logs it and forces the speaker.
const launchPosts = device.effects('notificationCenter.post');
assert(launchPosts.length >= 1 && launchPosts.every((p) => p.queue === 'audio'),
  'route changes posted from the session\'s queue: ' + JSON.stringify(launchPosts));
assert(logLines().includes('[iOS Audio] RouteChange (categoryChange) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | ' +
  'Outputs: [Speaker: Speaker]'), 'launch logs its own category change: ' + JSON.stringify(logLines()));
assert(logLines().includes('[iOS Audio] Forced speakerphone (built-in speaker).'), 'launch forces the speaker');

// The page's choice and what is plugged in, then the route the phone plays.
const cases = [
  { route: 'earpiece', plugged: [], outputs: ['Speaker'], inputs: ['MicrophoneBuiltIn'] },
  { route: 'speaker', plugged: [], outputs: ['Speaker'], inputs: ['MicrophoneBuiltIn'] },
  { route: 'auto', plugged: [wired], outputs: ['Headphones'], inputs: ['MicrophoneBuiltIn'] },
  { route: 'earpiece', plugged: [wired, headset], outputs: ['Headphones'], inputs: ['MicrophoneWired'] },
  { route: 'speaker', plugged: [hfp], outputs: ['Speaker'], inputs: ['MicrophoneBuiltIn'] },
  { route: 'earpiece', plugged: [hfp], outputs: ['BluetoothHFP'], inputs: ['BluetoothHFP'] },
  { route: 'auto', plugged: [a2dp], outputs: ['BluetoothA2DPOutput'], inputs: ['MicrophoneBuiltIn'] },
  { route: 'release', plugged: [hfp], outputs: ['Speaker'], inputs: [] },
  { route: 'release', plugged: [a2dp], outputs: ['BluetoothA2DPOutput'], inputs: [] },
];
const failed = [];
for (const c of cases) {
  const label = c.route + ' with ' + JSON.stringify(c.plugged.map((p) => p.type)) + ': ';
  for (const port of c.plugged) device.plug(port);
  device.run(0.5);
  device.page('IOSNative.setAudioRoute(' + JSON.stringify(c.route) + '); 0');
  device.run(0.5);
  if (JSON.stringify(outputs()) !== JSON.stringify(c.outputs)) failed.push(label + 'outputs ' + JSON.stringify(outputs()));
  if (JSON.stringify(inputs()) !== JSON.stringify(c.inputs)) failed.push(label + 'inputs ' + JSON.stringify(inputs()));
  for (const port of c.plugged) device.unplug(port.type);
  device.page('IOSNative.setAudioRoute("auto"); 0');
  device.run(0.5);
}
if (failed.length) throw new Error(failed.join('\n'));

// Headphones in while the speaker was chosen: the override goes with the
// change, and the bridge's observer asks for none again from the session's
// queue, not the main one; out again, the launch-time observer forces the speaker.
device.page('IOSNative.setAudioRoute("speaker"); 0');
device.run(0.5);
assert(device.audio().override === 'speaker', 'the speaker chosen');
device.clearEffects();
device.plug(wired);
assert(device.audio().override === 'none', 'plugging in clears the override');
device.run(0.5);
const bridgeNone = device.effects('audio.override').filter((e) => e.queue === 'audio');
assert(bridgeNone.length === 1 && bridgeNone[0].override === 'none',
  'the bridge acts on the posting queue: ' + JSON.stringify(device.effects('audio.override')));
assert(logLines().includes('[iOS Audio] External output active; cleared speaker override to preserve accessory route.'),
  'the launch-time observer keeps the accessory');
device.clearEffects();
device.unplug('Headphones');
device.run(0.5);
assert(JSON.stringify(outputs()) === '["Speaker"]', 'back on the speaker: ' + JSON.stringify(outputs()));
const speakerAgain = device.effects('audio.override').filter((e) => e.queue === 'main' && e.override === 'speaker');
assert(speakerAgain.length === 1, 'the launch-time observer forces the speaker again on the main queue');
// The app's own calls and the observers' answers settle: every route change
// is logged once with its one result line, and an override an observer asks
// for posts at most one change more, never a chain.
const settle = [
  { plugged: [], routes: ['speaker', 'earpiece', 'auto', 'release', 'earpiece', 'release', 'speaker'] },
  { plugged: [wired], routes: ['speaker', 'release', 'earpiece', 'speaker'] },
  { plugged: [hfp], routes: ['earpiece', 'speaker', 'release', 'auto'] },
];
for (const c of settle) {
  const label = JSON.stringify(c.plugged.map((p) => p.type)) + ': ';
  for (const port of c.plugged) device.plug(port);
  device.run(0.5);
  device.clearEffects();
  for (const route of c.routes) {
    device.page('IOSNative.setAudioRoute(' + JSON.stringify(route) + '); 0');
    device.run(0.5);
  }
  const posts = device.effects('notificationCenter.post').filter((p) => p.name === 'AVAudioSessionRouteChangeNotification');
  const logged = logLines().filter((l) => l.startsWith('[iOS Audio] RouteChange ('));
  const results = logLines().filter((l) => l.startsWith('[iOS Audio] Forced') || l.startsWith('[iOS Audio] External'));
  assert(logged.length === posts.length && results.length === posts.length,
    label + posts.length + ' posts, ' + logged.length + ' logged, ' + results.length + ' results');
  assert(posts.length <= 2 * c.routes.length, label + 'route changes keep coming: ' + posts.length);
  assert(device.effects('log').every((e) => !e.line.startsWith('[iOS Audio]') || e.queue === 'main'),
    label + 'the launch-time observer logs on the main queue');
  for (const port of c.plugged) device.unplug(port.type);
  device.run(0.5);
}
print('ok');
