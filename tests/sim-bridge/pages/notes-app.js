// A page as a web developer writes it for a browser: it waits for
// DOMContentLoaded, turns base64 from its server into text with atob and
// TextDecoder, seals the text's UTF-8 bytes (TextEncoder, btoa) through the
// native bridge, tells the rest of the page through a custom event on window,
// and opens the sealed form again.
'use strict';

const log = [];
window.notesLog = log;
log.push('script ' + document.readyState);

// "Grüße, Welt €" as the server sends it: UTF-8 bytes in base64.
const fromServer = 'R3LDvMOfZSwgV2VsdCDigqw=';

function base64FromUtf8(text) {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function utf8FromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder().decode(bytes);
}

window.addEventListener('notes:sealed', (event) => {
  log.push('sealed ' + event.detail.length);
});

document.addEventListener('DOMContentLoaded', async () => {
  log.push('DOMContentLoaded ' + document.readyState);
  const note = utf8FromBase64(fromServer);
  const size = new TextEncoder().encode(note).length;
  console.log('note:', note, '(' + size + ' bytes)');
  const sealed = await IOSNative.secureEncrypt(base64FromUtf8(note));
  window.dispatchEvent(new CustomEvent('notes:sealed', { detail: sealed }));
  const opened = utf8FromBase64(await IOSNative.secureDecrypt(sealed));
  log.push(opened === note ? 'round trip ok' : 'round trip failed: ' + JSON.stringify(opened));
  console.log('opened:', opened);
});

window.addEventListener('load', () => log.push('load ' + document.readyState));
