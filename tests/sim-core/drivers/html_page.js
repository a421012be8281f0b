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

// Forms: a submit button's click, and requestSubmit(), fire a cancelable
// `submit` on the form (the page cancels it here); a plain button submits nothing.
device.page(() => {
  document.getElementById('send').click();
  document.getElementById('reminder').requestSubmit();
  document.getElementById('save').click();
});
assertEqual(device.page('submits'), ['send', null], 'the submitter, or null for requestSubmit()');
assertEqual(device.page(() => {
  try { document.getElementById('reminder').requestSubmit(document.getElementById('save')); } catch (e) { return e.name; }
}), 'TypeError', 'requestSubmit() of a button that does not submit');
device.run(1);
assertEqual(device.effects('form.submit'), [], 'a cancelled submission goes nowhere');
assertEqual(device.page('document.title'), 'Reminder', 'still the same page');

// Not cancelled: the main frame goes to the form's action with its fields (the
// checked box, not the other; no disabled field; the button that submitted).
device.page('letItGo = true; document.getElementById("send").click()');
device.run(1);
assertEqual(device.effects('form.submit').map(({url, method, body, user}) => ({url, method, body, user})), [{
  url: 'https://app.example/saved.html?title=Water+the+plants&daily=yes&via=button', method: 'get', body: '', user: true,
}], 'the submission, as a GET of the fields');
assertEqual(device.effects('navigation').map((e) => [e.origin, e.user, e.loaded]), [['https://app.example', true, true]],
            'a navigation the user started');
assertEqual(device.page('[document.title, window.arrived]'), ['Saved', true], 'the action page is shown');

// submit() fires no event; a POST to a page the origin does not have is a page
// error, and one elsewhere is a navigation the shell judges.
device.expectPageError('is not followed: https://app.example serves no page at /gone.html');
device.clearEffects();
device.page("document.getElementById('again').submit(); document.getElementById('elsewhere').requestSubmit()");
device.run(1);
assertEqual(device.effects('form.submit').map(({url, method, body, user}) => ({url, method, body, user})), [
  {url: 'https://app.example/gone.html', method: 'post', body: 'note=Gr%C3%BC%C3%9Fe+%26+more&when=Later', user: false},
  {url: 'https://help.example/ask?q=a+b', method: 'get', body: '', user: false},
], 'both submissions');
assertEqual(device.effects('navigation').map((e) => [e.origin, e.user]), [['https://help.example', false]],
            'only the one that can be followed navigates');
assertEqual(device.effects('page.error').map((e) => e.message), [
  "the form's submission to https://app.example/gone.html is not followed: https://app.example serves no page at /gone.html",
], 'the one that cannot says so');

// A script-only page is as before: no DOM.
device.load('https://app.example', 'window.x = 1;');
assertEqual(device.page('[typeof document.querySelector, typeof HTMLElement]'), ['undefined', 'undefined']);
