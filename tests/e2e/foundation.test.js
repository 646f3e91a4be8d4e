// The program's window, its served pages and policy, and the command bridge, in the real web view.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { HANG_MS, invoke, listen, startProgram, stopDisplay, UI_BUILD, unlisten, useProgram, waitFor } from './harness.js';

function inlineScriptHash(page) {
  const html = readFileSync(join(UI_BUILD, page), 'utf8');
  const m = html.match(/<script>([\s\S]*?)<\/script>/);
  assert.ok(m, `${page} has an inline script`);
  return `'sha256-${createHash('sha256').update(m[1]).digest('base64')}'`;
}

// The policy in force on a loaded page, as the page's own violation report states it.
async function policyOf(driver, path) {
  await driver.get(`tessel://localhost${path}`);
  await waitFor(
    async () =>
      (await driver.executeScript('return location.pathname + "|" + document.readyState')) === `${path}|complete`,
    { message: `${path} to load` },
  );
  return driver.executeAsyncScript(`
    const done = arguments[0];
    document.addEventListener('securitypolicyviolation', (e) => done(e.originalPolicy), { once: true });
    const s = document.createElement('script');
    s.textContent = '1';
    document.head.appendChild(s);`);
}

describe('the program', () => {
  const program = useProgram();

  it('opens one 800x600 window titled "tessel" showing the start page', async () => {
    const { driver, display } = program;
    const url = await driver.getCurrentUrl();
    assert.equal(url, 'tessel://localhost/');
    const tree = execFileSync('xwininfo', ['-root', '-tree', '-display', display], { encoding: 'utf8' });
    const line = tree.split('\n').find((l) => /"tessel":/.test(l));
    assert.ok(line, `no window titled tessel in:\n${tree}`);
    assert.match(line, /\b800x600\+/);
  });

  it('serves each page with the hash of its own bootstrap script', async () => {
    const { driver } = program;
    const indexHash = inlineScriptHash('index.html');
    const termsHash = inlineScriptHash('terminos.html');
    for (const path of ['/terminos', '/terminos/']) {
      const csp = await policyOf(driver, path);
      assert.ok(csp.includes(termsHash), `${path}: ${csp}`);
      assert.ok(!csp.includes(indexHash), path);
      assert.ok(csp.startsWith("default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-"));
    }
    for (const path of ['/', '/nodo/abc123', '/no/such/page']) {
      const csp = await policyOf(driver, path);
      assert.ok(csp.includes(indexHash), path);
      assert.ok(!csp.includes(termsHash), path);
    }
    await driver.get('tessel://localhost/');
  });

  it('runs no inline script whose hash is not listed', async () => {
    const { driver } = program;
    // An inline script runs as it is inserted, or is refused then with a policy violation
    // event: the answer is taken at that event, not after a guessed pause.
    const ran = await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__injected = false;
      document.addEventListener('securitypolicyviolation', (e) => done({ injected: window.__injected, refused: /^script-src/.test(e.violatedDirective) }), { once: true });
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true;';
      document.head.appendChild(s);
      if (window.__injected) done({ injected: true });`);
    assert.deepEqual(ran, { injected: false, refused: true });
  });

  it('answers the bridge errors as plain texts', async () => {
    const { driver } = program;
    const cases = [
      ['CONNECT_SSH', {}, 'Command CONNECT_SSH not found'],
      ['plugin:dialog|save', {}, 'Command plugin:dialog|save not allowed by ACL'],
      ['plugin:fs|read_file', { path: '/etc/passwd' }, 'Command plugin:fs|read_file not allowed by ACL'],
    ];
    for (const [cmd, args, error] of cases) {
      const r = await invoke(driver, cmd, args);
      assert.deepEqual(r, { ok: false, error, type: 'string' }, cmd);
    }
  });

  it('makes confirm a promise and alert return at once', async () => {
    const { driver } = program;
    const r = await driver.executeScript(`
      const a = window.alert('hello');
      const c = window.confirm('sure?');
      return { alert: a === undefined, confirmIsPromise: c instanceof Promise };`);
    assert.deepEqual(r, { alert: true, confirmIsPromise: true });
  });

  it('delivers core events to listeners registered through listen, until unlisten', async () => {
    const { driver } = program;
    // A local terminal is a real event producer: its shell's output arrives as events.
    const r = await driver.executeAsyncScript(`
      const done = arguments[0];
      const id = 'e2e-' + Date.now();
      const seen = [];
      (async () => {
        const un = await window.__TESSEL__.listen('local-pty-data-' + id, (e) => seen.push(e));
        await window.__TESSEL__.invoke('start_local_pty', { sessionId: id });
        await window.__TESSEL__.invoke('write_local_pty', { sessionId: id, data: 'echo marker-$((6*7))\\r' });
        const until = Date.now() + 30000;
        while (!seen.map((e) => e.payload).join('').includes('marker-42') && Date.now() < until)
          await new Promise((r) => setTimeout(r, 50));
        await un();
        const before = seen.length;
        // A listener still registered shows when the later output has arrived.
        let still = '';
        const unStill = await window.__TESSEL__.listen('local-pty-data-' + id, (e) => { still += e.payload; });
        await window.__TESSEL__.invoke('write_local_pty', { sessionId: id, data: 'echo after-$((6*7))\\r' });
        const stillUntil = Date.now() + 30000;
        while (!still.includes('after-42') && Date.now() < stillUntil) await new Promise((r) => setTimeout(r, 50));
        await unStill();
        await window.__TESSEL__.invoke('close_local_pty', { sessionId: id });
        const e = seen[0];
        done({ got: seen.map((x) => x.payload).join('').includes('marker-42'),
               shape: e && e.event === 'local-pty-data-' + id && typeof e.id === 'number' && typeof e.payload === 'string',
               afterUnlisten: seen.length - before, laterArrived: still.includes('after-42') });
      })().catch((err) => done({ error: String(err) }));`);
    assert.deepEqual(r, { got: true, shape: true, afterUnlisten: 0, laterArrived: true });
  });

  it('answers a large paste into a terminal that reads nothing at once, and the window goes on', async () => {
    const { driver } = program;
    const id = 'e2e-paste-' + Date.now();
    // The shell runs a program that reads nothing, then gets far more lines than a terminal holds.
    const started = await driver.executeAsyncScript(
      `const [id, done] = arguments;
      (async () => {
        let out = '';
        window.__pasteUnlisten = await window.__TESSEL__.listen('local-pty-data-' + id, (e) => { out += e.payload; });
        await window.__TESSEL__.invoke('start_local_pty', { sessionId: id });
        await window.__TESSEL__.invoke('write_local_pty', { sessionId: id, data: 'sleep infinity\\r' });
        const until = Date.now() + 30000;
        while (!out.includes('sleep infinity') && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
        window.__pasteAnswer = 'pending';
        window.__TESSEL__.invoke('write_local_pty', { sessionId: id, data: ('x'.repeat(79) + '\\n').repeat(2600) }).then(
          (v) => { window.__pasteAnswer = v === null ? 'null' : String(v); },
          (e) => { window.__pasteAnswer = 'error: ' + e; });
        done(out.includes('sleep infinity'));
      })().catch((err) => done(String(err)));`,
      id,
    );
    assert.equal(started, true);
    // Answered, and meanwhile the window runs scripts and answers other commands.
    await waitFor(async () => (await driver.executeScript('return window.__pasteAnswer')) === 'null', {
      timeout: HANG_MS,
      message: 'the paste to be answered',
    });
    assert.deepEqual(await driver.executeScript('return 6 * 7'), 42);
    assert.equal((await invoke(driver, 'local_list_dir', { path: '/' })).ok, true);
    // Closing ends the terminal, with what is still queued for it.
    const closed = await driver.executeAsyncScript(
      `const [id, done] = arguments;
      (async () => {
        let out = '';
        const un = await window.__TESSEL__.listen('local-pty-data-' + id, (e) => { out += e.payload; });
        await window.__pasteUnlisten();
        await window.__TESSEL__.invoke('close_local_pty', { sessionId: id });
        const until = Date.now() + 30000;
        while (!out.includes('[Terminal Local Cerrada]') && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
        await un();
        done(out.includes('[Terminal Local Cerrada]'));
      })().catch((err) => done(String(err)));`,
      id,
    );
    assert.equal(closed, true);
  });

  it('keeps the view on its own pages', async () => {
    const { driver } = program;
    // The automated build tells the page of each navigation it refused: the check below then
    // looks after the decision, not merely before the navigation has started.
    await listen(driver, 'navigation-refused', '__refused');
    await driver.executeScript(`window.location.href = 'https://example.com/';`);
    const refused = await waitFor(() => driver.executeScript('return window.__refused.map((e) => e.payload);').then((p) => p.length && p), {
      message: 'the navigation to be refused',
    });
    assert.deepEqual(refused, ['https://example.com/']);
    assert.match(await driver.getCurrentUrl(), /^tessel:\/\/localhost\//);
    await unlisten(driver, '__refused');
  });
});

describe('the profile', () => {
  after(() => stopDisplay());

  it('keeps local storage between runs', async () => {
    let program = await startProgram();
    const { dataHome } = program;
    await program.driver.executeScript(`localStorage.setItem('tessel_probe', 'kept-42');`);
    await program.close();
    program = await startProgram({ dataHome });
    try {
      const value = await waitFor(
        () => program.driver.executeScript(`return localStorage.getItem('tessel_probe');`),
        { message: 'the stored value' },
      );
      assert.equal(value, 'kept-42');
    } finally {
      await program.close();
    }
  });
});
