// The category is refused at launch: one line, no activation, the observer
// registered all the same and working.
function same(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(what + '\n  got:      ' + a + '\n  expected: ' + e);
}
const refusal = 'Error Domain=NSOSStatusErrorDomain Code=561017449 "Session activation failed" UserInfo={NSLocalizedDescription=Session activation failed}';
device.failNext('audio.setCategory', refusal);
device.launch();
device.run(0);

same(device.effects('log').map((e) => e.line), ['[iOS Audio] Failed to configure audio session: ' + refusal], 'the one failure line');
same(device.effects('audio.').map((e) => e.kind), ['audio.setCategory'], 'no activation after the refusal');
same(device.effects('audio.setCategory')[0].error, refusal, 'the refused call');
const a = device.audio();
same([a.category, a.active], ['AVAudioSessionCategorySoloAmbient', false], 'session as the platform left it');
same(device.effects('notificationCenter.addObserver')
  .filter((e) => e.name === 'AVAudioSessionRouteChangeNotification').map((e) => e.queue), ['main'],
  'launch observer registered (no web view yet, so no bridge observer)');

device.clearEffects();
device.routeChange({ reason: 1, inputs: [{ type: 'BluetoothHFP', name: 'AirPods' }], outputs: [{ type: 'BluetoothA2DPOutput', name: 'AirPods' }] });
device.run(0);
same(device.effects('log').map((e) => e.line), [
  '[iOS Audio] RouteChange (newDeviceAvailable) | Inputs: [BluetoothHFP: AirPods] | Outputs: [BluetoothA2DPOutput: AirPods]',
  '[iOS Audio] External output active; cleared speaker override to preserve accessory route.'], 'observer works after the refusal');
same(device.effects('audio.override').map((e) => e.override), ['none'], 'one override');
