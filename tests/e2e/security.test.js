// What the real program refuses and what it keeps to itself: commands from pages that are not
// its own, passwords on disk, and servers whose host key has changed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { BIN, fillServerForm, HANG_MS, invoke, listen, readSshdEnv, sshd, unlisten, useProgram, waitFor } from './harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const sshdScripts = join(here, '..', 'fixtures', 'sshd');
const ownPages = /^tessel:\/\/localhost\//;

// Every file under the folders, recursively (links not followed).
function filesUnder(...dirs) {
  const out = [];
  const walk = (dir) => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) out.push(p);
    }
  };
  dirs.forEach(walk);
  return out;
}

// The files that hold the text as UTF-8, UTF-16LE or UTF-16BE bytes.
function filesHolding(files, text) {
  const forms = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le'), Buffer.from(text, 'utf16le').swap16()];
  return files.filter((f) => {
    let bytes;
    try {
      bytes = readFileSync(f);
    } catch {
      return false;
    }
    return forms.some((form) => bytes.includes(form));
  });
}

// An sshd of this test's own (tests/fixtures/sshd/start.sh), on a given port when asked.
function startSshd({ port, freshKey = false } = {}) {
  const state = mkdtempSync(join(tmpdir(), 'tessel-e2e-sshd-'));
  const env = { ...process.env };
  if (port) env.TESSEL_SSHD_PORT = String(port);
  if (freshKey) env.TESSEL_SSHD_FRESH_KEY = '1';
  execFileSync(join(sshdScripts, 'start.sh'), [join(state, 'state')], { env, stdio: 'ignore' });
  const info = readSshdEnv(join(state, 'state', 'sshd.env'));
  return {
    host: info.TESSEL_SSHD_HOST,
    port: Number(info.TESSEL_SSHD_PORT),
    user: info.TESSEL_SSHD_USER,
    pass: info.TESSEL_SSHD_PASSWORD,
    log: () => readFileSync(info.TESSEL_SSHD_LOG, 'utf8'),
    stop() {
      execFileSync(join(sshdScripts, 'stop.sh'), [join(state, 'state')], { stdio: 'ignore' });
      rmSync(state, { recursive: true, force: true });
    },
  };
}

async function openLobby(driver) {
  await driver.get('tessel://localhost/');
  // A look taken while the page is still being replaced fails; the next one is answered.
  await waitFor(
    async () =>
      (await driver.findElements(By.css('#btn-first-server, #btn-add-server')).catch(() => [])).length > 0,
    { message: 'the lobby' },
  );
}

// Every file a traced process tree opened for writing, created or renamed into place, as
// strace logged it.
function filesWritten(traceLog) {
  const written = new Set();
  for (const line of readFileSync(traceLog, 'utf8').split('\n')) {
    let m = line.match(/\b(?:open|openat|openat2)\((?:[^,]+, )?"([^"]+)", ([A-Z_|]+)/);
    if (m && /O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND/.test(m[2]) && m[1].startsWith('/')) written.add(m[1]);
    m = line.match(/\bcreat\("([^"]+)"/);
    if (m && m[1].startsWith('/')) written.add(m[1]);
    m = line.match(/\brename(?:at2?)?\((?:[^,]+, )?"[^"]+", (?:[^,]+, )?"([^"]+)"/);
    if (m && m[1].startsWith('/')) written.add(m[1]);
  }
  return [...written];
}

// One program for the whole file, started under strace so that every file it or its web
// processes write is known; its data, cache, config and temporary folders are private too.
describe('the real program', () => {
  const server = sshd();
  const wrongPassword = `wrong-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const serverName = `Servidor ${Date.now().toString(36)}`;
  const work = mkdtempSync(join(tmpdir(), 'tessel-e2e-security-'));
  const privateTmp = join(work, 'tmp');
  const traceLog = join(work, 'trace.log');
  let dataHome;
  const sshds = [];

  const program = useProgram(() => {
    mkdirSync(privateTmp);
    const wrapper = join(work, 'traced-tessel');
    writeFileSync(
      wrapper,
      `#!/bin/sh\nexec strace -f -qq --seccomp-bpf -s 4096 -e trace=%file -o '${traceLog}' -- '${BIN}' "$@"\n`,
      { mode: 0o755 },
    );
    return { binary: wrapper, env: { TMPDIR: privateTmp } };
  }, {
    ready: (p) => {
      dataHome = p.dataHome;
    },
  });
  after(() => {
    sshds.forEach((s) => s.stop());
    rmSync(work, { recursive: true, force: true });
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  it('cannot be taken away from its own pages', async () => {
    const { driver } = program;
    await openLobby(driver);
    await driver.executeScript('window.__stayed = true;');
    // The automated build tells the page of each navigation the program refused. The engine
    // refuses a file from a page that is not one itself, without asking the program: that target
    // is followed by a navigation the program is asked about, and once that one is refused the
    // target is over (refused, or cut short by the next navigation).
    const targets = [
      ['https://example.com/', 'asked'],
      // Not a port the engine keeps closed itself (9 is one), so the program is asked.
      ['http://127.0.0.1:8/', 'asked'],
      ['file:///etc/passwd', 'refused by the engine'],
      ['data:text/html,<p>elsewhere</p>', 'asked'],
      ['tessel://localhost.example/', 'asked'],
      ['tessel://other/', 'asked'],
    ];
    const refusedByUs = (url) => driver.executeScript('return window.__refused.some((e) => e.payload === arguments[0]);', url);
    await listen(driver, 'navigation-refused', '__refused');
    for (const [i, [target, how]] of targets.entries()) {
      await driver.executeScript('location.href = arguments[0];', target);
      let decided = target;
      if (how !== 'asked') {
        decided = `https://example.com/?after=${i}`;
        await driver.executeScript('location.href = arguments[0];', decided);
      }
      await waitFor(() => refusedByUs(decided), { message: `the refusal of ${decided}` });
      const r = await driver.executeScript('return { url: location.href, stayed: window.__stayed === true };');
      assert.equal(r.stayed, true, `${target} replaced the page (${r.url})`);
      assert.match(await driver.getCurrentUrl(), ownPages, target);
    }
    await unlisten(driver, '__refused');
    assert.equal(await driver.executeScript(`return window.open('https://example.com/');`), null);
  });

  it('refuses commands from a page at about:blank and runs none of them', async () => {
    const { driver } = program;
    const marker = join(work, 'made-by-a-foreign-page');
    // The one address besides its own that the view may show.
    await driver.executeScript(`location.href = 'about:blank';`);
    await waitFor(async () => (await driver.getCurrentUrl()) === 'about:blank', { message: 'about:blank' });
    const answers = await driver.executeAsyncScript(
      `const [path, done] = arguments;
       const port = window.webkit.messageHandlers.tessel;
       Promise.all([
         port.postMessage({ cmd: 'local_create_dir', json: JSON.stringify({ path }) }),
         port.postMessage({ cmd: 'local_list_dir', json: JSON.stringify({ path: '/' }) }),
         port.postMessage({ cmd: 'plugin:path|resolve_directory', json: JSON.stringify({ directory: 'Home' }) }),
       ]).then((replies) => done(replies.map((r) => (typeof r === 'string' ? JSON.parse(r) : r))),
               (e) => done(String(e)));`,
      marker,
    );
    const refused = { ok: false, error: "Commands are accepted only from the program's own pages" };
    assert.deepEqual(answers, [refused, refused, refused]);
    assert.equal(existsSync(marker), false);

    // The same call from the program's own page runs.
    await openLobby(driver);
    assert.deepEqual(await invoke(driver, 'local_create_dir', { path: marker }), { ok: true, value: null });
    assert.equal(existsSync(marker), true);
  });

  it('refuses a server whose host key has changed before any password is sent', async () => {
    const { driver } = program;
    const first = startSshd();
    sshds.push(first);
    const keys = { host: first.host, port: first.port, user: first.user, pass: first.pass };
    // The first visit records the host's key.
    assert.deepEqual(await invoke(driver, 'validate_ssh', keys), { ok: true, value: true });
    assert.match(first.log(), /Accepted password for /);
    first.stop();
    sshds.pop();
    const impostor = startSshd({ port: keys.port, freshKey: true });
    sshds.push(impostor);

    const refusal =
      `Host key verification failed: the host key of ${keys.host}:${keys.port} has changed since it was recorded ` +
      `in ${join(dataHome, 'com.quarnel.tessel', 'known_hosts')}. Refusing to connect; if the server was ` +
      'reinstalled, remove its line from that file.';
    const calls = [
      ['validate_ssh', keys],
      ['run_ssh_command', { ...keys, command: 'id' }],
      ['sftp_list_dir', { ...keys, path: '/' }],
      ['connect_ssh', { sessionId: 'changed-key', ...keys }],
    ];
    for (const [cmd, args] of calls) {
      assert.deepEqual(await invoke(driver, cmd, args), { ok: false, error: refusal, type: 'string' }, cmd);
    }
    const log = impostor.log();
    assert.equal((log.match(/Connection from 127\.0\.0\.1/g) || []).length, calls.length, log);
    assert.doesNotMatch(log, /password|Accepted|Failed/i);
  });

  it('writes no password to any file: not the profile, the cache or a temporary file', async () => {
    const { driver } = program;
    await openLobby(driver);
    await driver.findElement(By.css('#btn-first-server, #btn-add-server')).click();
    await fillServerForm(driver, { name: serverName, host: server.host, user: server.user, port: server.port, pass: server.pass });
    await driver.findElement(By.id('btn-save-node')).click();
    await waitFor(
      async () => (await driver.executeScript(`return localStorage.getItem('tessel_nodes') || '';`)).includes(serverName),
      { timeout: HANG_MS, message: 'the server to be saved' },
    );
    // The other commands that carry a password, a refused one among them.
    const keys = { host: server.host, port: server.port, user: server.user, pass: server.pass };
    assert.deepEqual(await invoke(driver, 'run_ssh_command', { ...keys, command: 'echo ran' }), { ok: true, value: 'ran\n' });
    assert.equal((await invoke(driver, 'sftp_list_dir', { ...keys, path: server.home })).ok, true);
    assert.deepEqual(await invoke(driver, 'validate_ssh', { ...keys, pass: wrongPassword }), {
      ok: false,
      error: 'Authentication failed',
      type: 'string',
    });
    await program.close();

    const written = filesWritten(traceLog);
    // The tracer did follow the web processes: the page's storage was written through it.
    assert.ok(written.some((f) => f.includes('/localstorage/')), `the trace saw no storage write:\n${written.join('\n')}`);
    const files = filesUnder(dataHome, privateTmp).concat(written.filter((f) => existsSync(f)));
    // The search sees what the page stored: the server's name is there, in whichever form.
    assert.notDeepEqual(filesHolding(files, serverName), [], 'the saved server is not in the profile');
    assert.deepEqual(filesHolding(files, server.pass), [], 'files holding the password');
    assert.deepEqual(filesHolding(files, wrongPassword), [], 'files holding the refused password');
  });
});
