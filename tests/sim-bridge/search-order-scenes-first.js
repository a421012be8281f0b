// A window scene with windows hides the application's own window list, even when
// the web view lives only there: 31 searches find nothing.
device.arrange({
  scenes: [{ windows: [{ root: { view: { subviews: [] } } }] }],
  windows: [{ root: { view: { webView: 'onlyInAppList' } } }],
});
device.launch();
device.run(60);
const attached = device.webViews().filter((v) => v.handlers.length > 0);
assert(attached.length === 0, 'attached: ' + JSON.stringify(attached));
assert(device.effects('eval').length === 0, 'nothing evaluated');
print('ok');
