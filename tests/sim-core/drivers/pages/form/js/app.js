// The page's own script, from a file beside the document.
order.push('app.js ' + document.readyState);
document.addEventListener('DOMContentLoaded', () => {
  order.push('DOMContentLoaded ' + document.readyState);
  document.getElementById('save').addEventListener('click', () => {
    const li = document.createElement('li');
    li.textContent = document.querySelector('#reminder input[name=title]').value;
    document.getElementById('saved').appendChild(li);
  });
});
window.addEventListener('load', () => order.push('load ' + document.readyState));
