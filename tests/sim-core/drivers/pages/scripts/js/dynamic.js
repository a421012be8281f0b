// Scripts this page adds as it runs, each with what a browser does with it.
window.order = [];
const box = document.getElementById('box');
const inline = document.createElement('script');
inline.textContent = "order.push('inline added, at once')";
order.push('before append');
box.appendChild(inline);
order.push('after append');
box.appendChild(inline);  // moved: it ran already

const src = document.createElement('script');
src.src = 'js/added.js';
src.addEventListener('load', () => order.push('load of added.js'));
document.body.appendChild(src);
order.push('added.js not yet');

const missing = document.createElement('script');
missing.setAttribute('src', 'js/nowhere.js');
missing.addEventListener('error', () => order.push('error of nowhere.js'));
document.body.append(missing);

const fragment = document.createDocumentFragment();
const inFragment = document.createElement('script');
inFragment.textContent = "order.push('from a fragment')";
fragment.appendChild(inFragment);
order.push('in a fragment, not yet');
box.before(fragment);

const detached = document.createElement('div');
const notConnected = document.createElement('script');
notConnected.textContent = "order.push('a script outside the document never runs')";
detached.appendChild(notConnected);

const thrower = document.createElement('script');
thrower.textContent = "throw new Error('an added script throws')";
box.appendChild(thrower);
order.push('after the thrower');

// Markup set as text makes scripts that never run, even when moved later.
box.innerHTML = "<script>order.push('innerHTML never runs')</scr" + "ipt>";
box.insertAdjacentHTML('beforeend', "<script>order.push('insertAdjacentHTML never runs')</scr" + "ipt>");
document.body.appendChild(box.querySelector('script'));
