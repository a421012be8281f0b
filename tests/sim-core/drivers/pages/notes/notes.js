// Notes kept in localStorage; the last one also sealed by the device, and its
// sealed form kept beside them.
const kept = () => JSON.parse(localStorage.getItem('notes') || '[]');
const show = () => {
  const list = document.getElementById('kept');
  list.textContent = '';
  for (const text of kept()) {
    const li = document.createElement('li');
    li.textContent = text;
    list.appendChild(li);
  }
};
document.addEventListener('DOMContentLoaded', () => {
  show();
  document.getElementById('keep').addEventListener('click', () => {
    const text = document.getElementById('text').value;
    localStorage.setItem('notes', JSON.stringify([...kept(), text]));
    sessionStorage.setItem('typed', text);
    show();
    const bytes = btoa(String.fromCharCode(...new TextEncoder().encode(text)));
    IOSNative.secureEncrypt(bytes).then((sealed) => { localStorage.sealed = sealed; });
  });
});
window.openSealed = () => IOSNative.secureDecrypt(localStorage.sealed).then((b64) =>
  new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))));
