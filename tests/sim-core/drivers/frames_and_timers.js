// A page at one origin with a sub-frame at another: both post to a handler the
// driver registered, and a timer fires at its virtual time.
device.showWebView();
device.addHandler('probe');
device.load('https://app.example', () => {
  window.webkit.messageHandlers.probe.postMessage({ from: 'main', at: Date.now() });
  setTimeout(() => {
    console.log('timer fired');
    window.webkit.messageHandlers.probe.postMessage({ from: 'timer' });
  }, 1500);
});
const index = device.addFrame('https://widgets.example:8443', () => {
  window.webkit.messageHandlers.probe.postMessage({ from: 'sub', origin: location.origin });
});
assertEqual(index, 1, 'sub-frame index');
assertEqual(device.effects('message'), [], 'nothing is delivered inside the posting call');

device.run(1);
const t0 = device.start;
const first = device.effects('message').map((e) => ({ dt: e.t - t0, body: e.body, frame: e.frame }));
assertEqual(first, [
  { dt: 0, body: { from: 'main', at: t0 * 1000 }, frame: { isMainFrame: true, origin: 'https://app.example' } },
  { dt: 0, body: { from: 'sub', origin: 'https://widgets.example:8443' },
    frame: { isMainFrame: false, origin: 'https://widgets.example:8443' } },
], 'the two messages');
assertEqual(device.effects('console'), [], 'the timer waits for its time');

device.run(1);
const fired = device.effects('console').map((e) => ({ dt: e.t - t0, line: e.line, frame: e.frame }));
assertEqual(fired, [{ dt: 1.5, line: 'timer fired', frame: 0 }], 'the timer fired at +1.5 s');
const last = device.effects('message').pop();
assertEqual([last.t - t0, last.body.from], [1.5, 'timer'], 'the timer posted at +1.5 s');
assertEqual(device.now() - t0, 2, 'the clock stands where run left it');
for (const e of device.effects()) print((e.t - t0).toFixed(3), e.kind, JSON.stringify(e.body || e.line || e.origin || ''));
