// Within the scenes' windows, in order: the earlier window wins (the key window
// is not preferred), windows without a root controller or root view are
// skipped, and a tree is searched depth first, back to front.
device.arrange({
  scenes: [
    { windowScene: false, windows: [{ root: { view: { webView: 'inOtherScene' } } }] },
    { windows: [
      { root: null },
      { root: { view: null } },
      { root: { view: { subviews: [
        { subviews: [] },
        { subviews: [{ subviews: [{ webView: 'deepFirst' }] }] },
        { webView: 'shallowLater' },
      ] } } },
      { key: true, root: { view: { webView: 'inKeyWindow' } } },
    ] },
    { windows: [{ root: { view: { webView: 'laterScene' } } }] },
  ],
  windows: [{ root: { view: { webView: 'appList' } } }],
});
device.launch();
const attached = device.webViews().filter((v) => v.handlers.length > 0).map((v) => v.name);
assert(attached.length === 1 && attached[0] === 'deepFirst', 'attached: ' + attached);
print('ok');
