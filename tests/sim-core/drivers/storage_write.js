// The first launch on a --state folder: the notes page from disk, two notes
// typed and kept with a click each. localStorage and sessionStorage per origin,
// within the run.
(0, eval)(read('pages/notes/launch.js'));
assertEqual(listed(), [], 'a first launch keeps no notes');
for (const text of ['milk', 'مرحبا']) {
  device.page(`document.getElementById('text').value = ${JSON.stringify(text)}; document.getElementById('keep').click();`);
  device.run(0.1);
}
assertEqual(listed(), ['milk', 'مرحبا'], 'each click keeps the typed note');
assertEqual(opened(), 'مرحبا', 'the sealed note opens to itself');

// The same run: a new process for the page keeps both areas; another origin
// sees neither; a new web view starts a new session.
device.terminateWebProcess();
device.run(0.5);
device.loadFile(origin, 'pages/notes/index.html');
assertEqual([listed(), device.page("sessionStorage.getItem('typed')")], [['milk', 'مرحبا'], 'مرحبا'],
            'both areas after the page process ended');
device.load('https://other.example', '');
assertEqual(device.page('[localStorage.length, localStorage.getItem("notes"), sessionStorage.length]'), [0, null, 0],
            'another origin has areas of its own');
device.destroyWebView();
device.showWebView();
device.run(0.5);
device.load(origin, '');
assertEqual(device.page('[JSON.parse(localStorage.notes).length, sessionStorage.getItem("typed")]'), [2, null],
            'a new web view: the same localStorage, a new sessionStorage');
