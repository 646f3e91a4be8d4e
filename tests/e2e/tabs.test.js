// The workspace's terminal, file browser, editor and viewer tabs in the real program, against
// the fixture sshd.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { startProgram, stopDisplay, sshd, waitFor } from './harness.js';

const NODE_ID = 'e2etabs';

// Saves the fixture server (a plain password is read as it is) and opens its workspace.
async function openWorkspace(driver, server) {
  const node = { id: NODE_ID, name: 'fixture', ip: server.host, user: server.user, port: server.port, password: server.pass };
  await driver.executeScript(`localStorage.setItem('tessel_nodes', arguments[0]);`, JSON.stringify([node]));
  await driver.get(`tessel://localhost/nodo/${NODE_ID}`);
  await waitFor(() => driver.executeScript(`return !!document.querySelector('#launch-ssh');`), { message: 'the launcher' });
}

// Opens a tab from the launcher and answers its id (the session id of a terminal tab).
async function launch(driver, type) {
  const before = await driver.executeScript(`return document.querySelectorAll('.workspace-tab').length;`);
  await driver.findElement({ css: `#launch-${type}` }).click();
  return waitFor(
    () =>
      driver.executeScript(
        `const tabs = document.querySelectorAll('.workspace-tab');
         const t = document.querySelector('.workspace-tab[data-active="true"]');
         return tabs.length > arguments[0] && t ? t.dataset.tabId : null;`,
        before,
      ),
    { message: `a ${type} tab` },
  );
}

// The rows the terminal widget shows, as text.
function terminalText(driver, tabId) {
  return driver.executeScript(
    `const rows = document.querySelectorAll('[data-tab-body="' + arguments[0] + '"] .xterm-rows > div');
     return Array.from(rows, (r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd()).join('\\n');`,
    tabId,
  );
}

async function waitForText(driver, tabId, pattern, message) {
  let last = '';
  try {
    return await waitFor(
      async () => {
        last = await terminalText(driver, tabId);
        return pattern.test(last) ? last : null;
      },
      { timeout: 15000, message },
    );
  } catch (err) {
    err.message += `\n--- terminal shows:\n${last}`;
    throw err;
  }
}

async function typeInto(driver, tabId, ...keys) {
  const input = await driver.findElement({ css: `[data-tab-body="${tabId}"] .xterm-helper-textarea` });
  await input.sendKeys(...keys);
}

describe('terminal tabs', () => {
  let program;
  let server;
  before(async () => {
    server = sshd();
    program = await startProgram();
    await openWorkspace(program.driver, server);
  });
  after(async () => {
    await program?.close();
    stopDisplay();
  });

  it('shows the shell prompt of an SSH tab and the output of a typed echo', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, /\$ *$/m, 'the prompt');
    await typeInto(driver, tab, 'echo tessel-$((6*7))', Key.ENTER);
    await waitForText(driver, tab, /^tessel-42$/m, 'the echo output');
  });

  it('sends a quick button\'s command, and shows the closing banner after exit', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, /\$ *$/m, 'the prompt');
    const body = `[data-tab-body="${tab}"]`;
    await driver.findElement({ css: `${body} .btn-macros` }).click();
    await driver.findElement({ css: `${body} .btn-new-macro` }).click();
    await driver.findElement({ css: '#macro-name' }).sendKeys('Saludo');
    await driver.findElement({ css: '#macro-command' }).sendKeys('echo macro-$((5+5))');
    await driver.findElement({ css: '#macro-save' }).click();
    const stored = await driver.executeScript(`return JSON.parse(localStorage.getItem('tessel_ssh_macros'));`);
    assert.deepEqual(
      stored.map(({ name, command, type }) => ({ name, command, type })),
      [{ name: 'Saludo', command: 'echo macro-$((5+5))\n', type: 'command' }],
    );
    await driver.findElement({ css: `${body} .macro-run` }).click();
    await waitForText(driver, tab, /^macro-10$/m, 'the quick button output');

    await typeInto(driver, tab, 'exit', Key.ENTER);
    await waitForText(driver, tab, /^\[Conexión SSH Cerrada\]$/m, 'the closing banner');
  });

  it('runs a typed echo in a local terminal tab', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'local');
    await waitForText(driver, tab, /[$#] *$/m, 'the local prompt');
    await typeInto(driver, tab, 'echo local-$((20+1))', Key.ENTER);
    await waitForText(driver, tab, /^local-21$/m, 'the echo output');
  });

  it('writes the connection error in the terminal for a wrong password', async () => {
    const { driver } = program;
    await driver.executeScript(
      `const list = JSON.parse(localStorage.getItem('tessel_nodes'));
       list[0].password = 'wrong-' + list[0].password;
       localStorage.setItem('tessel_nodes', JSON.stringify(list));`,
    );
    await driver.navigate().refresh();
    await waitFor(() => driver.executeScript(`return !!document.querySelector('#launch-ssh');`), { message: 'the launcher' });
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, /^Error al conectar: Authentication failed$/m, 'the error line');
    const red = await driver.executeScript(
      `return Array.from(document.querySelectorAll('[data-tab-body="' + arguments[0] + '"] .xterm-rows span.xterm-fg-1'))
         .map((s) => s.textContent).join('');`,
      tab,
    );
    assert.match(red.replace(/\u00a0/g, ' '), /Error al conectar: Authentication failed/);
    const toast = await waitFor(
      () => driver.executeScript(`return document.body.innerText.includes('Fallo conexión SSH');`),
      { message: 'the error toast' },
    );
    assert.ok(toast);
    await openWorkspace(driver, server);
  });
});
