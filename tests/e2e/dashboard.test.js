// The metrics dashboard and the server tools tab in the real program, against the fixture sshd
// (which runs on this machine, so its os-release, disk and sockets are this machine's).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { click, openWorkspace, saveScreenshot, sshd, startProgram, stopDisplay, stubFileDialog, waitFor } from './harness.js';

const NODE_ID = 'e2edash';

function prettyName() {
  const line = readFileSync('/etc/os-release', 'utf8').split('\n').find((l) => l.startsWith('PRETTY_NAME='));
  return line.slice('PRETTY_NAME='.length).replace(/^"|"$/g, '');
}

function rootDiskUse() {
  const out = execFileSync('df', ['-h', '/'], { encoding: 'utf8' });
  const row = out.trim().split('\n').map((l) => l.trim().split(/\s+/)).find((c) => c.at(-1) === '/');
  return row[4].replace('%', '');
}

const openDashboard = (driver, server) =>
  openWorkspace(driver, server, { id: NODE_ID, name: 'Servidor de pruebas', ready: '.stats-dashboard' });

const text = (driver, css) =>
  driver.executeScript(`return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent.replace(/\\s+/g, ' ').trim());`, css);

// A screenshot of the top of the tab and one with `css` scrolled into view (when asked for).
async function shot(driver, name, css) {
  if (!process.env.TESSEL_E2E_SCREENSHOTS) return;
  await saveScreenshot(driver, name);
  await driver.executeScript(`document.querySelector(arguments[0]).scrollIntoView()`, css);
  await saveScreenshot(driver, `${name}-lower`);
}

function acceptedLogins(server) {
  return readFileSync(server.log, 'utf8').split('\n').filter((l) => l.includes(`Accepted password for ${server.user} `)).length;
}

const toasts = (driver) => text(driver, '#toast-list .toast-message');

async function waitForToast(driver, message, timeout = 15000) {
  let shown = [];
  try {
    await waitFor(async () => (shown = await toasts(driver)).includes(message), { timeout, message: `the toast "${message}"` });
  } catch (err) {
    err.message += `; toasts on screen: ${JSON.stringify(shown)}`;
    throw err;
  }
}

describe('metrics dashboard and server tools', () => {
  let program;
  let server;
  before(async () => {
    server = sshd();
    program = await startProgram();
    await openDashboard(program.driver, server);
  });
  after(async () => {
    await program?.close();
    stopDisplay();
  });

  it("shows the server's system name, disk use and two samples' probe time", async () => {
    const { driver } = program;
    const os = prettyName();
    await waitFor(async () => (await text(driver, '.tile-system .tile-value'))[0] === os, { timeout: 20000, message: `the system tile to read ${os}` });
    const [disk] = await text(driver, '.tile-disk .tile-value');
    const now = rootDiskUse();
    assert.ok(Math.abs(Number(disk) - Number(now)) <= 1, `disk tile ${disk}, df says ${now}`);
    const [uptime] = await text(driver, '.tile-uptime .tile-value');
    assert.match(uptime, /^up /);
    const corners = await text(driver, '.chart-now');
    assert.equal(corners.length, 2);
    for (const c of corners) assert.match(c, /^\d+\.\d%$/);
    // the latency figure needs the spacing of two samples: about 3 s plus the probe time
    await waitFor(async () => /^\d+$/.test((await text(driver, '.tile-latency .tile-value'))[0]), { timeout: 20000, message: 'a latency figure' });
    assert.deepEqual(await text(driver, '.tile-latency .tile-line'), ['Ciclo de sondeo SSH']);
    await shot(driver, 'dashboard', '.chart-ram');
  });

  it("lists the server's listening ports, the fixture sshd's own among them", async () => {
    const { driver } = program;
    await click(driver, '#launch-tools');
    const own = `:${server.port}`;
    await waitFor(async () => (await text(driver, '.port-row .port-number')).includes(own), { timeout: 20000, message: `port ${own} in the ports card` });
    // PM2 is not installed here: the card says so
    await waitFor(async () => (await text(driver, '.pm2-error'))[0] === 'PM2 no instalado o sin acceso.', { message: 'the PM2 card' });
    await waitFor(async () => (await text(driver, '.access-user')).includes(server.user), { message: 'the user list under the overlay' });
    await shot(driver, 'tools', '.ports-card');
  });

  it('runs a quick action only after its question is answered yes', async () => {
    const { driver } = program;
    // The native confirmation box cannot be clicked through WebDriver: the page's confirm is
    // replaced by one that records the question and answers what the test set.
    const setAnswer = (yes) =>
      driver.executeScript(
        `window.__asked = window.__asked || [];
         window.confirm = (q) => { window.__asked.push(q); return Promise.resolve(arguments[0]); };`,
        yes,
      );
    const question = '¿Limpiar caché de memoria RAM? Esto es seguro pero vaciará pagecache, dentries y inodes.';
    const before = acceptedLogins(server);

    await setAnswer(false);
    await click(driver, '[data-action="ram"]');
    await waitFor(async () => (await driver.executeScript('return window.__asked.length')) === 1, { message: 'the first question' });

    await setAnswer(true);
    await click(driver, '[data-action="ram"]');
    await waitForToast(driver, 'Memoria RAM limpiada con éxito.');

    assert.deepEqual(await driver.executeScript('return window.__asked'), [question, question]);
    // one login for the accepted click; the declined one reached no server
    assert.equal(acceptedLogins(server) - before, 1);
  });

  it('converts a picked PNG into a JPG on the server and brings it home beside the source', async () => {
    const { driver } = program;
    const dir = mkdtempSync(join(tmpdir(), 'tessel-convert-'));
    const source = join(dir, 'foto.png');
    execFileSync('/usr/bin/convert', ['-size', '24x16', 'xc:#3366ff', source]);
    await stubFileDialog(driver, source);

    await click(driver, '.converter-drop');
    await waitFor(async () => (await text(driver, '.converter-file'))[0] === source, { message: 'the picked file' });
    await click(driver, '.format-chip[data-format="jpg"]');
    assert.deepEqual(await text(driver, '.btn-convert'), ['Convertir a JPG Ahora']);
    await click(driver, '.btn-convert');

    const result = `${source}.jpg`;
    await waitForToast(driver, `Conversión exitosa. Archivo guardado en: ${result}`, 30000);
    assert.ok(existsSync(result));
    assert.deepEqual([...readFileSync(result).subarray(0, 3)], [0xff, 0xd8, 0xff], 'a JPEG file');
    assert.equal(execFileSync('/usr/bin/identify', ['-format', '%m %wx%h', result], { encoding: 'utf8' }), 'JPEG 24x16');
    // the loading notice goes (after its closing transition) and the picked file is cleared
    await waitFor(async () => !(await toasts(driver)).some((t) => t.startsWith('Convirtiendo archivo a JPG')), { message: 'the loading notice to go' });
    assert.deepEqual(await text(driver, '.converter-file'), []);
  });
});
