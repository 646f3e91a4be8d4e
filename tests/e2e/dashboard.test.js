// The metrics dashboard and the server tools tab in the real program, against the fixture sshd
// (which runs on this machine, so its os-release, disk and sockets are this machine's).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { click, find, HANG_MS, openWorkspace, saveScreenshot, sshd, stubFileDialog, toastTexts, useProgram, waitFor, waitForToast } from './harness.js';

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

// The toasts as they read on screen, white space folded.
const toasts = (driver) => toastTexts(driver, { collapse: true });

describe('metrics dashboard and server tools', () => {
  const server = sshd();
  const program = useProgram({}, { ready: (p) => openDashboard(p.driver, server) });

  it("shows the server's system name, disk use, and the link's round trip while samples come", async () => {
    const { driver } = program;
    const os = prettyName();
    await waitFor(async () => (await text(driver, '.tile-system .tile-value'))[0] === os, { timeout: HANG_MS, message: `the system tile to read ${os}` });
    const [disk] = await text(driver, '.tile-disk .tile-value');
    const now = rootDiskUse();
    assert.ok(Math.abs(Number(disk) - Number(now)) <= 1, `disk tile ${disk}, df says ${now}`);
    const [uptime] = await text(driver, '.tile-uptime .tile-value');
    assert.match(uptime, /^up /);
    const corners = await text(driver, '.chart-now');
    assert.equal(corners.length, 2);
    for (const c of corners) assert.match(c, /^\d+\.\d%$/);
    // samples come on time; from the second on, each with one round trip to the server in ms
    const latency = await waitFor(async () => {
      const [value] = await text(driver, '.tile-latency .tile-value');
      return /^\d+\.\d$/.test(value) && value;
    }, { message: 'the round trip in the latency tile' });
    assert.match(latency, /^\d+\.\d$/);
    assert.deepEqual(await text(driver, '.tile-latency .tile-line'), ['SSH Estable']);
    await shot(driver, 'dashboard', '.chart-ram');
  });

  it("lists the server's listening ports, the fixture sshd's own among them", async () => {
    const { driver } = program;
    await click(driver, '#launch-tools');
    const own = `:${server.port}`;
    await waitFor(async () => (await text(driver, '.port-row .port-number')).includes(own), { timeout: HANG_MS, message: `port ${own} in the ports card` });
    // PM2 is not installed here: the card says so
    await waitFor(async () => (await text(driver, '.pm2-error'))[0] === 'PM2 no instalado o sin acceso.', { message: 'the PM2 card' });
    await waitFor(async () => (await text(driver, '.access-user')).includes(server.user), { message: 'the user list under the overlay' });
    await shot(driver, 'tools', '.ports-card');
  });

  it("runs a quick action only after its question is answered yes, and reports the server's refusal as a failure", async () => {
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
    await setAnswer(false);
    await click(driver, '[data-action="ram"]');
    await waitFor(async () => (await driver.executeScript('return window.__asked.length')) === 1, { message: 'the first question' });

    // The test user may not use sudo (here sudo may not even be installed): the server refuses
    // the command, and the tab must say so rather than report the RAM cleaned.
    await setAnswer(true);
    await click(driver, '[data-action="ram"]');
    const shown = await waitFor(async () => (await toasts(driver)).find((t) => t.startsWith('Error al limpiar RAM: ')), {
      timeout: HANG_MS,
      message: 'the failure toast of "Limpiar RAM"',
    });
    assert.match(shown, /sudo/);
    assert.ok(!(await toasts(driver)).includes('Memoria RAM limpiada con éxito.'));

    assert.deepEqual(await driver.executeScript('return window.__asked'), [question, question]);
    // The declined click reached no server: its answer would have come first and its toast
    // would still be showing beside this one. (Logins say nothing here: the tools tab's kept
    // connection serves the accepted click.)
    assert.equal((await toasts(driver)).filter((t) => t.startsWith('Error al limpiar RAM: ')).length, 1);
  });

  it('reports a quick action that succeeds with its answer', async () => {
    const { driver } = program;
    const size = execFileSync('df', ['-h', '/'], { encoding: 'utf8' }).trim().split('\n').at(-1).trim().split(/\s+/)[1];
    await click(driver, '[data-action="disk"]');
    const shown = await waitFor(async () => (await toasts(driver)).find((t) => t.startsWith('Espacio en Disco (Raíz): ')), {
      timeout: HANG_MS,
      message: 'the disk toast',
    });
    assert.match(shown, new RegExp(`^Espacio en Disco \\(Raíz\\): \\S+ libres de ${size.replace('.', '\\.')}$`));
  });

  it('lets a click on a toast through to what lies under it', async () => {
    const { driver } = program;
    await click(driver, '[data-action="disk"]');
    // What the view's hit test finds at the middle of a toast on screen (not one fading out,
    // which is inert and so let through anyway).
    const hit = await waitFor(
      () =>
        driver.executeScript(`
          const toast = [...document.querySelectorAll('#toast-list .toast')].find((t) => !t.closest('[inert]'));
          if (!toast) return null;
          const r = toast.getBoundingClientRect();
          const under = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return under ? { inToast: toast.contains(under), tag: under.tagName } : null;`),
      { timeout: HANG_MS, message: 'a toast on screen' },
    );
    assert.equal(hit.inToast, false, `the hit test found the toast itself (${hit.tag})`);
  });

  it('refuses, on the server, an account it did not create and a folder reached through a link', async () => {
    const { driver } = program;
    // The section is shown under its "under construction" overlay, out of reach of the pointer,
    // but its code runs: the test lifts the overlay to use the form as a user would.
    await driver.executeScript(`
      const shield = document.querySelector('.sftp-access-manager').parentElement;
      shield.removeAttribute('inert');
      shield.classList.remove('pointer-events-none');`);
    const scratch = realpathSync(server.scratch);
    const site = join(scratch, 'access-site');
    const link = join(scratch, 'access-etc');
    mkdirSync(site, { recursive: true });
    rmSync(link, { force: true });
    symlinkSync('/etc', link);
    const etcOwner = statSync('/etc').uid;

    const grant = async (name, folder) => {
      for (const [css, value] of [['.access-name', name], ['.access-password', 'Cl4ve-larga!'], ['.access-folder', folder]]) {
        const field = await find(driver, css);
        await field.clear();
        await field.sendKeys(value);
      }
      await click(driver, '.btn-grant');
    };
    const cases = [
      // the administrator's own login, with a folder of its own: refused as an account the manager did not make
      [server.user, site, `El usuario ${server.user} ya existe en el servidor y no lo creó este gestor: elige otro nombre.`],
      // a folder whose text passes the rule but that is a link to /etc on the server
      [server.user, link, 'Esa carpeta no se puede asignar: en el servidor es un enlace, pasa por un enlace, no es una carpeta o no se puede comprobar.'],
      [server.user, `${link}/nginx`, 'Esa carpeta no se puede asignar: en el servidor es un enlace, pasa por un enlace, no es una carpeta o no se puede comprobar.'],
    ];
    for (const [name, folder, message] of cases) {
      await grant(name, folder);
      await waitForToast(driver, message, { collapse: true });
      await waitFor(async () => (await find(driver, '.btn-grant')).isEnabled(), { message: 'the grant button back' });
    }

    // A new account and a fresh folder pass both checks; the first step that needs sudo fails
    // for this test user, and that is what the toast says.
    const fresh = 'tessel_e2e_nuevo';
    await grant(fresh, `/home/${fresh}/web`);
    const shown = await waitFor(async () => (await toasts(driver)).find((t) => t.startsWith('Hubo un problema al crear el acceso. ')), {
      timeout: HANG_MS,
      message: 'the failure toast of the creation',
    });
    assert.match(shown, /sudo/);
    assert.ok(!(await toasts(driver)).some((t) => t.startsWith('Acceso creado con éxito')));
    assert.throws(() => execFileSync('getent', ['passwd', fresh]), 'no account was made');
    assert.equal(statSync('/etc').uid, etcOwner);
    assert.equal(lstatSync(link).isSymbolicLink(), true);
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
    await waitForToast(driver, `Conversión exitosa. Archivo guardado en: ${result}`, { collapse: true, timeout: HANG_MS });
    assert.ok(existsSync(result));
    assert.deepEqual([...readFileSync(result).subarray(0, 3)], [0xff, 0xd8, 0xff], 'a JPEG file');
    assert.equal(execFileSync('/usr/bin/identify', ['-format', '%m %wx%h', result], { encoding: 'utf8' }), 'JPEG 24x16');
    // the loading notice goes (after its closing transition) and the picked file is cleared
    await waitFor(async () => !(await toasts(driver)).some((t) => t.startsWith('Convirtiendo archivo a JPG')), { message: 'the loading notice to go' });
    assert.deepEqual(await text(driver, '.converter-file'), []);
  });
});
