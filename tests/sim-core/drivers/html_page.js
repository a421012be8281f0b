// An HTML document from disk: its inline and src scripts run in order, the
// document's life steps reach its DOM, and a click on a form's button changes it.
device.expectPageError('https://app.example/index.html:1: Error: a broken inline script');
device.showWebView();
device.loadFile('https://app.example', 'pages/form/index.html');
assertEqual(device.page('order'), [
  'inline head loading', 'app.js loading', 'inline body sees 0 items', 'after the broken script',
  'DOMContentLoaded interactive', 'load complete',
], 'the scripts in document order, then the document steps');
assertEqual(device.page('document.title'), 'Reminder');
device.page(() => {
  document.getElementById('title').value = 'Call Sam';
  document.getElementById('save').click();
  document.querySelector('input').value = 'Water the plants';
  document.querySelector('button#save').click();
});
assertEqual(device.page("Array.from(document.querySelectorAll('#saved li'), (li) => li.textContent)"),
            ['Call Sam', 'Water the plants'], 'each click adds the typed title');
assertEqual(device.page('[document.querySelector("input") instanceof HTMLInputElement, typeof Node]'), [true, 'function'],
            'the DOM classes are globals');
device.run(1);
const errors = device.effects('page.error');
assertEqual(errors.map((e) => [e.origin, e.line]), [['https://app.example', 1]], 'the broken script, at its line');

// A script-only page is as before: no DOM.
device.load('https://app.example', 'window.x = 1;');
assertEqual(device.page('[typeof document.querySelector, typeof HTMLElement]'), ['undefined', 'undefined']);
