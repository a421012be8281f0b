// A page that leaves two promises rejected with nobody handling them (an async
// function's, and one made in a timer 2 s later) and handles two others in time.
async function save() {
  throw new Error('save failed');
}
save();
const late = Promise.reject(new Error('handled in a microtask'));
queueMicrotask(() => late.catch(() => {}));
Promise.reject(new Error('handled at once')).catch(() => {});
setTimeout(() => Promise.reject(new RangeError('no room')), 2000);
