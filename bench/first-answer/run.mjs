// The time from a process's start to the first call its page gets answered:
// the desktop host (build/kestrane) against the plain WebKit floor (floor.c),
// each started afresh, alternating, ROUNDS times each, its page served from
// loopback. The host's page seals a value with IOSNative.secureEncrypt at
// parse time; the time ends when the page's console line about the answer
// comes out. It runs once from an empty data folder each round and once from
// the folder a first run left ("kept").
//
//   node run.mjs KESTRANE FLOOR OUT.json [ROUNDS]    (FIRST_ANSWER_STDERR=1: the programs' standard error shown)
//
// Under a display (run.sh starts Xvfb when there is none).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const [kestrane, floor, out, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText || 9);

const pages = {
  '/host.html': `<meta charset="utf-8"><script>
IOSNative.secureEncrypt(btoa('first')).then((v) => console.log('first-answer ' + (v ? 'sealed' : 'empty')));
</script>`,
  '/floor.html': `<meta charset="utf-8"><script>
window.__answer = (v) => window.webkit.messageHandlers.floor.postMessage('answered ' + v);
window.webkit.messageHandlers.floor.postMessage({id: 'i0', data: btoa('first')});
</script>`,
};
const server = http.createServer((request, response) => {
  const page = pages[request.url];
  response.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8', Connection: 'close' });
  response.end(page || '');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// Milliseconds from the spawn to the first line of stdout holding `marker`.
function timeToLine(command, args, marker, env) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', process.env.FIRST_ANSWER_STDERR ? 'inherit' : 'ignore'] });
    let text = '';
    let done = false;
    let exited = false;
    const exit = new Promise((r) => child.once('exit', () => { exited = true; r(); }));
    const timer = setTimeout(() => finish(new Error(`${command}: no "${marker}" within 30 s`)), 30000);
    function finish(error, ms) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (!exited) child.kill('SIGTERM');
      exit.then(() => (error ? reject(error) : resolve(ms)));
    }
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes(marker)) finish(null, Number(process.hrtime.bigint() - started) / 1e6);
    });
    child.on('error', (e) => finish(e));
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const results = { floor: [], empty: [], kept: [] };
// One set of XDG folders for the whole run (a folder gone under a service that
// a run started, such as the accessibility bus, would stall the next one); each
// round's host gets a data folder of its own.
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrane-first-answer-'));
const env = { XDG_DATA_HOME: path.join(root, 'data'), XDG_CACHE_HOME: path.join(root, 'cache') };
// Round 0 warms the disk cache and the shared libraries up and is not counted.
for (let round = 0; round <= rounds; round++) {
  const home = fs.mkdtempSync(path.join(root, 'round-'));
  try {
    const floorMs = await timeToLine(floor, [`${origin}/floor.html`], 'first-answer', env);
    const hostArgs = [`--url=${origin}/host.html`, '--console', `--state=${path.join(home, 'state')}`];
    const emptyMs = await timeToLine(kestrane, hostArgs, 'first-answer sealed', env);
    const keptMs = await timeToLine(kestrane, hostArgs, 'first-answer sealed', env);
    if (round > 0) {
      results.floor.push(floorMs);
      results.empty.push(emptyMs);
      results.kept.push(keptMs);
    }
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}
server.close();
fs.rmSync(root, { recursive: true, force: true });
const summary = Object.fromEntries(Object.entries(results).map(([k, v]) => [k, { medianMs: median(v), runsMs: v }]));
fs.writeFileSync(out, JSON.stringify(summary, null, 2) + '\n');
for (const [k, v] of Object.entries(summary)) console.log(`${k}: median ${v.medianMs.toFixed(0)} ms`);
console.log(`empty - floor: ${(summary.empty.medianMs - summary.floor.medianMs).toFixed(0)} ms (target: at most 150)`);
