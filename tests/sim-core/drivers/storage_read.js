// The next launch on the same --state folder: the notes are still listed, and
// the note sealed in the first launch opens.
(0, eval)(read('pages/notes/launch.js'));
assertEqual(listed(), ['milk', 'مرحبا'], 'the notes after a relaunch');
assertEqual(device.page('sessionStorage.length'), 0, 'a relaunch starts a new session');
assertEqual(opened(), 'مرحبا', 'the note sealed before the relaunch opens');
