// No window scene has windows: the application's window list is searched, in
// order.
device.arrange({
  scenes: [{ windowScene: true, windows: [] }, { windowScene: false }],
  windows: [{ root: { view: { subviews: [] } } }, { root: { view: { webView: 'first' } } },
            { root: { view: { webView: 'second' } } }],
});
device.launch();
const attached = device.webViews().filter((v) => v.handlers.length > 0).map((v) => v.name);
assert(attached.length === 1 && attached[0] === 'first', 'attached: ' + attached);
print('ok');
