// The scripts of HTML documents: those of the parsed document in document order,
// each a turn of its own, and those the page adds as it runs, as a browser runs
// them. Each case is a document beside this driver: what `order` holds once it
// loaded and a second passed, and the page errors it made (the script and why).
const cases = [
  ['pages/scripts/order.html', [
    'inline 1', 'one.js', 'microtask of inline 3', 'inline 4 after the microtask', 'one.js', 'last, at loading',
  ], [
    'https://app.example/order.html: an inline script is a module script, which the simulated device does not run (classic scripts only)',
    'https://app.example/order.html: the script js/one.js is a module script, which the simulated device does not run (classic scripts only)',
    'https://app.example/order.html: the script js/missing.js could not be loaded: https://app.example serves no file at /js/missing.js',
    'https://app.example/order.html: the script https://cdn.example/lib.js could not be loaded: https://cdn.example/lib.js is not on https://app.example',
  ]],
  ['pages/scripts/dynamic.html', [
    'before append', 'inline added, at once', 'after append', 'added.js not yet', 'in a fragment, not yet',
    'from a fragment', 'after the thrower', 'added.js runs', 'load of added.js', 'error of nowhere.js',
  ], [
    'https://app.example/dynamic.html:1: Error: an added script throws',
    'https://app.example/dynamic.html: the script js/nowhere.js could not be loaded: https://app.example serves no file at /js/nowhere.js',
  ]],
];
device.expectPageError(/module script|could not be loaded|an added script throws/);
device.showWebView();
for (const [file, order, errors] of cases) {
  device.clearEffects();
  device.loadFile('https://app.example', file);
  device.run(1);
  assertEqual(device.page('order'), order, file + ': what ran, in order');
  assertEqual(device.effects('page.error').map((e) => e.message), errors, file + ': its page errors');
}
