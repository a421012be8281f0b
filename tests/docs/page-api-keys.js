// Prints the members of window.IOSNative as the page script defines them, run
// in a page of the simulated device (JavaScriptCore), one JSON line.
device.showWebView();
device.load('https://app.kestrane.example', '');
device.launch();
device.run(1);
print(JSON.stringify(device.page('Object.keys(window.IOSNative)')));
