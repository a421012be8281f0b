// The isolated world's watch on the user's input in one window: (report) ->
// capturing listeners on the window, added before any of the page's scripts
// (so they run before any of the page's listeners, and page code cannot reach
// them), for the events that carry the user's activation. report() is called
// for each one the user made; events a script dispatches are not trusted and
// are not reported.
(report) => {
  const add = EventTarget.prototype.addEventListener, target = self;
  const listener = (event) => { if (event.isTrusted) report(); };
  for (const type of ['pointerdown', 'mousedown', 'touchstart', 'keydown', 'click', 'auxclick'])
    add.call(target, type, listener, true);
}
