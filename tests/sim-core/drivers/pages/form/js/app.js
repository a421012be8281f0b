// The page's own script, from a file beside the document.
order.push('app.js ' + document.readyState);
window.submits = [];
document.addEventListener('DOMContentLoaded', () => {
  order.push('DOMContentLoaded ' + document.readyState);
  document.getElementById('save').addEventListener('click', () => {
    const li = document.createElement('li');
    li.textContent = document.querySelector('#reminder input[name=title]').value;
    document.getElementById('saved').appendChild(li);
  });
  // The page keeps the form to itself until it says otherwise.
  document.getElementById('reminder').addEventListener('submit', (e) => {
    submits.push(e.submitter ? e.submitter.id : null);
    if (!window.letItGo) e.preventDefault();
  });
});
window.addEventListener('load', () => order.push('load ' + document.readyState));
