// Arranged scenes, windows and web views; the shell's web view lives beside them.
const names = device.arrange({
  scenes: [
    { windowScene: false, windows: [{ root: { view: { webView: 'hidden' } } }] },
    { windows: [
      { id: 'plain', root: null },
      { id: 'main', key: true, root: { view: { subviews: [{}, { subviews: [{ webView: 'nested' }] }] },
                                       presented: { alert: { title: 'Busy', actions: ['OK'] } } } },
    ] },
  ],
  windows: ['main', { root: { view: { webView: 'appOnly' } } }],
});
assertEqual(names, ['appOnly', 'hidden', 'nested']);
assertEqual(device.effects(), [], 'arranging records nothing');
assertEqual(device.alert().title, 'Busy', 'an arranged alert is found');

device.selectWebView('nested');
device.addHandler('probe');
device.load('https://nested.example', "webkit.messageHandlers.probe.postMessage(location.origin)");
device.run(0);
assertEqual(device.effects('message').map((e) => e.body), ['https://nested.example']);
assertEqual(device.webViews().map((v) => [v.name, v.handlers, v.origin]),
            [['appOnly', [], 'null'], ['hidden', [], 'null'], ['nested', ['probe'], 'https://nested.example']]);

device.tapAlert('OK');
assertEqual(device.alert(), null);
device.destroyWebView();
assertEqual(device.webViews().map((v) => v.name), ['appOnly', 'hidden']);
let message = null;
try { device.page('1'); } catch (e) { message = e.message; }
assertEqual(message, 'device.page: the web view "nested" was destroyed');

device.selectWebView();
device.showWebView({ after: 2 });
device.run(1.5);
assertEqual(device.webViews().length, 2, 'the shell has not shown its web view yet');
device.run(0.5);
assertEqual(device.webViews()[0].name, '', 'the shell\'s web view comes first');
