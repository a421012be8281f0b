// Launch with the shell's page already shown, then devices coming and going and
// the page's choices in between: every log line whole, every override request.
function same(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(what + '\n  got:      ' + a + '\n  expected: ' + e);
}
// Log lines and audio calls since the last look, then forget them.
function seen() {
  const out = [];
  for (const e of device.effects()) {
    if (e.kind === 'log') out.push(e.line);
    else if (e.kind === 'audio.override') out.push('override ' + e.override + (e.error ? ' ! ' + e.error : ''));
    else if (e.kind === 'audio.setCategory') out.push('category ' + e.category + ' ' + e.mode + ' ' + e.options + (e.error ? ' ! ' + e.error : ''));
    else if (e.kind === 'audio.setActive') out.push((e.active ? 'activate ' : 'deactivate ') + e.options + (e.error ? ' ! ' + e.error : ''));
  }
  device.clearEffects();
  return out;
}
const port = (type, name) => ({ type, name });
const mic = port('MicrophoneBuiltIn', 'iPhone Microphone');
const speaker = port('Speaker', 'Speaker');
const receiver = port('Receiver', 'Receiver');
const headsetMic = port('MicrophoneWired', 'Headset Microphone');
const headphones = port('Headphones', 'Headphones');
const airpods = port('BluetoothHFP', 'AirPods');
const FORCED = '[iOS Audio] Forced speakerphone (built-in speaker).';
const EXTERNAL = '[iOS Audio] External output active; cleared speaker override to preserve accessory route.';
const PLAY_AND_RECORD = 'category AVAudioSessionCategoryPlayAndRecord AVAudioSessionModeVideoChat 44';
function change(c) { device.routeChange(c); device.run(0); }

device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
device.run(0);
same(device.effects('notificationCenter.addObserver')
  .filter((e) => e.name === 'AVAudioSessionRouteChangeNotification').map((e) => e.queue),
  [null, 'main'], 'handleRouteChange on the posting thread (attach), then the launch observer on the main queue');
// The launch's category change is a route change of its own, posted from the
// session's queue once the launch has registered its observer.
same(seen(), [PLAY_AND_RECORD, 'activate 1',
  '[iOS Audio] RouteChange (categoryChange) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: [Speaker: Speaker]',
  'override speaker', FORCED], 'launch profile, then the route change it posts');

// Headphones in: both observers clear the override (the bridge's first, inside the post).
change({ reason: 1, inputs: [headsetMic], outputs: [headphones] });
same(seen(), ['override none',
  '[iOS Audio] RouteChange (newDeviceAvailable) | Inputs: [MicrophoneWired: Headset Microphone] | Outputs: [Headphones: Headphones]',
  'override none', EXTERNAL], 'headphones plugged in');
// Out again: only the launch observer acts, forcing the speaker.
change({ reason: 2, inputs: [mic], outputs: [speaker] });
same(seen(), ['[iOS Audio] RouteChange (oldDeviceUnavailable) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: [Speaker: Speaker]',
  'override speaker', FORCED], 'headphones unplugged');
same(device.audio().override, 'speaker', 'override after unplugging');

// Reasons without a name, and reasons that are not unsigned integers.
for (const [c, name] of [
  [{ reason: 0 }, 'reason(0)'], [{ reason: 5 }, 'reason(5)'], [{ reason: 42 }, 'reason(42)'],
  [{}, 'unknown'], [{ userInfo: false }, 'unknown'], [{ reason: -1 }, 'unknown'], [{ reason: 1.5 }, 'unknown'],
  [{ reason: '1' }, 'unknown'], [{ reason: null }, 'unknown'],
]) {
  change(Object.assign({ inputs: [mic], outputs: [receiver] }, c));
  same(seen(), ['[iOS Audio] RouteChange (' + name + ') | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: [Receiver: Receiver]',
    'override speaker', FORCED], 'reason ' + JSON.stringify(c));
}

// Empty port lists read "None"; no outputs means no accessory: the speaker.
change({ reason: 8, outputs: [speaker] });
same(seen(), ['[iOS Audio] RouteChange (routeConfigurationChange) | Inputs: None | Outputs: [Speaker: Speaker]', 'override speaker', FORCED], 'no inputs');
change({ reason: 7, inputs: [mic] });
same(seen(), ['[iOS Audio] RouteChange (noSuitableRouteForCategory) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: None', 'override speaker', FORCED], 'no outputs');

// "earpiece" lasts until the next route change.
device.page("IOSNative.setAudioRoute('earpiece')");
device.run(0);
same(seen(), [PLAY_AND_RECORD, 'activate 0', 'override none'], 'earpiece');
change({ reason: 4, inputs: [mic], outputs: [receiver] });
same(seen(), ['[iOS Audio] RouteChange (override) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: [Receiver: Receiver]',
  'override speaker', FORCED], 'route change after earpiece');
same(device.audio().override, 'speaker', 'speaker again');

// A Bluetooth headset in the call profile: every change ends with override none from both observers.
device.page("IOSNative.setAudioRoute('speaker')");
device.run(0);
same(seen(), [PLAY_AND_RECORD, 'activate 0', 'override speaker'], 'speaker');
for (const [reason, name] of [[1, 'newDeviceAvailable'], [3, 'categoryChange'], [4, 'override'], [8, 'routeConfigurationChange']]) {
  change({ reason, inputs: [airpods], outputs: [airpods] });
  same(seen(), ['override none',
    '[iOS Audio] RouteChange (' + name + ') | Inputs: [BluetoothHFP: AirPods] | Outputs: [BluetoothHFP: AirPods]',
    'override none', EXTERNAL], 'headset, reason ' + reason);
}
same(device.audio().override, 'none', 'headset keeps its route');

// "release", then a route change whose override the platform refuses.
device.page("IOSNative.setAudioRoute('release')");
device.run(0);
// Its category change is posted too: in playback the bridge's observer leaves
// the headset alone, the launch one clears the override for it.
same(seen(), ['deactivate 1', 'category AVAudioSessionCategoryPlayback AVAudioSessionModeDefault 1',
  '[iOS Audio] RouteChange (categoryChange) | Inputs: [BluetoothHFP: AirPods] | Outputs: [BluetoothHFP: AirPods]',
  'override none', EXTERNAL], 'release');
const refusal = 'Error Domain=NSOSStatusErrorDomain Code=-50 "(null)"';
device.failNext('audio.override', refusal);
change({ reason: 2, inputs: [mic], outputs: [speaker] });
same(seen(), ['[iOS Audio] RouteChange (oldDeviceUnavailable) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: [Speaker: Speaker]',
  'override speaker ! ' + refusal, '[iOS Audio] Error adjusting overrideOutputAudioPort: ' + refusal], 'refused override after release');
// In the playback category the bridge's observer leaves an accessory alone; the launch one still clears.
change({ reason: 1, outputs: [headphones] });
same(seen(), ['[iOS Audio] RouteChange (newDeviceAvailable) | Inputs: None | Outputs: [Headphones: Headphones]', 'override none', EXTERNAL],
  'headphones after release');
const a = device.audio();
same([a.category, a.active], ['AVAudioSessionCategoryPlayback', false], 'session after release');
