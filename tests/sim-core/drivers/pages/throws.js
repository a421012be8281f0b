// A page that fails twice: in its own script, and later in a timer.
function start() {
  throw new Error('boom at start');
}
setTimeout(() => { null.late; }, 2000);
start();
