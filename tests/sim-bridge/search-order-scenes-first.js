// A window scene with windows hides the application's own window list, even when
// the web view lives only there: 31 searches find nothing.
function expect(ok, what) { if (!ok) throw new Error(what); }
device.arrange({
  scenes: [{ windows: [{ root: { view: { subviews: [] } } }] }],
  windows: [{ root: { view: { webView: 'onlyInAppList' } } }],
});
device.launch();
device.run(60);
const attached = device.webViews().filter((v) => v.handlers.length > 0);
expect(attached.length === 0, 'attached: ' + JSON.stringify(attached));
expect(device.effects('eval').length === 0, 'nothing evaluated');
print('ok');
