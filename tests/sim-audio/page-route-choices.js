// The page's choice through setAudioRoute: profile, activation and override for
// each route text, and the one error line when the platform refuses a step.
function same(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(what + '\n  got:      ' + a + '\n  expected: ' + e);
}
function seen() {
  const out = [];
  for (const e of device.effects()) {
    const err = e.error ? ' ! ' + e.error : '';
    if (e.kind === 'log') out.push(e.line);
    else if (e.kind === 'audio.override') out.push('override ' + e.override + err);
    else if (e.kind === 'audio.setCategory') out.push('category ' + e.category + ' ' + e.mode + ' ' + e.options + err);
    else if (e.kind === 'audio.setActive') out.push((e.active ? 'activate ' : 'deactivate ') + e.options + err);
  }
  device.clearEffects();
  return out;
}
const CALL = 'category AVAudioSessionCategoryPlayAndRecord AVAudioSessionModeVideoChat 44';
const RELEASE = 'category AVAudioSessionCategoryPlayback AVAudioSessionModeDefault 1';
const FORCED = '[iOS Audio] Forced speakerphone (built-in speaker).';
// A change of category is a route change, posted as the phone does: the launch
// observer logs it and forces the speaker.
const POSTED_PLAYBACK = ['[iOS Audio] RouteChange (categoryChange) | Inputs: None | Outputs: [Speaker: Speaker]',
  'override speaker', FORCED];
const POSTED_CALL = ['[iOS Audio] RouteChange (categoryChange) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | ' +
  'Outputs: [Speaker: Speaker]', 'override speaker', FORCED];

device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
device.run(0);
device.clearEffects();

for (const [js, expected] of [
  ["IOSNative.setAudioRoute('speaker')", [CALL, 'activate 0', 'override speaker']],
  ["IOSNative.setAudioRoute('earpiece')", [CALL, 'activate 0', 'override none']],
  ["IOSNative.setAudioRoute('auto')", [CALL, 'activate 0']],
  ['IOSNative.setAudioRoute()', [CALL, 'activate 0']],
  ['IOSNative.setAudioRoute(null)', [CALL, 'activate 0']],
  ["IOSNative.setAudioRoute('')", [CALL, 'activate 0']],
  ["IOSNative.setAudioRoute('Speaker')", [CALL, 'activate 0']],
  ["IOSNative.setAudioRoute('RELEASE')", [CALL, 'activate 0']],
  ["IOSNative.setAudioRoute('release')", ['deactivate 1', RELEASE].concat(POSTED_PLAYBACK)],
  // A message posted by hand with a route that is not a string selects "auto".
  ["window.webkit.messageHandlers.kestraneNative.postMessage({action: 'audioRoute', route: 7})",
    [CALL, 'activate 0'].concat(POSTED_CALL)],
  ["window.webkit.messageHandlers.kestraneNative.postMessage({action: 'audioRoute'})", [CALL, 'activate 0']],
]) {
  device.page(js);
  device.run(0);
  same(seen(), expected, js);
}
// "auto" and its kind leave the override as the last request set it.
device.page("IOSNative.setAudioRoute('earpiece'); IOSNative.setAudioRoute('bluetooth')");
device.run(0);
seen();
same(device.audio().override, 'none', 'override untouched by an unknown route');

const refused = 'Error Domain=NSOSStatusErrorDomain Code=-50 "(null)"';
for (const [route, op, expected] of [
  ['speaker', 'audio.setCategory', [CALL + ' ! ' + refused]],
  ['speaker', 'audio.setActive', [CALL, 'activate 0 ! ' + refused]],
  ['speaker', 'audio.override', [CALL, 'activate 0', 'override speaker ! ' + refused]],
  ['earpiece', 'audio.override', [CALL, 'activate 0', 'override none ! ' + refused]],
  ['auto', 'audio.setActive', [CALL, 'activate 0 ! ' + refused]],
  ['release', 'audio.setActive', ['deactivate 1 ! ' + refused]],
  ['release', 'audio.setCategory', ['deactivate 1', RELEASE + ' ! ' + refused]],
]) {
  device.failNext(op, refused);
  device.page('IOSNative.setAudioRoute(' + JSON.stringify(route) + ')');
  device.run(0);
  same(seen(), expected.concat(['[KestraneAudio] route error: ' + refused]), route + ' with ' + op + ' refused');
}
// The page gets no answer for any of it.
same(device.effects('eval'), [], 'no page callback');
