// A page's unhandled rejections are page errors, with their script, line and
// stack; the ones it handles before the microtasks ran out are not.
device.showWebView();
device.loadFile('https://app.example', 'pages/rejects.js');
device.run(3);
assertEqual(device.effects('page.error').map((e) => [e.frame, e.line, e.message]), [
  [0, 4, 'https://app.example/page.js:4: Unhandled Promise Rejection: Error: save failed'],
  [0, 10, 'https://app.example/page.js:10: Unhandled Promise Rejection: RangeError: no room'],
], 'the two left unhandled, in order');
print('driver done');
