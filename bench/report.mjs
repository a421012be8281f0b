// Writes the benchmark table: every Google Benchmark JSON file in a folder and,
// when present, the page-road results, side by side in one table, printed and
// written to bench/results.md with how to reproduce it and the targets.
//
//   node bench/report.mjs RESULTS_DIR OUTPUT.md
//
// RESULTS_DIR holds <name>.json from `bench_<name> --benchmark_out_format=json`
// and page-road.json from the page-road runner. The text of bench/profile.md, the
// notes on where the time goes, is carried into the report under the table.
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { execFileSync } from 'node:child_process';

const [resultsDir, output] = process.argv.slice(2);
if (!resultsDir || !output) {
  console.error('usage: node bench/report.mjs RESULTS_DIR OUTPUT.md');
  process.exit(2);
}
const here = path.dirname(new URL(import.meta.url).pathname);

const KiB = 1024;
const MiB = 1024 * KiB;
const sizeName = (n) => (n >= MiB && n % MiB === 0 ? `${n / MiB} MiB` : n >= KiB && n % KiB === 0 ? `${n / KiB} KiB` : `${n} B`);
const time = (ns) =>
  ns >= 1e9 ? `${(ns / 1e9).toFixed(2)} s` : ns >= 1e6 ? `${(ns / 1e6).toFixed(2)} ms` : ns >= 1e3 ? `${(ns / 1e3).toFixed(2)} µs` : `${ns.toFixed(0)} ns`;
const rate = (bytesPerSecond) =>
  bytesPerSecond >= 1024 * MiB ? `${(bytesPerSecond / (1024 * MiB)).toFixed(2)} GiB/s` : `${(bytesPerSecond / MiB).toFixed(1)} MiB/s`;
const count = (perSecond) => (perSecond >= 1e6 ? `${(perSecond / 1e6).toFixed(2)} M/s` : `${(perSecond / 1e3).toFixed(1)} k/s`);
const toNs = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };

const rows = [];  // { group, name, time, throughput, notes }
const targets = [];  // { what, value, met }
let context = null;

// ---- Google Benchmark files ----------------------------------------------------
const files = fs.existsSync(resultsDir) ? fs.readdirSync(resultsDir).filter((f) => f.endsWith('.json') && !f.startsWith('page-road')).sort() : [];
for (const file of files) {
  const data = JSON.parse(fs.readFileSync(path.join(resultsDir, file), 'utf8'));
  context ??= data.context;
  const group = file.replace(/\.json$/, '');
  for (const b of data.benchmarks ?? []) {
    if (b.run_type === 'aggregate' && b.aggregate_name !== 'median') continue;
    if (b.error_occurred) {
      rows.push({ group, name: b.name, time: '-', throughput: '-', notes: `error: ${b.error_message}` });
      continue;
    }
    const ns = b.real_time * (toNs[b.time_unit] ?? 1);
    const through = b.bytes_per_second ? rate(b.bytes_per_second) : b.items_per_second ? count(b.items_per_second) : '';
    const skip = new Set(['bytes_per_second', 'items_per_second']);
    const extra = Object.entries(b)
      .filter(([k, v]) => typeof v === 'number' && !skip.has(k) && !['real_time', 'cpu_time', 'iterations', 'repetitions', 'repetition_index', 'threads', 'family_index', 'per_family_instance_index'].includes(k))
      .map(([k, v]) => `${k}=${Number.isInteger(v) ? v : v.toFixed(2)}`);
    rows.push({ group, name: b.name.replace(/_median$/, ''), time: time(ns), throughput: through, notes: extra.join(', ') });
    // The secure box: the native path at half of raw AES-GCM's throughput or
    // better from 1 MiB on, and a 16 MiB request within 2.5 times its payload.
    const args = Object.fromEntries([...b.name.matchAll(/(\w+):(\d+)/g)].map((m) => [m[1], Number(m[2])]));
    if (group === 'secure_box' && b.name.startsWith('BM_NativeVsRaw/') && args.bytes >= MiB)
      targets.push({ what: `secure box ${args.open ? 'decrypt' : 'encrypt'} ≥ 0.5× raw AES-GCM at ${sizeName(args.bytes)}`, value: `${b.native_vs_raw.toFixed(2)}×`, met: b.native_vs_raw >= 0.5 });
    if (group === 'secure_box' && /^BM_Native(En|De)crypt\//.test(b.name) && args.bytes === 16 * MiB && args.inplace === 0)
      targets.push({ what: `secure box ${b.name.includes('Encrypt') ? 'encrypt' : 'decrypt'} peak ≤ 2.5× payload at 16 MiB`, value: `${b.peak_x_payload.toFixed(2)}×`, met: b.peak_x_payload <= 2.5 });
  }
}

// ---- bursts: 30,000 reminders, 10,000 forced update checks ----------------------
const burst = (name, benchmark) => {
  const file = path.join(resultsDir, `${name}.json`);
  if (!fs.existsSync(file)) return null;
  return (JSON.parse(fs.readFileSync(file, 'utf8')).benchmarks ?? []).find((b) => b.name.startsWith(benchmark) && !b.error_occurred) ?? null;
};
const reminders = burst('reminders', 'BM_ThirtyThousandReminders');
if (reminders) {
  targets.push({ what: 'every one of 30,000 reminders stored', value: `${reminders.rows_in_store} in ${reminders.stored_s.toFixed(2)} s`, met: reminders.rows_in_store === reminders.reminders });
  targets.push({ what: 'reminders stored at a steady rate: last tenth ≥ 0.5× the first', value: `${reminders.last_over_first_tenth.toFixed(2)}×`, met: reminders.last_over_first_tenth >= 0.5 });
  targets.push({ what: 'a settings query during the burst waits ≤ 100 ms', value: `${reminders.longest_status_query_ms.toFixed(1)} ms`, met: reminders.longest_status_query_ms <= 100 });
}
const updates = burst('update_checks', 'BM_TenThousandForcedChecks');
if (updates) {
  const main = updates.main_thread_checks_s + updates.main_thread_prompts_s;
  targets.push({ what: 'main thread for 10,000 forced update checks ≤ 1 s', value: `${main.toFixed(2)} s`, met: main <= 1 });
  targets.push({ what: 'memory growth with 10,000 checks in flight ≤ 32 MiB', value: `${updates.rss_growth_in_flight_MiB.toFixed(1)} MiB`, met: updates.rss_growth_in_flight_MiB <= 32 });
  targets.push({ what: 'every forced check made and answered', value: `${updates.server_answered} of ${updates.checks}`, met: updates.server_answered === updates.checks && updates.answered === updates.checks });
}

// ---- the main thread under a busy key store -------------------------------------
// Bursts of 1, 200 and 1000 requests against each refusing store: the longest
// stretch the main thread spent on one, at most 100 ms.
const busyStores = ['a locked file store', 'a stopped keyring daemon', 'a keyring daemon gone'];
const busyFile = path.join(resultsDir, 'key_store_busy.json');
if (fs.existsSync(busyFile)) {
  const longest = new Map();  // store -> the burst with the longest stall
  for (const b of JSON.parse(fs.readFileSync(busyFile, 'utf8')).benchmarks ?? []) {
    const m = b.name.match(/^BM_BusyStoreBurst\/store:(\d+)\/requests:(\d+)/);
    if (!m || b.error_occurred) continue;
    const seen = longest.get(m[1]);
    if (!seen || b.stall_ms > seen.stall) longest.set(m[1], { stall: b.stall_ms, requests: m[2] });
  }
  for (const [store, { stall, requests }] of [...longest].sort())
    targets.push({ what: `main thread stalled ≤ 100 ms by a burst of 1, 200 or 1000 requests against ${busyStores[store]}`, value: `${stall.toFixed(1)} ms (${requests} requests)`, met: stall <= 100 });
}

// ---- the page road -------------------------------------------------------------
// Per size and direction: WebKit's own plain road (the floor), the secure road
// as a multiple of it, and the project's own transport with no work behind it
// as a second column; the secure road's round beside WebCrypto's; the resident
// peaks of the app and the web processes at the largest size.
const roadFile = path.join(resultsDir, 'page-road.json');
let road = null;
const roadTable = [];
const cryptoTable = [];
const memoryTable = [];
const loadTable = [];
if (fs.existsSync(roadFile)) {
  road = JSON.parse(fs.readFileSync(roadFile, 'utf8'));
  const ms = (x) => time(x * 1e6);
  roadTable.push('| Size | Direction | Plain floor | Secure road | Road ÷ plain floor | Project floor | Road ÷ project floor | Native work per message |',
                 '|---|---|---|---|---|---|---|---|');
  cryptoTable.push('| Size | Secure road (encrypt + decrypt) | WebCrypto AES-GCM + base64 | Road ÷ WebCrypto |', '|---|---|---|---|');
  const native = (action, length) => (road.native ?? []).find((n) => n.action === action && n.dataLength === length);
  for (const r of road.results ?? []) {
    if (!r.floor || !r.secure) continue;
    const name = sizeName(r.size);
    const b64 = 4 * Math.ceil(r.size / 3);
    const sealed = 4 * Math.ceil((r.size + 28) / 3);
    for (const dir of ['encrypt', 'decrypt']) {
      const ratio = r.secure[dir] / r.floor[dir];
      const own = r.echo ? r.secure[dir] / r.echo[dir] : NaN;
      const n = native(dir === 'encrypt' ? 'secureEncrypt' : 'secureDecrypt', dir === 'encrypt' ? b64 : sealed);
      roadTable.push(`| ${name} | ${dir} | ${ms(r.floor[dir])} | ${ms(r.secure[dir])} | ${ratio.toFixed(2)}× | ${r.echo ? ms(r.echo[dir]) : '-'} | ${Number.isNaN(own) ? '-' : own.toFixed(2) + '×'} | ${n ? time(n.meanMicros * 1e3) : '-'} |`);
      const limit = r.size >= 64 * KiB ? 1.1 : 1.25;
      if (r.size >= 64 * KiB || r.size === KiB)
        targets.push({ what: `secure ${dir} ≤ ${limit.toFixed(2)}× the plain floor at ${name}`, value: `${ratio.toFixed(2)}×`, met: ratio <= limit });
    }
    if (r.webcrypto) {
      const roadRound = r.secure.encrypt + r.secure.decrypt;
      const webRound = r.webcrypto.encrypt + r.webcrypto.decrypt;
      const ratio = roadRound / webRound;
      cryptoTable.push(`| ${name} | ${ms(roadRound)} | ${ms(webRound)} | ${ratio.toFixed(2)}× |`);
      if (r.size === 64 * KiB) targets.push({ what: `secure road faster than WebCrypto+base64 at ${name}`, value: `${ratio.toFixed(2)}×`, met: ratio < 1 });
    }
  }
  // Under load: 1 KiB encrypt calls kept 1, 8 and 64 in flight, each kind's
  // calls per second and its web process's CPU time per call beside the
  // floor's; the road keeps at least 0.9 times the floor's rate at 64 in flight
  // and spends at most 1.3 times its CPU time per call.
  const load = road.load ?? [];
  const loadOf = (kind, inflight) => load.find((l) => l.kind === kind && l.inflight === inflight);
  const inflights = [...new Set(load.map((l) => l.inflight))].sort((a, b) => a - b);
  if (inflights.length) {
    loadTable.push('| In flight | Road | Calls per second | ÷ plain floor | Web process CPU per call | ÷ plain floor | Web main thread busy |', '|---|---|---|---|---|---|---|');
    for (const inflight of inflights) {
      const floor = loadOf('floor', inflight);
      for (const [kind, label] of [['floor', 'plain floor'], ['secure', 'secure road'], ['echo', 'project floor']]) {
        const l = loadOf(kind, inflight);
        if (!l) continue;
        const rateRatio = floor && kind !== 'floor' ? `${(l.callsPerSecond / floor.callsPerSecond).toFixed(2)}×` : '';
        const cpuRatio = floor && kind !== 'floor' ? `${(l.cpuMicrosPerCall / floor.cpuMicrosPerCall).toFixed(2)}×` : '';
        loadTable.push(`| ${inflight} | ${label} | ${l.callsPerSecond.toFixed(0)} | ${rateRatio} | ${l.cpuMicrosPerCall.toFixed(0)} µs | ${cpuRatio} | ${(100 * l.mainThreadBusy).toFixed(0)}% |`);
      }
    }
    const floor64 = loadOf('floor', 64), secure64 = loadOf('secure', 64);
    if (floor64 && secure64) {
      const rateRatio = secure64.callsPerSecond / floor64.callsPerSecond;
      const cpuRatio = secure64.cpuMicrosPerCall / floor64.cpuMicrosPerCall;
      targets.push({ what: 'secure road at 1 KiB with 64 in flight ≥ 0.9× the plain floor\'s calls per second', value: `${rateRatio.toFixed(2)}× (${secure64.callsPerSecond.toFixed(0)} against ${floor64.callsPerSecond.toFixed(0)})`, met: rateRatio >= 0.9 });
      targets.push({ what: 'web process CPU per 1 KiB request (64 in flight) ≤ 1.3× the plain floor\'s', value: `${cpuRatio.toFixed(2)}× (${secure64.cpuMicrosPerCall.toFixed(0)} µs against ${floor64.cpuMicrosPerCall.toFixed(0)} µs)`, met: cpuRatio <= 1.3 });
    }
  }
  // Peaks: the highest resident figure while the batches of a kind ran, and
  // how far above the same kind's 1 KiB batches it went. From the runs of one
  // kind alone (page-road-memory-<kind>.json) when there are such, so that no
  // other kind's leftovers count; from the main run otherwise.
  const alone = ['floor', 'secure', 'echo'].flatMap((kind) => {
    const file = path.join(resultsDir, `page-road-memory-${kind}.json`);
    return fs.existsSync(file) ? (JSON.parse(fs.readFileSync(file, 'utf8')).memory ?? []).filter((m) => m.kind === kind) : [];
  });
  const memory = alone.length ? alone : road.memory ?? [];
  const sizesSeen = [...new Set(memory.map((m) => m.size))].sort((a, b) => a - b);
  const largest = sizesSeen[sizesSeen.length - 1];
  const smallest = sizesSeen[0];
  const find = (size, kind) => memory.find((m) => m.size === size && m.kind === kind);
  if (largest !== undefined && largest !== smallest) {
    const big = sizeName(largest), small = sizeName(smallest);
    memoryTable.push(`Measured in ${alone.length ? 'runs of one kind alone, fresh processes each' : 'the main run (processes shared by all kinds)'}.`, '',
                     `| Road | App process peak at ${big} | Growth over ${small} | Web process peak at ${big} | Growth over ${small} |`, '|---|---|---|---|---|');
    const mib = (x) => `${x.toFixed(0)} MiB`;
    const grow = (x) => `${x >= 0 ? '+' : ''}${x.toFixed(0)} MiB`;
    for (const [kind, label, web] of [['floor', 'plain floor', 'floorWeb'], ['secure', 'secure road', 'roadWeb'], ['echo', 'project floor', 'roadWeb']]) {
      const a = find(largest, kind), b = find(smallest, kind);
      if (!a || !b) continue;
      memoryTable.push(`| ${label} | ${mib(a.app)} | ${grow(a.app - b.app)} | ${mib(a[web])} | ${grow(a[web] - b[web])} |`);
    }
  }
}

// ---- the first answer ----------------------------------------------------------
// Process start to the first answered call: the desktop host from an empty and
// from a kept data folder, beside a plain WebKitGTK program, medians of the rounds.
const firstFile = path.join(resultsDir, 'page-road-first-answer.json');
const firstTable = [];
if (fs.existsSync(firstFile)) {
  const first = JSON.parse(fs.readFileSync(firstFile, 'utf8'));
  const floorMs = first.floor?.medianMs;
  firstTable.push('| Program | Median | Minus the floor | Rounds |', '|---|---|---|---|');
  for (const [key, label] of [['floor', 'plain WebKit floor'], ['empty', 'desktop host, empty data folder'], ['kept', 'desktop host, kept data folder']]) {
    const r = first[key];
    if (!r) continue;
    const minus = key === 'floor' || floorMs === undefined ? '' : `${(r.medianMs - floorMs).toFixed(0)} ms`;
    firstTable.push(`| ${label} | ${r.medianMs.toFixed(0)} ms | ${minus} | ${r.runsMs.length} |`);
    // The host answers its first call at most 150 ms after the plain program does.
    if (key !== 'floor' && floorMs !== undefined)
      targets.push({ what: `first answered call, ${key === 'empty' ? 'from an empty data folder' : 'from a kept data folder'}, ≤ the plain floor's + 150 ms`, value: `${r.medianMs.toFixed(0)} ms against ${floorMs.toFixed(0)} ms`, met: r.medianMs <= floorMs + 150 });
  }
}

// ---- the report ----------------------------------------------------------------
const table = ['| Benchmark | Case | Time per operation | Throughput | Notes |', '|---|---|---|---|---|'];
for (const r of rows) table.push(`| ${r.group} | ${r.name} | ${r.time} | ${r.throughput} | ${r.notes} |`);
const targetTable = [
  ...(targets.length ? ['| Target | Measured | Met |', '|---|---|---|', ...targets.map((t) => `| ${t.what} | ${t.value} | ${t.met ? 'yes' : '**no**'} |`)] : []),
  ...(road ? [] : [`${targets.length ? '\n' : ''}(the page road did not run, so its targets were not measured)`]),
];

let commit = 'unknown';
try {
  commit = execFileSync('git', ['-C', here, 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).trim();
} catch {}
const cpu = os.cpus()[0]?.model ?? 'unknown CPU';
const load = context?.load_avg ? context.load_avg.map((x) => x.toFixed(2)).join(', ') : os.loadavg().map((x) => x.toFixed(2)).join(', ');
const machine = `${cpu}, ${os.cpus().length} cores, load average ${load} at the start; commit ${commit}; ${new Date().toISOString()}`;

const profileFile = path.join(here, 'profile.md');
const profile = fs.existsSync(profileFile) ? fs.readFileSync(profileFile, 'utf8').trim() : '';

const md = `# Benchmark results

Written by \`./dev bench\`; do not edit by hand (the notes on where the time goes
come from \`bench/profile.md\`).

Machine: ${machine}.


${table.join('\n')}
${road ? `
## The page road

${road.engine ?? 'WebKitGTK'}; batches × calls per batch: ${road.rounds ?? '?'}; ${road.order ?? ''}; base64 in the page: ${road.base64 ?? '?'}.
Each figure is the mean time per call over the middle three fifths of the batches. The plain
floor is WebKit's own road with nothing on it (a page posting \`{id, data}\`
through WebKit's own script-message handler, answered by one evaluated line of
the same size, no work, no checks), in a web view of its own; the project floor
is the project's transport (the extension's \`postMessage\`, the sender check,
the view's delivery) to a handler that only answers with a line of the size.

${roadTable.join('\n')}

${cryptoTable.join('\n')}
${loadTable.length ? `
Under load: 1 KiB encrypt calls (the floor: its text of that size) kept that
many in flight, each answer starting the next call, in nine rounds of the
kinds in turn (medians). The CPU time is the web process's own clock over a
round, all its threads (the collector's helpers included), per call; the main
thread's share is its CPU time over the rounds' wall time.

${loadTable.join('\n')}
` : ''}
Resident memory, sampled every 2 ms while the batches ran (the app
process and the web process of the view the road runs in):

${memoryTable.join('\n')}
` : ''}
${firstTable.length ? `## The first answer

From the process's start to the first answered call of its page (a parse-time
secure encrypt for the host; one post and one evaluated line for the floor),
each program started afresh, alternating:

${firstTable.join('\n')}
` : ''}
## Targets

${targetTable.join('\n')}

## How to reproduce

\`\`\`
./dev bench                       # builds the release preset, runs everything, writes this file
build-release/bench/bench_dispatcher                       # dispatcher throughput on the simulated device
build-release/bench/bench_secure_box                       # the secure box's native path beside raw AES-GCM
build-release/bench/bench_reminders                        # 30,000 reminders into the desktop center and its store
build-release/bench/bench_update_checks                    # 10,000 forced update checks on the desktop's services
build-release/bench/page-road/run.sh OUT.json [--sizes N,...] [--kinds K,...] [--inflight N,...]  # the page road in real WebKit (Xvfb without a display)
build-release/bench/first-answer/run.sh OUT.json [ROUNDS]  # process start to the first answered call, host and floor
\`\`\`

Time per operation is the wall time of one operation; the page road's figures
run from the page call to the resolved promise. Throughput counts payload bytes
or messages.
${profile ? `\n${profile}\n` : ''}`;

fs.writeFileSync(output, md);
console.log(table.join('\n'));
console.log('');
console.log(targetTable.join('\n'));
console.log(`\nwritten to ${output}`);
