// The suite's figures that need the real program (its automation build, driven through
// WebKitWebDriver under a private Xvfb display, as the end-to-end tests drive it): start-up to
// the lobby, memory idle and with five SSH terminal tabs, and terminal output through
// connect_ssh, the events and the page's listener into the xterm.js widget of a real SSH tab,
// beside OpenSSH's `ssh -tt` on the same sshd. Rows are appended to the file given with --rows
// (see bench_table.hpp for their form); tessel_bench --report prints the table.
//
//   TESSEL_AUTOMATION_BIN=build/src/app/tessel-automation TESSEL_SSHD_ENV=.../sshd.env \
//     node bench/program_bench.mjs [--short] [--rows FILE]
import { spawn, spawnSync } from 'node:child_process';
import { appendFileSync, chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Key, SCREEN_OF, newDataHome, sshd, startProgram, stopDisplay, terminalText, waitFor } from '../tests/e2e/harness.js';

const ENTER = '\uE007';
const TOP = join(dirname(fileURLToPath(import.meta.url)), '..');
// The bare web view (bench/bare_webview.cpp), the floor of start-up, memory and terminal output.
const BARE = process.env.TESSEL_BARE_WEBVIEW_BIN || null;
const args = process.argv.slice(2);
const SHORT = args.includes('--short');
const rowsFile = args.includes('--rows') ? args[args.indexOf('--rows') + 1] : null;

const plan = SHORT
  ? { starts: 1, warmStart: false, floodLines: 200_000, floodReps: 1, wholeLines: 1_000_000, interrupts: 1 }
  : { starts: 5, warmStart: true, memoryTabs: 5, memoryLines: 1_000_000, floodLines: 3_000_000, floodReps: 3,
      wholeLines: 12_000_000, interrupts: 3 };
// The short form's regression lines (see README.md). Each is set where only the fault it names
// takes the figure, far from the target, because a machine busy with other work slows every
// figure: a ratio moves less than a time, since its reference is slowed alike.
//   startup: a start that waits for a time-out. 15 s, or 6 times the bare web view's start
//     measured beside it where a loaded machine makes that longer.
//   memory: output kept without bound, as a terminal buffer without a limit keeps it (over a
//     kilobyte a line, and the tab shows over a million); read after the page's garbage is
//     collected, so the collector's timing does not count.
//   floodRatio: one script evaluation per event (the events crossing one by one). Its
//     reference is a tenth of a second of OpenSSH's output at this size, which a loaded machine
//     moves by four times (2.6-11.7 MB/s beside 0.4-0.5 MB/s of the tab's, 0.04-0.19x).
//   click: a page that runs the whole backlog in one task.
//   interrupt: a backlog between the server and the screen without bound: the prompt would wait
//     for minutes of output. A bounded one takes 1.6-4.7 s on a loaded machine.
const limits = SHORT
  ? { startup: 15, startupOverBare: 6, memory: 500, floodRatio: 0.01, click: 2000, interrupt: 30, restCpu: 5 }
  : null;

const log = (...m) => console.error('program_bench:', ...m);
const rows = [];
function addRow(row) {
  rows.push(row);
  log(`${row.figure}: ${row.tessel.toFixed(2)} ${row.unit}` + (row.reference != null ? ` (reference ${row.reference.toFixed(2)})` : ''));
}
const bound = (of, op, value) => ({ of, op, value });
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

// ---- processes and memory -------------------------------------------------------------------

function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      out.push({ pid: Number(name), comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(fields[1]), start: Number(fields[19]) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function descendants(all, pid) {
  const kids = all.filter((p) => p.ppid === pid);
  return kids.concat(...kids.map((k) => descendants(all, k.pid)));
}

// The program started by this script's web driver, and its own processes (web, network).
function programProcesses() {
  const all = processes();
  const mine = descendants(all, process.pid);
  const native = mine.find((p) => p.comm.startsWith('tessel-automati'));
  if (!native) throw new Error('the program process was not found');
  return { native, children: descendants(all, native.pid) };
}

// Resolves once none of these processes is left. A closed program's web and network processes end
// a moment after it; a start made meanwhile would share the machine (and the profile) with that
// teardown, so each start waits for the previous one's processes to be gone.
function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}
const processesGone = (pids) =>
  waitFor(() => !pids.some(alive), { timeout: 60_000, message: 'the closed processes to end' });

function pssKiB(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(text.match(/^Pss:\s+(\d+) kB/m)[1]);
}

// The root process and its descendants; `composited` tells whether the web process draws through
// accelerated compositing (its compositor thread), which weighs on memory.
function memoryOf(root) {
  const all = processes();
  const procs = [all.find((p) => p.pid === root), ...descendants(all, root)].filter(Boolean);
  const parts = procs.map((p) => ({ comm: p.comm, mb: (pssKiB(p.pid) * 1024) / 1e6 }));
  const composited = procs.some((p) => {
    try {
      return readdirSync(`/proc/${p.pid}/task`).some((t) => /Compositor/.test(readFileSync(`/proc/${p.pid}/task/${t}/comm`, 'utf8')));
    } catch {
      return false;
    }
  });
  return { total: parts.reduce((sum, p) => sum + p.mb, 0), parts, composited };
}

const programMemory = () => memoryOf(programProcesses().native.pid);

// PSS moves for a while after the page settles (caches, collections): read it once two readings
// half a second apart agree within 1 %, or after ten seconds.
async function settledMemory(read = programMemory) {
  let last = read();
  const end = Date.now() + 10_000;
  while (Date.now() < end) {
    await new Promise((r) => setTimeout(r, 500));
    const now = read();
    if (Math.abs(now.total - last.total) <= 0.01 * last.total) return now;
    last = now;
  }
  return last;
}

// The web process collects a flood's garbage lazily: left alone, an idle page can hold a flood's
// peak for a minute, and a figure read then weighs the collector's timing, not what the page
// keeps. So the memory rows are read after a collection: short-lived buffers allocated in the
// page (the collector counts their bytes and runs a full collection once they add up), then the
// figure followed down until it stops falling (the allocator hands the freed pages back in its
// own time). `atOnce` is the figure before all that, the peak the note gives.
async function collectedMemory(driver) {
  const atOnce = programMemory();
  await driver.executeScript(`let n = 0; for (let i = 0; i < 400; i++) n += new ArrayBuffer(1 << 20).byteLength; return n;`);
  let low = programMemory();
  let lowAt = Date.now();
  const end = Date.now() + 60_000;
  while (Date.now() < end && Date.now() - lowAt < 5_000) {
    await new Promise((r) => setTimeout(r, 500));
    const now = programMemory();
    if (now.total < 0.99 * low.total) lowAt = Date.now();
    if (now.total < low.total) low = now;
  }
  return { ...low, atOnce: atOnce.total };
}

const partsText = (m) =>
  m.parts.map((p) => `${p.comm} ${p.mb.toFixed(0)}`).join(', ') +
  ` (MB, proportional set size; ${m.composited ? 'composited' : 'not composited'})`;

// ---- clocks ---------------------------------------------------------------------------------

const TICKS = 100; // USER_HZ on Linux
// Wall-clock time (ms since the epoch) at which a process started.
function startEpochMs(proc) {
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - uptime * 1000 + (proc.start / TICKS) * 1000;
}

// ---- the page -------------------------------------------------------------------------------

async function openWorkspace(driver, server) {
  const node = { id: 'bench', name: 'bench', ip: server.host, user: server.user, port: server.port, password: server.pass };
  await driver.executeScript(`localStorage.setItem('tessel_nodes', arguments[0]);`, JSON.stringify([node]));
  await driver.get('tessel://localhost/nodo/bench');
  await waitFor(() => driver.executeScript(`return !!document.querySelector('#launch-ssh');`), { message: 'the launcher' });
}

const rowsText = terminalText;

// Opens an SSH terminal tab and waits for its prompt; answers the tab id.
async function openSshTab(driver) {
  const before = await driver.executeScript(`return document.querySelectorAll('.workspace-tab').length;`);
  await driver.findElement({ css: '#launch-ssh' }).click();
  const tab = await waitFor(
    () =>
      driver.executeScript(
        `const t = document.querySelector('.workspace-tab[data-active="true"]');
         return document.querySelectorAll('.workspace-tab').length > arguments[0] && t ? t.dataset.tabId : null;`,
        before,
      ),
    { message: 'a new SSH tab' },
  );
  await waitFor(async () => /\$ *$/m.test(await rowsText(driver, tab)), { timeout: 30_000, message: 'the shell prompt' });
  return tab;
}

// Bytes that `seq 1 n` sends through a terminal (the pty turns each "\n" into "\r\n").
function seqBytes(n) {
  let bytes = 0;
  for (let digits = 1, lo = 1; lo <= n; digits++, lo *= 10) bytes += (Math.min(n, lo * 10 - 1) - lo + 1) * (digits + 2);
  return bytes;
}

// Types `seq 1 n` into the tab and waits until its last line is on the screen. The page keeps
// the time from the Enter key to that frame; with `clicks`, the macro toggle of the tab is
// clicked every `clickEvery` ms meanwhile and each click's answer is timed.
const CLICK_EVERY_MS = 250;
async function runSeq(driver, tab, n, { clicks = false, clickEvery = CLICK_EVERY_MS } = {}) {
  const input = await driver.findElement({ css: `[data-tab-body="${tab}"] .xterm-helper-textarea` });
  // The last line of an earlier run must be off the screen before this one is watched for.
  const last = new RegExp(`^${n}$`, 'm');
  if (last.test(await rowsText(driver, tab))) {
    await input.sendKeys('clear', ENTER);
    await waitFor(async () => !last.test(await rowsText(driver, tab)), { message: 'a cleared screen' });
  }
  await driver.executeScript(
    `${SCREEN_OF}
     const [tab, last] = arguments;
     const body = document.querySelector('[data-tab-body="' + tab + '"]');
     const want = new RegExp('^' + last + '$', 'm');
     const b = (window.__bench = {});
     const input = body.querySelector('.xterm-helper-textarea');
     const onKey = (e) => {
       if (e.key !== 'Enter') return;
       b.start = performance.now();
       input.removeEventListener('keydown', onKey, true);
     };
     input.addEventListener('keydown', onKey, true);
     const poll = setInterval(() => {
       // The buffer holds the line once the widget has parsed it; the frame that draws it is
       // the next one (the widget asked for it first, so it draws before this callback runs).
       if (b.seen === undefined && want.test(screenOf(tab).text())) {
         b.seen = true;
         clearInterval(poll);
         requestAnimationFrame(() => (b.end = performance.now()));
       }
     }, 20);
     // A second listener of the tab's events: when the last of the output reached the page.
     if (!body.__benchListening) {
       body.__benchListening = true;
       window.__TESSEL__.listen('ssh-data-' + tab, () => {
         if (window.__bench.end === undefined) window.__bench.arrived = performance.now();
       });
     }
`,
    tab,
    String(n),
  );
  await input.sendKeys(`seq 1 ${n}`);
  await input.sendKeys(ENTER);
  const answered = [];
  if (clicks) {
    await clickLog(driver, tab);
    const button = await driver.findElement({ css: `[data-tab-body="${tab}"] .btn-macros` });
    while (!(await driver.executeScript('return window.__bench.end !== undefined'))) {
      answered.push(await timedClick(driver, button));
      await new Promise((r) => setTimeout(r, clickEvery));
    }
  }
  const done = await waitFor(() => driver.executeScript('return window.__bench.end !== undefined ? window.__bench : null'), {
    timeout: 20 * 60_000,
    interval: 100,
    message: `the last line of seq 1 ${n}`,
  });
  // Leaves the panel as it was.
  if (answered.length % 2) await driver.findElement({ css: `[data-tab-body="${tab}"] .btn-macros` }).click();
  return {
    seconds: (done.end - done.start) / 1000,
    arrived: (done.arrived - done.start) / 1000,
    bytes: seqBytes(n),
    answered,
    inPage: clicks ? await clickLog(driver, tab) : [],
  };
}

// The page's own view of each click on the tab's macro toggle since the last call: from the
// input event's time stamp to the first frame after its handler ran, in ms.
async function clickLog(driver, tab) {
  return driver.executeScript(
    `const button = document.querySelector('[data-tab-body="' + arguments[0] + '"] .btn-macros');
     if (!button.__benchLog) {
       button.__benchLog = [];
       button.addEventListener('click', (e) => {
         const stamp = e.timeStamp;
         requestAnimationFrame(() => button.__benchLog.push(performance.now() - stamp));
       }, true);
     }
     return button.__benchLog.splice(0);`,
    tab,
  );
}

// One click on the macro toggle, from the web driver's request to the page showing the other
// label; the page must have run the click handler and updated the button.
async function timedClick(driver, button) {
  const before = await driver.executeScript('return arguments[0].textContent', button);
  const t0 = performance.now();
  await button.click();
  await waitFor(async () => (await driver.executeScript('return arguments[0].textContent', button)) !== before, {
    interval: 1,
    timeout: 30_000,
    message: 'the toggled label',
  });
  return performance.now() - t0;
}

// Clears the tab's screen, so that an earlier run's lines are not taken for this one's.
async function clearScreen(driver, tab) {
  const input = await driver.findElement({ css: `[data-tab-body="${tab}"] .xterm-helper-textarea` });
  await input.sendKeys('clear', ENTER);
  await waitFor(async () => /^[^\n]*\$ *$/.test((await rowsText(driver, tab)).trim()), { message: 'a cleared screen' });
  return input;
}

// The writes the widget has thrown away since the page was loaded: it throws on each one, and
// the bridge reports what a listener throws on the console.
async function countDiscardedWrites(driver) {
  await driver.executeScript(
    `if (window.__benchDiscarded === undefined) {
       window.__benchDiscarded = 0;
       const original = console.error.bind(console);
       console.error = (...args) => {
         if (args.some((a) => /write data discarded/.test(String(a)))) window.__benchDiscarded++;
         original(...args);
       };
     }`,
  );
  return () => driver.executeScript('return window.__benchDiscarded;');
}

// `seq 1 n` typed into the tab, then waited for until its last line and the prompt after it
// are on the screen; answers the seconds from the Enter key and the writes thrown away.
async function floodWhole(driver, tab, n) {
  const discarded = await countDiscardedWrites(driver);
  const before = await discarded();
  const input = await clearScreen(driver, tab);
  await input.sendKeys(`seq 1 ${n}`);
  const t0 = performance.now();
  await input.sendKeys(ENTER);
  const end = new RegExp(`^${n}\\n[^\\n]*\\$ *$`, 'm');
  await waitFor(async () => end.test(await rowsText(driver, tab)), {
    timeout: 30 * 60_000,
    interval: 250,
    message: `the last line of seq 1 ${n} and the prompt`,
  });
  return { seconds: (performance.now() - t0) / 1000, discarded: (await discarded()) - before, bytes: seqBytes(n) };
}

// Ctrl+C typed while `seq` floods the tab: seconds from the key's event in the page to the
// first frame that shows the prompt again.
async function interruptFlood(driver, tab) {
  const input = await clearScreen(driver, tab);
  await input.sendKeys('seq 1 1000000000', ENTER);
  await waitFor(async () => /^\d{7}$/m.test(await rowsText(driver, tab)), { timeout: 60_000, message: 'the flood under way' });
  await driver.executeScript(
    `${SCREEN_OF}
     const body = document.querySelector('[data-tab-body="' + arguments[0] + '"]');
     const screen = screenOf(arguments[0]);
     const input = body.querySelector('.xterm-helper-textarea');
     const b = (window.__interrupt = {});
     const onKey = (e) => {
       if (!(e.ctrlKey && e.key === 'c')) return;
       b.start = performance.now();
       input.removeEventListener('keydown', onKey, true);
       // As in runSeq: the prompt is in the buffer in this frame, and drawn in the next one.
       const look = () => {
         if (/\\$ *$/.test(screen.text().trimEnd())) requestAnimationFrame(() => (b.end = performance.now()));
         else requestAnimationFrame(look);
       };
       requestAnimationFrame(look);
     };
     input.addEventListener('keydown', onKey, true);`,
    tab,
  );
  await input.sendKeys(Key.chord(Key.CONTROL, 'c'));
  const got = await waitFor(() => driver.executeScript('return window.__interrupt.end !== undefined ? window.__interrupt : null'), {
    timeout: 120_000,
    interval: 50,
    message: 'the prompt after Ctrl+C',
  });
  return (got.end - got.start) / 1000;
}

// ---- OpenSSH --------------------------------------------------------------------------------

function openSsh(server) {
  const dir = mkdtempSync(join(tmpdir(), 'tessel-bench-ssh-'));
  const askpass = join(dir, 'askpass.sh');
  writeFileSync(askpass, '#!/bin/sh\nprintf \'%s\\n\' "$TESSEL_BENCH_PASSWORD"\n');
  chmodSync(askpass, 0o700);
  const env = { ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: 'force', TESSEL_BENCH_PASSWORD: server.pass };
  const base = ['-q', '-F', '/dev/null', '-p', String(server.port), '-o', 'StrictHostKeyChecking=accept-new',
    '-o', `UserKnownHostsFile=${join(dir, 'known_hosts')}`, '-o', 'PreferredAuthentications=password',
    '-o', 'NumberOfPasswordPrompts=1', '-tt', `${server.user}@${server.host}`];
  // `ssh -tt host <command>`: seconds from start to end, and from the first byte of output to
  // its end (the output itself is read and dropped, as /dev/null would).
  const run = (command) =>
    new Promise((resolve, reject) => {
      const t0 = performance.now();
      let first = null;
      const child = spawn('ssh', [...base, command], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      child.stdout.on('data', () => {
        first ??= performance.now();
      });
      let err = '';
      child.stderr.on('data', (d) => (err += d));
      child.on('error', reject);
      child.on('close', (code) => {
        const end = performance.now();
        if (code !== 0) return reject(new Error(`ssh ${command}: ${code} ${err}`));
        resolve({ total: (end - t0) / 1000, output: ((end - (first ?? end)) / 1000) });
      });
    });
  return { run, dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

// ---- the bare web view ----------------------------------------------------------------------

// Starts bench/bare_webview on the program's display; resolves to the child and its first line.
// It paints as the program does under the harness (without accelerated compositing), so that
// both draw the same way and the floor is a like-for-like one.
function startBare(display, dataHome, args = []) {
  const env = { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', DISPLAY: display, XDG_DATA_HOME: dataHome };
  const child = spawn(BARE, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const line = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.slice(0, out.indexOf('\n')));
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`bare_webview ended with ${code} before reporting`)));
  });
  return { child, line };
}

function stopBare(child) {
  if (child.exitCode !== null) return Promise.resolve();
  const gone = new Promise((r) => child.on('exit', r));
  child.kill();
  return gone;
}

// Exec to first contentful paint of a bare web view showing one line, and of that the part before
// its page's navigation started. It is started through the web driver and timed exactly as the
// program is, so that what the driver's session adds to a start weighs on both alike. It is left
// running; `close` ends it and resolves once its processes are gone.
async function bareStart(dataHome, page = null) {
  const args = page ? ['--automation', '--page', page] : ['--automation'];
  const bare = await startProgram({ dataHome, binary: BARE, args, browserName: 'bare_webview' });
  let pids = [];
  const close = async () => {
    await bare.close();
    await processesGone(pids);
  };
  try {
    const all = processes();
    const proc = descendants(all, process.pid).find((p) => p.comm === 'bare_webview');
    if (!proc) throw new Error('the bare web view process was not found');
    const page = await waitFor(
      () =>
        bare.driver.executeScript(
          `const fcp = performance.getEntriesByName('first-contentful-paint')[0];
           if (!fcp) return null;
           return { origin: Date.now() - performance.now(), fcp: fcp.startTime };`,
        ),
      { timeout: 60_000, message: 'the bare web view to be painted' },
    );
    const exec = startEpochMs(proc);
    pids = [proc.pid, ...descendants(processes(), proc.pid).map((p) => p.pid)];
    return { seconds: (page.origin + page.fcp - exec) / 1000, beforePage: (page.origin - exec) / 1000, close };
  } catch (err) {
    await close();
    throw err;
  }
}

// The program's lobby as its scripts left it, without the scripts: the document with its script
// elements and module preloads taken out, beside the style sheet and images it names (from the UI
// build the program embeds). A bare web view drawing it shows what the engine itself takes to draw
// the lobby's content; the program's page start beyond that is the start of its scripts.
async function staticLobbyPage(driver, dir) {
  const html = await driver.executeScript(`return '<!doctype html>' + document.documentElement.outerHTML;`);
  const page = html
    .replace(/<script[\s\S]*?<\/script>/g, '')
    .replace(/<link[^>]*rel="modulepreload"[^>]*>/g, '')
    .replace(/tessel:\/\/localhost\//g, '/')
    .replace(/(href|src)="\/([^"]+)"/g, (whole, attr, path) => {
      const from = join(TOP, 'ui', 'build', path);
      if (!existsSync(from)) return whole; // a route, not a file
      const file = join(dir, path);
      mkdirSync(dirname(file), { recursive: true });
      copyFileSync(from, file);
      return `${attr}="./${path}"`;
    });
  if (!/id="lobby"/.test(page)) throw new Error('the lobby was not in the page');
  writeFileSync(join(dir, 'index.html'), page);
  return 'file://' + join(dir, 'index.html');
}

// The bare web view's memory idle, and the program's read at the same moment. Both run while they
// are read: they map the same libraries (WebKit's, GTK's, Mesa's) and the proportional set size
// splits each shared page among the processes that map it, so a figure read while the other is
// gone would carry the share the other would take.
async function bareIdleMemory(display, dataHome) {
  const { child, line } = startBare(display, dataHome, ['--stay']);
  await line;
  await settledMemory(() => memoryOf(child.pid));
  const program = programMemory();
  const bare = memoryOf(child.pid);
  await stopBare(child);
  return { bare, program };
}

// The terminal widget alone: the page's xterm.js with the SSH tab's options in a bare web view,
// given the bytes of `seq 1 n` at once, in chunks of a pty read; seconds to the last line shown.
function xtermFloorPage(dir, n) {
  const lib = join(TOP, 'ui/node_modules/@xterm/xterm');
  copyFileSync(join(lib, 'lib/xterm.js'), join(dir, 'xterm.js'));
  copyFileSync(join(lib, 'css/xterm.css'), join(dir, 'xterm.css'));
  const page = join(dir, `floor-${n}.html`);
  writeFileSync(
    page,
    `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="xterm.css"><script src="xterm.js"></script>
<style>html,body{margin:0;height:100%;background:#030712}#t{height:100%}</style></head><body><div id="t"></div><script>
const term = new Terminal({ cursorBlink: true, fontFamily: 'JetBrains Mono, Menlo, monospace', fontSize: 14,
  theme: { background: '#030712', foreground: '#f3f4f6', cursor: '#3b82f6', selectionBackground: 'rgba(59, 130, 246, 0.4)' } });
term.open(document.getElementById('t'));
let text = ''; for (let i = 1; i <= ${n}; i++) text += i + '\\r\\n';
const want = /^${n}$/m;
const start = performance.now();
for (let i = 0; i < text.length; i += 4095) term.write(text.slice(i, i + 4095));
const poll = setInterval(() => {
  const rows = Array.from(document.querySelectorAll('.xterm-rows > div'), (r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd());
  if (want.test(rows.join('\\n'))) { clearInterval(poll); window.webkit.messageHandlers.bench.postMessage(String((performance.now() - start) / 1000)); }
}, 20);
</script></body></html>`,
  );
  return 'file://' + page;
}

// Memory of the program 30 s after the last of its tabs' floods: the widget's garbage must
// have gone back by then, whenever the engine would have collected it by itself.
async function memoryAfterFloods(tabs, lines, lastFlood) {
  await new Promise((r) => setTimeout(r, Math.max(0, lastFlood + 30_000 - Date.now())));
  const got = programMemory();
  return {
    figure: `memory 30 s after the last flood of ${tabs} SSH tabs of ${lines} lines`,
    unit: 'MB',
    tessel: got.total,
    target: bound('value', '<=', 250),
    note: partsText(got),
  };
}

// The widget's parser alone: the same bytes written to an xterm.js that is never opened, so
// nothing is drawn; seconds to the last write's callback. The ceiling of terminal output here.
function xtermParsePage(dir, n) {
  const lib = join(TOP, 'ui/node_modules/@xterm/xterm');
  copyFileSync(join(lib, 'lib/xterm.js'), join(dir, 'xterm.js'));
  const page = join(dir, `parse-${n}.html`);
  writeFileSync(
    page,
    `<!doctype html><html><head><meta charset="utf-8"><script src="xterm.js"></script></head><body><script>
const term = new Terminal({ cols: 80, rows: 24 });
let text = ''; for (let i = 1; i <= ${n}; i++) text += i + '\\r\\n';
const start = performance.now();
for (let i = 0; i < text.length; i += 4095) term.write(text.slice(i, i + 4095));
term.write('', () => window.webkit.messageHandlers.bench.postMessage(String((performance.now() - start) / 1000)));
</script></body></html>`,
  );
  return 'file://' + page;
}

// CPU time (user and system, in seconds) the program's processes have used, threads included.
function programCpuSeconds() {
  const { native, children } = programProcesses();
  let ticks = 0;
  for (const p of [native, ...children]) {
    try {
      const stat = readFileSync(`/proc/${p.pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch {
      // gone meanwhile
    }
  }
  return ticks / TICKS;
}

// After a flood has reached the screen the program has nothing to do: the CPU its processes
// use over the next 10 s is what an idle tab costs (a reader left polling shows here).
async function cpuAfterFlood(driver, tab, n) {
  await runSeq(driver, tab, n);
  const before = programCpuSeconds();
  await new Promise((r) => setTimeout(r, 10_000));
  return programCpuSeconds() - before;
}

// ---- the figures ----------------------------------------------------------------------------

// Start-up: from the program's exec to the first frame with content (the lobby), as the page's
// paint timing and the process's start time tell it.
async function startOnce(dataHome) {
  const program = await startProgram({ dataHome });
  const { native } = programProcesses();
  const page = await waitFor(
    () =>
      program.driver.executeScript(
        `const fcp = performance.getEntriesByName('first-contentful-paint')[0];
         if (!fcp || !document.querySelector('#lobby')) return null;
         return { origin: Date.now() - performance.now(), fcp: fcp.startTime };`,
      ),
    { timeout: 60_000, message: 'the lobby to be painted' },
  );
  // The lobby's list of servers (or its empty state) is drawn once its scripts have read the
  // stored servers. Polled, so the time is when it was first seen.
  const live = await waitFor(
    () =>
      program.driver.executeScript(
        `return document.querySelector('#lobby-empty, #node-grid') ? performance.now() : null;`,
      ),
    { timeout: 60_000, interval: 20, message: "the lobby's list of servers" },
  );
  const exec = startEpochMs(native);
  return {
    program,
    seconds: (page.origin + page.fcp - exec) / 1000,
    beforePage: (page.origin - exec) / 1000,
    live: (page.origin + live - exec) / 1000,
  };
}

// ---- a folder of 100,000 entries in the file browsers ---------------------------------------

// In the page: from the click on the folder's tile to the first frame that shows the entered
// folder's tiles; clicks on the pane's path (which do nothing but close a menu) timed from
// their input event to the next frame meanwhile; then from a jump to the end of the scroll
// range to the frame that shows the last entry, and the longest frame of a scroll of one view
// per frame. The reference is the listing command as the page gets it (the carriage of its
// answer included, up to its text in the page), asked beside it.
const BIG_ENTRIES = SHORT ? 10_000 : 100_000;

async function bigFolderRuns(driver, tab, source, listArgs, parentPath, bigPath, big, runs, { reference = null } = {}) {
  const paneSel = `[data-tab-body="${tab}"] .file-browser[data-source="${source}"]`;
  const got = { shown: [], listed: [], parsed: [], longest: [], slices: 1, gap: [], end: [], frame: [], clicks: [], replyMB: 0 };
  for (let r = 0; r < runs; r++) {
    // A reference of the caller's own instead of the listing through the bridge, in the same turn.
    if (reference) got.listed.push(reference());
    // The listing alone first, as the page receives it: the command and the carriage of its text.
    const listed = reference ? null : await driver.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       const t0 = performance.now();
       window.webkit.messageHandlers.tessel.postMessage({ cmd, json: JSON.stringify(args) }).then(async (text) => {
         // A long list is fetched from the address its answer gives, its slices one a line;
         // whole, up to its last byte, as the page then parses it a slice at a time.
         const envelope = JSON.parse(text);
         const slices = envelope.fetch ? (await (await fetch(envelope.fetch)).text()).split('\\n').filter((l) => l !== '') : [text];
         const t1 = performance.now();
         let count = 0, length = 0, parsed = 0, longest = 0;
         for (const slice of slices) {
           const a = performance.now();
           const reply = JSON.parse(slice);
           const took = performance.now() - a;
           parsed += took;
           longest = Math.max(longest, took);
           length += slice.length;
           count += Array.isArray(reply) ? reply.length : reply.ok ? reply.value.length : -1;
         }
         done({ listed: t1 - t0, parsed, longest, slices: slices.length, length, count });
       });`,
      source === 'sftp' ? 'sftp_list_dir' : 'local_list_dir',
      { ...listArgs, path: source === 'sftp' ? bigPath : big.path },
    );
    if (listed) {
      if (listed.count !== big.count) throw new Error(`the listing answered ${listed.count} entries, not ${big.count}`);
      got.listed.push(listed.listed / 1000);
      got.parsed.push(listed.parsed);
      got.longest.push(listed.longest);
      got.slices = listed.slices;
      got.replyMB = listed.length / 1e6;
    }

    await waitFor(() => driver.executeScript(
      `const p = document.querySelector(arguments[0]);
       return p.dataset.path === arguments[1] && !!p.querySelector('.file-tile[data-name="' + arguments[2] + '"]');`,
      paneSel, parentPath, big.name), { timeout: 60_000, message: `${big.name} in ${parentPath}` });
    await driver.executeScript(
      `const [paneSel, bigPath, name] = arguments;
       const p = document.querySelector(paneSel);
       const b = (window.__big = { clicks: [] });
       const label = p.querySelector('.current-path');
       if (!label.__bigTimed) {
         label.__bigTimed = true;
         label.addEventListener('click', (e) => {
           const stamp = e.timeStamp;
           requestAnimationFrame(() => window.__big.clicks.push(performance.now() - stamp));
         }, true);
       }
       const tile = p.querySelector('.file-tile[data-name="' + name + '"]');
       tile.scrollIntoView({ block: 'center' });
       // The longest time between two frames from the click to the first screen: how long the
       // page's thread was held at a time.
       let prev = performance.now();
       b.gap = 0;
       const look = () => {
         const now = performance.now();
         b.gap = Math.max(b.gap, now - prev);
         prev = now;
         if (p.dataset.path === bigPath && p.querySelector('.file-tile')) requestAnimationFrame(() => (b.shown = performance.now()));
         else requestAnimationFrame(look);
       };
       b.start = performance.now();
       tile.click();
       requestAnimationFrame(look);`,
      paneSel, bigPath, big.name);
    const label = await driver.findElement({ css: `${paneSel} .current-path` });
    // Clicks through the web driver until the folder shows, then a few more.
    let after = 0;
    while (after < 5) {
      await label.click();
      if (await driver.executeScript('return window.__big.shown !== undefined')) after++;
      await new Promise((res) => setTimeout(res, 50));
    }
    const done = await driver.executeAsyncScript(
      `const [paneSel, last, done] = arguments;
       const b = window.__big;
       const s = document.querySelector(paneSel + ' .browser-content');
       const t0 = performance.now();
       s.scrollTop = s.scrollHeight;
       const look = () => {
         // A page that draws every tile (as this program's did before) numbers none of them.
         const tiles = document.querySelectorAll(paneSel + ' .file-tile');
         const numbered = tiles.length === 0 || tiles[0].dataset.index !== undefined;
         if (numbered ? document.querySelector(paneSel + ' .file-tile[data-index="' + last + '"]') : tiles.length === last + 1) {
           requestAnimationFrame(() => {
             b.end = performance.now() - t0;
             // Back to the top, then one view down per frame for 60 frames.
             s.scrollTop = 0;
             let prev = performance.now(), n = 0, worst = 0;
             const step = () => {
               const now = performance.now();
               if (n > 0) worst = Math.max(worst, now - prev);
               prev = now;
               if (n++ === 60) { b.frame = worst; done(b); return; }
               s.scrollTop += s.clientHeight;
               requestAnimationFrame(step);
             };
             requestAnimationFrame(step);
           });
         } else requestAnimationFrame(look);
       };
       requestAnimationFrame(look);`,
      paneSel, big.count - 1);
    got.shown.push((done.shown - done.start) / 1000);
    got.end.push(done.end / 1000);
    got.frame.push(done.frame);
    got.gap.push(done.gap);
    got.clicks.push(...done.clicks);
    log(`${source} ${big.count} entries, run ${r + 1}: shown ${got.shown.at(-1).toFixed(2)} s, ${listed ? `listing ${got.listed.at(-1).toFixed(2)} s (parse ${listed.parsed.toFixed(0)} ms in ${listed.slices} slices, longest ${listed.longest.toFixed(0)} ms)` : `reference ${got.listed.at(-1).toFixed(2)} s`}, longest frame gap ${done.gap.toFixed(0)} ms, last entry ${done.end.toFixed(0)} ms, slowest click ${Math.max(...done.clicks).toFixed(0)} ms`);
    // Back up, for the next run.
    await driver.findElement({ css: `${paneSel} .btn-up` }).click();
  }
  return got;
}

async function bigFolderFigures(server) {
  const { makeBigFolder } = await import('../tests/e2e/big-folder.js');
  const t0 = performance.now();
  const big = makeBigFolder(server.scratch, BIG_ENTRIES);
  log(`made ${BIG_ENTRIES} folders in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
  const program = await startProgram({ env: { HOME: server.scratch } });
  try {
    const { driver } = program;
    await waitFor(() => driver.executeScript(`return !!document.querySelector('#lobby');`).catch(() => false), { timeout: 60_000, message: 'the lobby' });
    await openWorkspace(driver, server);
    const runs = SHORT ? 1 : 3;
    const conn = { host: server.host, port: server.port, user: server.user, pass: server.pass };
    const scratchRel = server.scratch.slice(server.home.length + 1);
    for (const source of ['sftp', 'local']) {
      await driver.findElement({ css: `#launch-${source === 'sftp' ? 'sftp' : 'files-local'}` }).click();
      const tab = await waitFor(() => driver.executeScript(
        `const t = document.querySelector('.workspace-tab[data-active="true"]'); return t && t.dataset.tabId;`), { message: 'the tab' });
      // The remote pane starts in the user's home: walk down to the scratch folder.
      let parentPath = source === 'sftp' ? '.' : server.scratch;
      if (source === 'sftp')
        for (const part of scratchRel.split('/')) {
          const sel = `[data-tab-body="${tab}"] .file-browser[data-source="sftp"]`;
          await waitFor(() => driver.executeScript(
            `const p = document.querySelector(arguments[0]); return p.dataset.path === arguments[1] && !!p.querySelector('.file-tile[data-name="' + arguments[2] + '"]');`,
            sel, parentPath, part), { timeout: 30_000, message: part });
          await driver.executeScript(`document.querySelector(arguments[0]).click();`, `${sel} .file-tile[data-name="${part}"]`);
          parentPath = parentPath === '.' ? part : `${parentPath}/${part}`;
        }
      const bigPath = source === 'sftp' ? `${parentPath}/${big.name}` : big.path;
      const got = await bigFolderRuns(driver, tab, source, source === 'sftp' ? conn : {}, parentPath, bigPath, big, runs);
      const ms = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
      const name = source === 'sftp' ? 'SFTP' : 'local';
      addRow({
        figure: `${name} folder of ${BIG_ENTRIES} entries: first entries on screen`,
        unit: 's',
        tessel: median(got.shown),
        reference: median(got.listed),
        reference_name: `${source}_list_dir answered in the page`,
        target: bound('value', '<=', Math.max(1, 3 * median(got.listed))),
        ...(limits && { limit: bound('value', '<=', Math.max(10, 10 * median(got.listed))) }),
        note: `median of ${runs}; click on the folder's tile to the first frame with its tiles; the reference: the command through the bridge up to its ${got.replyMB.toFixed(1)} MB text in the page (${got.slices} slices), whose JSON.parse then takes ${ms(got.parsed)} ms in all, ${ms(got.longest)} ms for the longest slice; target 3x of it or 1 s`,
      });
      addRow({
        figure: `  a click meanwhile answered (slowest)`,
        unit: 'ms',
        tessel: Math.max(...got.clicks),
        target: bound('value', '<=', 100),
        ...(limits && { limit: bound('value', '<=', 2000) }),
        note: `${got.clicks.length} clicks on the pane's path from the folder's click until after its first screen, input event to the next frame; median ${median(got.clicks).toFixed(0)} ms; the longest time between two frames from the folder's click to its first screen ${ms(got.gap)} ms`,
      });
      addRow({
        figure: `  the last entry reached by scrolling`,
        unit: 's',
        tessel: median(got.end),
        target: bound('value', '<=', 1),
        ...(limits && { limit: bound('value', '<=', 10) }),
        note: `median of ${runs}; a jump to the end of the scroll range to the frame that shows the last entry; a scroll of one view per frame: slowest frame ${ms(got.frame)} ms`,
      });
    }
  } finally {
    await program.close();
    stopDisplay();
    big.remove();
  }
}

// ---- a drop of many small files ------------------------------------------------------------

const MANY_FILES = 2000;
const MANY_FILE_BYTES = 1024;

// `sftp -b` with `mput` of the folder's files into remote, logged in as the program is; seconds.
function sftpMput(server, localDir, remote) {
  const dir = mkdtempSync(join(tmpdir(), 'tessel-bench-sftp-'));
  const askpass = join(dir, 'askpass.sh');
  writeFileSync(askpass, '#!/bin/sh\nprintf \'%s\\n\' "$TESSEL_BENCH_PASSWORD"\n');
  chmodSync(askpass, 0o700);
  const batch = join(dir, 'batch');
  writeFileSync(batch, `cd "${remote}"\nlcd "${localDir}"\nmput *\n`);
  const env = { ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: 'force', TESSEL_BENCH_PASSWORD: server.pass };
  const argv = ['-q', '-F', '/dev/null', '-P', String(server.port), '-o', 'StrictHostKeyChecking=accept-new',
    '-o', `UserKnownHostsFile=${join(dir, 'known_hosts')}`, '-o', 'PreferredAuthentications=password',
    '-o', 'NumberOfPasswordPrompts=1', '-o', 'BatchMode=no', '-b', batch, `${server.user}@${server.host}`];
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const child = spawn('sftp', argv, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (code) => {
      const seconds = (performance.now() - t0) / 1000;
      rmSync(dir, { recursive: true, force: true });
      if (code !== 0) return reject(new Error(`sftp -b: ${code} ${err}`));
      resolve(seconds);
    });
  });
}

// Every file of localDir in remote, whole.
function checkCopies(localDir, remote) {
  const names = readdirSync(localDir);
  const there = new Set(readdirSync(remote));
  const missing = names.filter((n) => !there.has(n) || !readFileSync(join(remote, n)).equals(readFileSync(join(localDir, n))));
  if (missing.length) throw new Error(`${missing.length} of ${names.length} files not copied whole into ${remote}, first ${missing[0]}`);
}

// A drop of MANY_FILES small files from the desktop onto the SFTP pane, as the shell delivers it
// (its "file-drop" event at a point of the pane), to the toast that ends the batch; beside
// `sftp -b` with `mput` of the same files on the same sshd, the runs alternating.
async function manyFilesFigures(server) {
  const localDir = mkdtempSync(join(tmpdir(), 'tessel-bench-many-'));
  for (let i = 0; i < MANY_FILES; i++) {
    const bytes = Buffer.alloc(MANY_FILE_BYTES);
    for (let j = 0; j < bytes.length; j++) bytes[j] = (i * 31 + j * 7) & 0xff;
    writeFileSync(join(localDir, `f${String(i).padStart(5, '0')}.txt`), bytes);
  }
  const paths = readdirSync(localDir).map((n) => join(localDir, n));
  const { uid, gid } = statSync(server.scratch);
  const folders = [];
  const freshRemote = (name) => {
    const dir = join(server.scratch, name);
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir);
    chownSync(dir, uid, gid);
    folders.push(dir);
    return dir;
  };
  const program = await startProgram({ env: { HOME: server.scratch } });
  const runs = SHORT ? 1 : 3;
  const tessel = [];
  const reference = [];
  let shownBeforeEnd = [];
  let mostToasts = 0;
  try {
    const { driver } = program;
    await waitFor(() => driver.executeScript(`return !!document.querySelector('#lobby');`).catch(() => false), { timeout: 60_000, message: 'the lobby' });
    await openWorkspace(driver, server);
    await driver.findElement({ css: '#launch-sftp' }).click();
    const tab = await waitFor(() => driver.executeScript(
      `const t = document.querySelector('.workspace-tab[data-active="true"]'); return t && t.dataset.tabId;`), { message: 'the tab' });
    const sel = `[data-tab-body="${tab}"] .file-browser[data-source="sftp"]`;
    const enter = async (from, part) => {
      await waitFor(() => driver.executeScript(
        `const p = document.querySelector(arguments[0]); return p.dataset.path === arguments[1] && !!p.querySelector('.file-tile[data-name="' + arguments[2] + '"]');`,
        sel, from, part), { timeout: 30_000, message: part });
      await driver.executeScript(`document.querySelector(arguments[0]).click();`, `${sel} .file-tile[data-name="${part}"]`);
      return from === '.' ? part : `${from}/${part}`;
    };
    const up = async (path) => {
      await driver.executeScript(`document.querySelector(arguments[0]).click();`, `${sel} .btn-up`);
      const parent = path.split('/').slice(0, -1).join('/') || '.';
      await waitFor(() => driver.executeScript(`return document.querySelector(arguments[0]).dataset.path === arguments[1];`, sel, parent), { message: 'the folder above' });
      return parent;
    };
    let scratchPath = '.';
    for (const part of server.scratch.slice(server.home.length + 1).split('/')) scratchPath = await enter(scratchPath, part);
    for (let run = 0; run < runs; run++) {
      const ref = freshRemote(`many-sftp-${run}`);
      reference.push(await sftpMput(server, localDir, ref));
      checkCopies(localDir, ref);

      const name = `many-tessel-${run}`;
      const target = freshRemote(name);
      await driver.executeScript(`document.querySelector(arguments[0]).click();`, `${sel} .btn-refresh`);
      const path = await enter(scratchPath, name);
      await waitFor(() => driver.executeScript(
        `const p = document.querySelector(arguments[0]); return p.dataset.path === arguments[1];`, sel, path),
      { message: 'the empty folder' });
      const t0 = performance.now();
      const dropped = await driver.executeScript(
        `const area = document.querySelector(arguments[0] + ' .browser-content');
         const r = area.getBoundingClientRect();
         let at = null;
         for (let fy = 0.1; !at && fy < 1; fy += 0.1)
           for (let fx = 0.1; !at && fx < 1; fx += 0.1) {
             const x = r.left + r.width * fx, y = r.top + r.height * fy;
             if (area.contains(document.elementFromPoint(x, y))) at = { x, y };
           }
         if (!at) return false;
         const ids = Array.from({ length: 2000 }, (_, i) => i + 1);
         window.__TESSEL__._deliver([['file-drop', ids, { paths: arguments[1], ...at }]]);
         return true;`,
        sel, paths);
      if (!dropped) throw new Error('no uncovered point of the SFTP pane');
      const wanted = `Subidos ${MANY_FILES} archivos`;
      let shown = 0;
      await waitFor(async () => {
        const [toasts, tiles, done] = await driver.executeScript(
          `const ts = Array.from(document.querySelectorAll('#toast-list .toast'));
           return [ts.length, document.querySelectorAll(arguments[0] + ' .file-tile').length,
                   ts.some((t) => t.textContent.includes(arguments[1]))];`, sel, wanted);
        mostToasts = Math.max(mostToasts, toasts);
        if (!done) shown = Math.max(shown, tiles);
        return done;
      }, { timeout: 600_000, interval: 100, message: `the toast "${wanted}"` });
      tessel.push((performance.now() - t0) / 1000);
      shownBeforeEnd.push(shown);
      checkCopies(localDir, target);
      await up(path);
      log(`${MANY_FILES} files: tessel ${tessel.at(-1).toFixed(2)} s, sftp -b mput ${reference.at(-1).toFixed(2)} s`);
    }
  } finally {
    await program.close();
    stopDisplay();
    rmSync(localDir, { recursive: true, force: true });
    for (const f of folders) rmSync(f, { recursive: true, force: true });
  }
  addRow({
    figure: `${MANY_FILES} small files dropped on the SFTP pane`,
    unit: 's',
    tessel: median(tessel),
    reference: median(reference),
    reference_name: '`sftp -b` with `mput`',
    target: bound('value', '<=', 2 * median(reference)),
    ...(limits && { limit: bound('value', '<=', 10 * median(reference)) }),
    note: `median of ${runs}; ${MANY_FILES} files of ${MANY_FILE_BYTES} bytes, from the shell's drop event to the batch's toast; tiles on screen before the toast: ${shownBeforeEnd.join(', ')}; most toasts on screen at once: ${mostToasts}; target 2x of the reference`,
  });
}

// ---- a local folder of 1,000,000 entries ----------------------------------------------------

// Taller than the engine lays out, so its last entries are reached only through the grid's
// mapping. Its first screen beside `ls -f | wc -l` of it, timed in the same turn of each run;
// the frames and the last entry as for the folder above; and the memory of the program's
// processes 30 s after going back up from it, beside what they held in the parent before.
const MILLION = 1_000_000;

function timedLs(path) {
  const t0 = performance.now();
  const out = spawnSync('sh', ['-c', 'ls -f "$1" | wc -l', 'ls', path], { encoding: 'utf8' });
  const seconds = (performance.now() - t0) / 1000;
  // ls -f shows "." and "..".
  if (out.status !== 0 || Number(out.stdout.trim()) !== MILLION + 2) throw new Error(`ls -f counted ${out.stdout.trim()}`);
  return seconds;
}

async function millionFolderFigures(server) {
  const { makeBigFolder } = await import('../tests/e2e/big-folder.js');
  const t0 = performance.now();
  const big = makeBigFolder(server.scratch, MILLION);
  log(`made ${MILLION} folders in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
  const program = await startProgram({ env: { HOME: server.scratch } });
  try {
    const { driver } = program;
    await waitFor(() => driver.executeScript(`return !!document.querySelector('#lobby');`).catch(() => false), { timeout: 60_000, message: 'the lobby' });
    await openWorkspace(driver, server);
    await driver.findElement({ css: '#launch-files-local' }).click();
    const tab = await waitFor(() => driver.executeScript(
      `const t = document.querySelector('.workspace-tab[data-active="true"]'); return t && t.dataset.tabId;`), { message: 'the tab' });
    const paneSel = `[data-tab-body="${tab}"] .file-browser[data-source="local"]`;
    await waitFor(() => driver.executeScript(
      `const p = document.querySelector(arguments[0]); return p.dataset.path === arguments[1] && !!p.querySelector('.file-tile[data-name="' + arguments[2] + '"]');`,
      paneSel, server.scratch, big.name), { timeout: 60_000, message: big.name });
    const before = await settledMemory();
    const runs = 3;
    const got = await bigFolderRuns(driver, tab, 'local', {}, server.scratch, big.path, big, runs, { reference: () => timedLs(big.path) });
    // Back in the parent since the last run: 30 s from there, unaided.
    const left = Date.now();
    await waitFor(() => driver.executeScript(
      `const p = document.querySelector(arguments[0]); return p.dataset.path === arguments[1] && !!p.querySelector('.file-tile');`,
      paneSel, server.scratch), { timeout: 60_000, message: 'the parent again' });
    await new Promise((r) => setTimeout(r, Math.max(0, 30_000 - (Date.now() - left))));
    const after = programMemory();
    const ms = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
    addRow({
      figure: `local folder of ${MILLION} entries: first entries on screen`,
      unit: 's',
      tessel: median(got.shown),
      reference: median(got.listed),
      reference_name: 'ls -f | wc -l',
      target: bound('ratio', '<=', 3),
      note: `median of ${runs}; click on the folder's tile to the first frame with its tiles (${got.shown.map((x) => x.toFixed(2)).join(', ')} s); ls -f of it in the same turn (${got.listed.map((x) => x.toFixed(2)).join(', ')} s)`,
    });
    addRow({
      figure: `  longest time without a frame meanwhile`,
      unit: 'ms',
      tessel: Math.max(...got.gap),
      target: bound('value', '<=', 250),
      note: `from the folder's click to its first screen, each run: ${ms(got.gap)} ms; clicks on the pane's path meanwhile, slowest ${Math.max(...got.clicks).toFixed(0)} ms`,
    });
    addRow({
      figure: `  the last entry reached by scrolling`,
      unit: 's',
      tessel: median(got.end),
      target: bound('value', '<=', 1),
      note: `median of ${runs}; a jump to the end of the scroll range to the frame that shows entry ${MILLION - 1}; a scroll of one view per frame: slowest frame ${ms(got.frame)} ms`,
    });
    addRow({
      figure: `memory 30 s after leaving a folder of ${MILLION} entries`,
      unit: 'MB',
      tessel: after.total,
      reference: before.total,
      reference_name: 'the same processes in the parent before',
      target: bound('value', '<=', before.total + 100),
      note: `after: ${partsText(after)}; before: ${partsText(before)}; target within 100 MB of before`,
    });
  } finally {
    await program.close();
    stopDisplay();
    big.remove();
  }
}

// ---- media without reading the file whole ------------------------------------------------

// A real clip (4 s of VP8) at the head of a file of `size` bytes, the rest a hole of the file system.
function paddedClip(path, size) {
  const made = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25',
    '-t', '4', '-c:v', 'libvpx', '-b:v', '2M', path]);
  if (made.status !== 0) throw new Error(`ffmpeg: ${made.stderr}`);
  spawnSync('truncate', ['-s', String(size), path]);
}

// Opens `name` from the pane of `tab` in the viewer and answers the viewer's tab id.
async function openInViewer(driver, tab, source, name) {
  const before = await driver.executeScript(`return document.querySelectorAll('.workspace-tab').length;`);
  const sel = `[data-tab-body="${tab}"] .file-browser[data-source="${source}"]`;
  await waitFor(() => driver.executeScript(
    `const t = Array.from(document.querySelectorAll(arguments[0] + ' .file-tile')).find((t) => t.dataset.name === arguments[1]);
     if (t) { t.scrollIntoView({ block: 'center' }); t.click(); }
     return !!t;`, sel, name), { timeout: 60_000, message: name });
  return waitFor(() => driver.executeScript(
    `const t = document.querySelector('.workspace-tab[data-active="true"]');
     return document.querySelectorAll('.workspace-tab').length > arguments[0] && t ? t.dataset.tabId : null;`, before), { message: `a viewer for ${name}` });
}

const closeTab = (driver, tab) =>
  driver.executeScript(`document.querySelector('.workspace-tab[data-tab-id="' + arguments[0] + '"] .tab-close').click();`, tab);

// The viewer's video shown for `seconds` (played, or told as too large for the viewer): the peak
// memory from its opening on, and what it showed.
async function playedPeak(driver, viewer, seconds) {
  const sel = `[data-tab-body="${viewer}"] .media-viewer`;
  let peak = programMemory();
  await waitFor(() => {
    const now = programMemory();
    if (now.total > peak.total) peak = now;
    return driver.executeScript(
      `const v = document.querySelector(arguments[0] + ' video');
       if (document.querySelector(arguments[0] + ' .media-error')) return true;
       if (v && v.readyState >= 2) { v.muted = true; v.loop = true; v.play(); return true; } return false;`, sel);
  }, { timeout: 60_000, message: 'the video to load' });
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    await new Promise((r) => setTimeout(r, 500));
    const now = programMemory();
    if (now.total > peak.total) peak = now;
  }
  const state = await driver.executeScript(
    `const v = document.querySelector(arguments[0] + ' video'); const b = document.querySelector(arguments[0] + ' .media-error');
     return b ? { shown: b.innerText.replace(/\\s+/g, ' ') } : { shown: 'played to ' + v.currentTime.toFixed(1) + ' s from ' + v.currentSrc.slice(0, 12) + '…' };`, sel);
  return { peak, state };
}

async function mediaFigures(server) {
  const dir = join(server.scratch, 'bench-media');
  mkdirSync(dir, { recursive: true });
  const local = join(dir, 'grande-4g.webm');
  const remote = join(dir, 'remoto-300m.webm');
  const image = join(dir, 'ruido-50m.png');
  paddedClip(local, 4 * 1024 ** 3);
  paddedClip(remote, 300 * 1e6);
  const png = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'nullsrc=s=5800x5800',
    '-vf', 'geq=r=random(1)*255:g=random(2)*255:b=random(3)*255', '-frames:v', '1', image]);
  if (png.status !== 0) throw new Error(`ffmpeg: ${png.stderr}`);
  spawnSync('chown', ['-R', `${server.user}:`, dir]);
  const program = await startProgram({ env: { HOME: dir } });
  try {
    const { driver } = program;
    await waitFor(() => driver.executeScript(`return !!document.querySelector('#lobby');`).catch(() => false), { timeout: 60_000, message: 'the lobby' });
    await openWorkspace(driver, server);
    await driver.findElement({ css: '#launch-files-local' }).click();
    const localTab = await waitFor(() => driver.executeScript(
      `const t = document.querySelector('.workspace-tab[data-active="true"]'); return t && t.dataset.tabId;`), { message: 'the tab' });
    const mb = (m) => `${m.total.toFixed(0)} MB`;

    const before = await settledMemory();
    const viewer = await openInViewer(driver, localTab, 'local', 'grande-4g.webm');
    const big = await playedPeak(driver, viewer, 10);
    addRow({
      figure: 'memory while a 4 GiB local video is shown (peak)',
      unit: 'MB',
      tessel: big.peak.total,
      reference: before.total,
      reference_name: 'the same processes before it was opened',
      target: bound('value', '<=', before.total + 100),
      note: `${big.state.shown}; peak: ${partsText(big.peak)}; before: ${partsText(before)}`,
    });
    await closeTab(driver, viewer);

    // The remote pane starts in the user's home: walk down to the folder.
    await driver.findElement({ css: '#launch-sftp' }).click();
    const sftpTab = await waitFor(() => driver.executeScript(
      `const t = document.querySelector('.workspace-tab[data-active="true"]'); return t && t.dataset.tabId;`), { message: 'the tab' });
    let parentPath = '.';
    for (const part of dir.slice(server.home.length + 1).split('/')) {
      const sel = `[data-tab-body="${sftpTab}"] .file-browser[data-source="sftp"]`;
      await waitFor(() => driver.executeScript(
        `const p = document.querySelector(arguments[0]); const t = p && p.dataset.path === arguments[1] && Array.from(p.querySelectorAll('.file-tile')).find((t) => t.dataset.name === arguments[2]);
         if (t) t.click(); return !!t;`, sel, parentPath, part), { timeout: 30_000, message: part });
      parentPath = parentPath === '.' ? part : `${parentPath}/${part}`;
    }
    const beforeRemote = await settledMemory();
    const remoteViewer = await openInViewer(driver, sftpTab, 'sftp', 'remoto-300m.webm');
    const far = await playedPeak(driver, remoteViewer, 10);
    addRow({
      figure: '  the same for a remote video of 300 MB',
      unit: 'MB',
      tessel: far.peak.total,
      reference: beforeRemote.total,
      reference_name: 'the same processes before it was opened',
      target: bound('value', '<=', beforeRemote.total + 100),
      note: `over SFTP; ${far.state.shown}; peak: ${partsText(far.peak)}; before: ${mb(beforeRemote)}`,
    });
    await closeTab(driver, remoteViewer);

    await driver.executeScript(`document.querySelector('.workspace-tab[data-tab-id="' + arguments[0] + '"] .tab-activate').click();`, localTab);
    const beforeImage = await settledMemory();
    const imageViewer = await openInViewer(driver, localTab, 'local', 'ruido-50m.png');
    await waitFor(() => driver.executeScript(
      `const i = document.querySelector('[data-tab-body="' + arguments[0] + '"] .media-viewer img'); return !!i && i.complete && i.naturalWidth > 0;`, imageViewer),
    { timeout: 60_000, message: 'the image' });
    const shown = programMemory();
    await closeTab(driver, imageViewer);
    await new Promise((r) => setTimeout(r, 30_000));
    const afterImage = programMemory();
    addRow({
      figure: 'memory 30 s after closing a 50 MB image',
      unit: 'MB',
      tessel: afterImage.total,
      reference: beforeImage.total,
      reference_name: 'the same processes before it was opened',
      target: bound('value', '<=', beforeImage.total + 100),
      note: `${(statSync(image).size / 1e6).toFixed(0)} MB PNG of 5800x5800 random pixels; shown: ${mb(shown)}; after: ${partsText(afterImage)}`,
    });
  } finally {
    await program.close();
    stopDisplay();
    rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  const server = sshd();
  if (args.includes('--only-media')) {
    await mediaFigures(server);
    if (rowsFile) appendFileSync(rowsFile, rows.map((r) => JSON.stringify(r) + '\n').join(''));
    return;
  }
  if (args.includes('--only-many-files')) {
    await manyFilesFigures(server);
    if (rowsFile) appendFileSync(rowsFile, rows.map((r) => JSON.stringify(r) + '\n').join(''));
    return;
  }
  if (args.includes('--only-big-folder')) {
    await bigFolderFigures(server);
    if (rowsFile) appendFileSync(rowsFile, rows.map((r) => JSON.stringify(r) + '\n').join(''));
    return;
  }
  if (args.includes('--only-million-folder')) {
    await millionFolderFigures(server);
    if (rowsFile) appendFileSync(rowsFile, rows.map((r) => JSON.stringify(r) + '\n').join(''));
    return;
  }
  let program = null;
  let bareIdle = null;
  const ssh = openSsh(server);
  try {
    const dataHome = newDataHome();
    if (plan.warmStart) {
      log('first start (creates the profile, not counted)');
      const first = await startOnce(dataHome);
      const { native, children } = programProcesses();
      await first.program.close();
      await processesGone([native.pid, ...children.map((p) => p.pid)]);
    }
    const starts = [];
    const bareStarts = [];
    // Of each start, the part before the page's navigation began (the processes and the view).
    const beforePage = [];
    const bareBeforePage = [];
    // The same lobby drawn without scripts in a bare web view (staticLobbyPage).
    const staticDir = mkdtempSync(join(tmpdir(), 'tessel-static-lobby-'));
    let staticPage = null;
    const staticStarts = [];
    const staticBeforePage = [];
    const live = [];
    const bareHome = newDataHome();
    // Each start is made while the other one idles on the display, as a program starts on a
    // desktop where others run: the program beside the previous round's bare web view, the bare
    // web view beside the program. Starting alone or beside another is not the same work (what a
    // process on the display and the machine already holds is shared), so neither gets the one.
    if (BARE) bareIdle = await bareStart(bareHome); // not counted: it makes the bare view's profile
    for (let i = 0; i < plan.starts; i++) {
      if (program) {
        const { native, children } = programProcesses();
        await program.close();
        await processesGone([native.pid, ...children.map((p) => p.pid)]);
      }
      const got = await startOnce(dataHome);
      await bareIdle?.close();
      bareIdle = null;
      program = got.program;
      starts.push(got.seconds);
      beforePage.push(got.beforePage);
      live.push(got.live);
      // The bare web view starts while the program sits idle in its lobby, and so does the
      // lobby drawn without scripts, which then idles beside the program's next start.
      if (BARE) {
        const bare = await bareStart(bareHome);
        bareStarts.push(bare.seconds);
        bareBeforePage.push(bare.beforePage);
        staticPage ??= await staticLobbyPage(program.driver, staticDir);
        await bare.close();
        bareIdle = await bareStart(bareHome, staticPage);
        staticStarts.push(bareIdle.seconds);
        staticBeforePage.push(bareIdle.beforePage);
      }
      log(`start ${i + 1}: ${got.seconds.toFixed(2)} s` + (BARE ? `, bare web view ${bareStarts.at(-1).toFixed(2)} s, the lobby without scripts ${staticStarts.at(-1).toFixed(2)} s` : ''));
    }
    await bareIdle?.close();
    bareIdle = null;
    rmSync(staticDir, { recursive: true, force: true });
    const list = (xs) => xs.map((x) => x.toFixed(2)).join(', ');
    const pageStart = starts.map((t, i) => t - beforePage[i]);
    const barePageStart = bareStarts.map((t, i) => t - bareBeforePage[i]);
    const staticPageStart = staticStarts.map((t, i) => t - staticBeforePage[i]);
    addRow({
      figure: `start-up to the lobby rendered (Xvfb)`,
      unit: 's',
      tessel: median(starts),
      ...(BARE && { reference: median(bareStarts), reference_name: 'a bare web view painting one line' }),
      target: bound('value', '<=', 1.0),
      ...(limits && {
        limit: bound('value', '<=', Math.max(limits.startup, BARE ? limits.startupOverBare * median(bareStarts) : 0)),
      }),
      note:
        `median of ${starts.length} (${list(starts)}${BARE ? `; bare ${list(bareStarts)}` : ''}); exec to the first contentful paint; ` +
        `of which before the page's navigation started: median ${median(beforePage).toFixed(2)} s` +
        (BARE ? `, bare ${median(bareBeforePage).toFixed(2)} s` : '') +
        `; the page's start (navigation to that paint): median ${median(pageStart).toFixed(2)} s` +
        (BARE ? `, bare ${median(barePageStart).toFixed(2)} s` : '') +
        (BARE
          ? `; the same lobby without its scripts (its document as they left it, its style sheet and images, in a bare web view): ` +
            `median ${median(staticStarts).toFixed(2)} s (${list(staticStarts)}), its page start ${median(staticPageStart).toFixed(2)} s`
          : '') +
        `; the lobby's list of servers (drawn by its scripts) seen at a median ${median(live).toFixed(2)} s` +
        '; both started through the web driver (the bare web view: bench/bare_webview.cpp --automation)',
    });

    const { driver } = program;
    const alone = await settledMemory();
    const together = BARE ? await bareIdleMemory(program.display, bareHome) : null;
    const idle = together ? together.program : alone;
    addRow({
      figure: 'memory idle in the lobby',
      unit: 'MB',
      tessel: idle.total,
      ...(together && { reference: together.bare.total, reference_name: 'a bare web view showing one line' }),
      note:
        partsText(idle) +
        (together
          ? `; bare: ${partsText(together.bare)}; both read while both run; the program alone: ${alone.total.toFixed(0)} MB`
          : ''),
    });

    await openWorkspace(driver, server);
    const memoryRow = (tabs, lines, got) => ({
      figure: `memory with ${tabs} SSH terminal tab(s) of ${lines} lines`,
      unit: 'MB',
      tessel: got.total,
      target: tabs === 5 && lines === 1_000_000 ? bound('value', '<=', 250) : undefined,
      ...(limits && { limit: bound('value', '<=', limits.memory) }),
      note: `${partsText(got)}; after the page's garbage was collected; read at once after the output: ${got.atOnce.toFixed(0)} MB`,
    });
    if (!SHORT) {
      for (let i = 0; i < plan.memoryTabs; i++) {
        const tab = await openSshTab(driver);
        const got = await runSeq(driver, tab, plan.memoryLines);
        log(`memory tab ${i + 1}: ${plan.memoryLines} lines in ${got.seconds.toFixed(1)} s`);
      }
      const lastFlood = Date.now();
      // Read left alone first: the engine's own memory-pressure handling must give the floods'
      // garbage back by then; the collected figure comes after it.
      const afterFloods = await memoryAfterFloods(plan.memoryTabs, plan.memoryLines, lastFlood);
      addRow(memoryRow(plan.memoryTabs, plan.memoryLines, await collectedMemory(driver)));
      addRow(afterFloods);
      // A fresh program, so the tabs above do not weigh on the flood.
      await program.close();
      program = (await startOnce(dataHome)).program;
      await openWorkspace(program.driver, server);
    }
    const floodDriver = program.driver;
    const tab = await openSshTab(floodDriver);
    const n = plan.floodLines;
    await ssh.run('true'); // records the host key
    const ours = [];
    const theirs = [];
    const setup = [];
    const arrived = [];
    const floor = [];
    const parseOnly = [];
    const floorDir = mkdtempSync(join(tmpdir(), 'tessel-bench-xterm-'));
    for (let i = 0; i < plan.floodReps; i++) {
      const got = await runSeq(floodDriver, tab, n);
      ours.push(got.bytes / got.seconds / 1e6);
      arrived.push(got.bytes / got.arrived / 1e6);
      if (BARE && !SHORT) {
        const { child, line } = startBare(program.display, newDataHome(), ['--page', xtermFloorPage(floorDir, n)]);
        floor.push(got.bytes / Number(await line) / 1e6);
        await stopBare(child);
        const parse = startBare(program.display, newDataHome(), ['--page', xtermParsePage(floorDir, n)]);
        parseOnly.push(got.bytes / Number(await parse.line) / 1e6);
        await stopBare(parse.child);
      }
      // The terminal figure starts at the Enter key, with the connection up; OpenSSH's is
      // taken from its first byte of output, so its connection is left out too.
      const theirRun = await ssh.run(`seq 1 ${n}`);
      setup.push(theirRun.total - theirRun.output);
      theirs.push(got.bytes / theirRun.output / 1e6);
      log(`flood ${i + 1}: tessel ${ours.at(-1).toFixed(2)} MB/s (in the page ${arrived.at(-1).toFixed(2)}), OpenSSH ${theirs.at(-1).toFixed(2)} MB/s (${theirRun.output.toFixed(2)} of ${theirRun.total.toFixed(2)} s)` + (floor.length ? `, xterm.js alone ${floor.at(-1).toFixed(2)} MB/s` : ''));
    }
    rmSync(floorDir, { recursive: true, force: true });
    addRow({
      figure: `terminal output seq 1 ${n}`,
      unit: 'MB/s',
      tessel: median(ours),
      reference: median(theirs),
      reference_name: 'ssh -tt host seq 1 N',
      target: bound('ratio', '>=', 0.8),
      ...(limits && { limit: bound('ratio', '>=', limits.floodRatio) }),
      note: `median of ${ours.length}; tessel: Enter to the last line on screen in a real SSH tab; OpenSSH: first to last byte of its output, read and dropped (its connection took ${median(setup).toFixed(2)} s more)` +
        (floor.length ? `; in the same run xterm.js alone ${median(floor).toFixed(2)} MB/s, its parser alone (nothing drawn) ${median(parseOnly).toFixed(2)} MB/s` : ''),
    });

    addRow({
      figure: `  of which reaching the page's listener`,
      unit: 'MB/s',
      tessel: median(arrived),
      reference: median(theirs),
      reference_name: 'ssh -tt host seq 1 N',
      note: `median of ${arrived.length}; Enter to the last event at a second listener of the tab's events (the bridge's carriage)`,
    });
    const restCpu = await cpuAfterFlood(floodDriver, tab, n);
    addRow({
      figure: `CPU of the program's processes over the 10 s after seq 1 ${n}`,
      unit: 's',
      tessel: restCpu,
      target: bound('value', '<=', 0.2),
      ...(limits && { limit: bound('value', '<=', limits.restCpu) }),
      note: 'user and system time of the program, its web and network processes, from the last line on screen; a reader that polls instead of sleeping takes a core\'s share of the 10 s',
    });
    if (floor.length)
      addRow({
        figure: `  xterm.js alone in a bare web view`,
        unit: 'MB/s',
        tessel: median(floor),
        reference: median(theirs),
        reference_name: 'ssh -tt host seq 1 N',
        note: `median of ${floor.length}; the same bytes given at once to the widget with the tab's options, to the last line shown (no program code)`,
      });

    // Responsiveness: the same flood, clicking meanwhile; the same click on the idle page is
    // the reference. The page times each click itself (the web driver's own round trips take
    // longer than the target on a busy machine); the driver's figures are in the note.
    const button = await floodDriver.findElement({ css: `[data-tab-body="${tab}"] .btn-macros` });
    await clickLog(floodDriver, tab);
    const idleDriver = [];
    for (let i = 0; i < 6; i++) idleDriver.push(await timedClick(floodDriver, button));
    await waitFor(async () => (await floodDriver.executeScript(
      `return document.querySelector('[data-tab-body="' + arguments[0] + '"] .btn-macros').__benchLog.length`, tab)) >= 6,
      { message: 'the idle clicks to be painted' });
    const idlePage = await clickLog(floodDriver, tab);
    const flooded = await runSeq(floodDriver, tab, n, { clicks: true });
    if (!flooded.inPage.length) throw new Error('no click was answered during the flood');
    const ms = (xs) => `median ${median(xs).toFixed(0)} ms, slowest ${Math.max(...xs).toFixed(0)} ms`;
    addRow({
      figure: `click answered during seq 1 ${n} (slowest)`,
      unit: 'ms',
      tessel: Math.max(...flooded.inPage),
      reference: Math.max(...idlePage),
      reference_name: 'the same click with no output',
      target: bound('value', '<=', 100),
      ...(limits && { limit: bound('value', '<=', limits.click) }),
      note:
        `${flooded.inPage.length} clicks ${CLICK_EVERY_MS} ms apart, input event to the next frame, ${ms(flooded.inPage)}; ` +
        `through the web driver (request to new label): flood ${ms(flooded.answered)}, idle ${ms(idleDriver)}`,
    });
    // Output without loss: a flood far past what the widget itself would hold (it throws away
    // writes past 50 MB pending) must reach the screen whole, ending with the prompt.
    const whole = await floodWhole(floodDriver, tab, plan.wholeLines);
    addRow({
      figure: `seq 1 ${plan.wholeLines} in an SSH tab: writes thrown away`,
      unit: 'writes',
      tessel: whole.discarded,
      target: bound('value', '<=', 0),
      ...(limits && { limit: bound('value', '<=', 0) }),
      note: `${(whole.bytes / 1e6).toFixed(0)} MB; the last line and the prompt on screen ${whole.seconds.toFixed(1)} s after Enter (${(whole.bytes / whole.seconds / 1e6).toFixed(2)} MB/s)`,
    });

    // Ctrl+C while the tab floods: the backlog between the server and the screen is bounded.
    const interrupts = [];
    for (let i = 0; i < plan.interrupts; i++) {
      interrupts.push(await interruptFlood(floodDriver, tab));
      log(`interrupt ${i + 1}: prompt back in ${interrupts.at(-1).toFixed(2)} s`);
    }
    addRow({
      figure: 'Ctrl+C during a flood: the prompt back (slowest)',
      unit: 's',
      tessel: Math.max(...interrupts),
      target: bound('value', '<=', 1),
      ...(limits && { limit: bound('value', '<=', limits.interrupt) }),
      note: `${interrupts.length} interrupts of seq 1 1000000000 (${interrupts.map((x) => x.toFixed(2)).join(', ')} s): from the key's event in the page to the first frame with the prompt`,
    });

    // The short form weighs the one tab of the floods instead of tabs of their own.
    if (SHORT) addRow(memoryRow(1, 2 * n, await collectedMemory(floodDriver)));
  } finally {
    await bareIdle?.close();
    await program?.close();
    stopDisplay();
    ssh.dispose();
  }
  await bigFolderFigures(server);
  if (!SHORT) await millionFolderFigures(server);
  if (!SHORT) await mediaFigures(server);
  await manyFilesFigures(server);
  if (rowsFile) appendFileSync(rowsFile, rows.map((r) => JSON.stringify(r) + '\n').join(''));
}

main().catch((err) => {
  console.error('program_bench:', err);
  process.exit(1);
});
