// What both notes drivers share (evaluated in the driver): the launch with the
// notes page from disk, the notes it lists, and the sealed note opened by the
// device (its answer comes on the main queue); var, as an evaluated script's
// const stays inside it.
var origin = 'https://app.example';
var listed = () => device.page("Array.from(document.querySelectorAll('#kept li'), (li) => li.textContent)");
var opened = () => {
  device.page('openSealed().then((text) => { window.opened = text; }), 0');
  device.run(0.1);
  return device.page('window.opened');
};
device.launch();
device.showWebView();
device.run(0.5);
device.loadFile(origin, 'pages/notes/index.html');
