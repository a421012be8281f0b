// A page loaded from its file runs as in a browser: DOMContentLoaded after its
// script, atob, TextDecoder and TextEncoder, events on window, and the bridge's
// secure box reached through the page API.
device.launch();
device.showWebView();
device.run(1);  // attached: the page script is a user script of every new document

device.loadFile('https://notes.example', 'pages/notes-app.js');
assertEqual(device.page('notesLog'),
            ['script loading', 'DOMContentLoaded interactive', 'load complete'],
            'the script, then DOMContentLoaded, then load, with their ready states');
assertEqual(device.page('document.readyState'), 'complete', 'ready state once loaded');
device.run(1);
assertEqual(device.page('notesLog').slice(3), ['sealed 60', 'round trip ok'], 'sealed and opened again');
const lines = device.effects('console').map((e) => e.line);
assertEqual(lines, ['note: Grüße, Welt € (17 bytes)', 'opened: Grüße, Welt €'], 'what the page logged');
assertEqual(device.effects('page.error'), [], 'no page error');
assertEqual(device.effects('webView.evalError'), [], 'no answer line threw');

// The same text is what read() gives the driver.
assert(read('pages/notes-app.js').includes("document.addEventListener('DOMContentLoaded'"), 'read gives the file');
for (const [call, message] of [
  [() => read('pages/no-such-page.js'), /^read: cannot read .*no-such-page[.]js$/],
  [() => read('pages'), /^read: cannot read .*pages: it is a folder$/],
  [() => device.loadFile('https://notes.example', 'pages/missing.js'), /^device[.]loadFile: cannot read /],
]) {
  let error = null;
  try { call(); } catch (e) { error = e.message; }
  assert(error !== null && message.test(error), 'misuse is reported: ' + error);
}
