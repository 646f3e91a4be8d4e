// The lobby, the add dialog, the workspace tabs, notes and the widget catalogue in the real
// program, against the fixture sshd; one profile, started twice.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { fillServerForm, HANG_MS, saveScreenshot, sshd, useProgram, waitFor, waitForToast } from './harness.js';

const SERVER_NAME = 'Fixture sshd';
// A lost WebDriver answer would otherwise wait for ever; this names the step that hung.
const STEP = { timeout: HANG_MS };
const NOTE_TEXT = 'reiniciar nginx tras el despliegue';

async function waitGone(driver, css, message) {
  await waitFor(async () => (await driver.findElements(By.css(css))).length === 0, { timeout: HANG_MS, message });
}

async function storedItem(driver, key) {
  return driver.executeScript('return localStorage.getItem(arguments[0]);', key);
}

async function cards(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('#node-grid .node-card')].map((c) => ({
      id: c.dataset.nodeId,
      name: c.querySelector('.node-name').textContent.trim(),
      address: c.querySelector('.node-address').textContent.trim(),
    }));`);
}

async function tabs(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('.workspace-tab')].map((t) => ({
      id: t.dataset.tabId,
      type: t.dataset.tabType,
      title: t.querySelector('.tab-title').textContent.trim(),
      active: t.dataset.active === 'true',
    }));`);
}

// The program starts on the lobby.
async function waitForLobby(driver) {
  assert.equal(await driver.getCurrentUrl(), 'tessel://localhost/');
  await waitFor(
    async () => (await driver.findElements(By.css('#node-grid .node-card, #btn-first-server'))).length > 0,
    { message: 'the lobby to show its servers or its empty state' },
  );
}

async function openWorkspaceFromLobby(driver, nodeId) {
  await driver.findElement(By.css(`.node-card[data-node-id="${nodeId}"] .link-open-node`)).click();
  await waitFor(async () => (await driver.findElements(By.css(`#workspace[data-node-id="${nodeId}"]`))).length === 1, {
    message: 'the workspace',
  });
  assert.equal(await driver.getCurrentUrl(), `tessel://localhost/nodo/${nodeId}`);
}

async function launch(driver, type) {
  const before = (await tabs(driver)).length;
  await driver.findElement(By.id(`launch-${type}`)).click();
  return waitFor(
    async () => {
      const now = await tabs(driver);
      return now.length === before + 1 ? now.at(-1) : null;
    },
    { message: `a new ${type} tab` },
  );
}

describe('the UI frame in the real program', () => {
  const server = sshd();
  let dataHome;
  let nodeId;

  const program = useProgram({}, {
    ready: (p) => {
      dataHome = p.dataHome;
    },
    hook: STEP,
  });

  it('adds a server the sshd accepts: the card appears and the toast says it was saved', STEP, async () => {
    const { driver } = program;
    await waitForLobby(driver);
    await driver.findElement(By.id('btn-first-server')).click();
    await fillServerForm(driver, { name: SERVER_NAME, host: server.host, user: server.user, port: server.port, pass: server.pass });
    await driver.findElement(By.id('btn-save-node')).click();

    await waitForToast(driver, 'Nodo validado y guardado', { type: 'success', message: 'the saved toast' });
    await waitGone(driver, '#node-dialog', 'the dialog to close');
    const list = await waitFor(async () => {
      const c = await cards(driver);
      return c.length === 1 ? c : null;
    }, { message: 'one server card' });
    assert.equal(list[0].name, SERVER_NAME);
    assert.equal(list[0].address, `${server.user}@${server.host}:${server.port}`);
    assert.match(list[0].id, /^[0-9a-z]{1,9}$/);
    nodeId = list[0].id;
    await saveScreenshot(driver, 'ui-frame-lobby');
  });

  it('keeps the dialog open with the refusal as an error toast when the password is wrong', STEP, async () => {
    const { driver } = program;
    await driver.findElement(By.id('btn-add-server')).click();
    await fillServerForm(driver, {
      name: 'Contraseña errónea',
      host: server.host,
      user: server.user,
      port: server.port,
      pass: `${server.pass}-wrong`,
    });
    await driver.findElement(By.id('btn-save-node')).click();

    const text = await waitForToast(driver, (t) => t.includes('Authentication failed'), { type: 'error', message: 'the refusal toast' });
    assert.ok(!text.includes(server.pass), `the toast shows no password: ${text}`);
    await waitGone(driver, '#node-dialog-busy', 'the check to end');
    // Open, not closing: a closing dialog is made inert until its fade-out ends. (Its opacity
    // says nothing while the view's painting lags behind.)
    assert.equal(await driver.executeScript(`
      const d = document.getElementById('node-dialog');
      return d !== null && d.closest('[inert]') === null;`), true);
    assert.equal(await driver.findElement(By.id('input-name')).getAttribute('value'), 'Contraseña errónea');
    assert.equal(await driver.findElement(By.id('btn-save-node')).isEnabled(), true);
    assert.deepEqual((await cards(driver)).map((c) => c.name), [SERVER_NAME]);

    await driver.findElement(By.id('btn-cancel-node')).click();
    await waitGone(driver, '#node-dialog', 'the dialog to close');
  });

  it('stores the server list with no password in plain text', STEP, async () => {
    const raw = await storedItem(program.driver, 'tessel_nodes');
    assert.ok(raw, 'tessel_nodes is written');
    assert.ok(!raw.includes(server.pass), 'the stored list holds the password in plain text');
    const stored = JSON.parse(raw);
    assert.equal(stored.length, 1);
    assert.equal(stored[0].id, nodeId);
    assert.equal(stored[0].name, SERVER_NAME);
    assert.match(stored[0].password, /^tessel-secret:v1:[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$/);
  });

  it('numbers the SSH tabs and hands the active place to the left neighbour on close', STEP, async () => {
    const { driver } = program;
    await openWorkspaceFromLobby(driver, nodeId);
    for (let i = 0; i < 3; i++) await launch(driver, 'ssh');
    let strip = await tabs(driver);
    assert.deepEqual(
      strip.map((t) => [t.type, t.title]),
      [['dashboard', 'Dashboard'], ['ssh', 'SSH'], ['ssh', 'SSH 2'], ['ssh', 'SSH 3']],
    );
    assert.deepEqual(strip.map((t) => t.active), [false, false, false, true]);
    await saveScreenshot(driver, 'ui-frame-workspace');

    // Close "SSH 2" while it is the active tab: "SSH", on its left, takes over.
    const [, first, second, third] = strip;
    await driver.findElement(By.css(`.workspace-tab[data-tab-id="${second.id}"]`)).click();
    await waitFor(async () => (await tabs(driver)).find((t) => t.id === second.id)?.active, { message: 'SSH 2 active' });
    // The close mark shows on hover only, so it is clicked from the page.
    const mark = await driver.findElement(By.css(`.workspace-tab[data-tab-id="${second.id}"] .tab-close`));
    await driver.executeScript('arguments[0].click();', mark);
    strip = await waitFor(async () => {
      const now = await tabs(driver);
      return now.length === 3 ? now : null;
    }, { message: 'the tab to close' });
    assert.deepEqual(strip.map((t) => [t.title, t.active]), [['Dashboard', false], ['SSH', true], ['SSH 3', false]]);
    assert.equal(strip[1].id, first.id);
    assert.equal((await driver.findElements(By.css(`[data-tab-body="${second.id}"]`))).length, 0);
    for (const t of [first, third]) {
      assert.equal((await driver.findElements(By.css(`[data-tab-body="${t.id}"]`))).length, 1, `${t.title} stays mounted`);
    }
  });

  it('writes "tessel_widgets" and tells the page when Crypto Tracker is installed', STEP, async () => {
    const { driver } = program;
    await launch(driver, 'plugins');
    await driver.executeScript(`
      window.__storageEvents = 0;
      window.addEventListener('storage', () => window.__storageEvents++);`);
    const button = await driver.findElement(By.css('.plugin-card[data-plugin-id="crypto-tracker"] .btn-toggle-plugin'));
    await button.click();
    await waitForToast(driver, 'Widget "Crypto Tracker" inyectado en el Dashboard.', { type: 'success', message: 'the install toast' });
    assert.deepEqual(JSON.parse(await storedItem(driver, 'tessel_widgets')), ['crypto-tracker']);
    assert.equal(await driver.executeScript('return window.__storageEvents;'), 1);
  });

  it('saves a note as it is typed', STEP, async () => {
    const { driver } = program;
    const tab = await launch(driver, 'notes');
    const body = await driver.findElement(By.css(`[data-tab-body="${tab.id}"]`));
    await body.findElement(By.css('.btn-new-note')).click();
    const text = await waitFor(async () => (await body.findElements(By.css('.note-card .note-text')))[0], {
      message: 'a new note',
    });
    await text.sendKeys(NOTE_TEXT);
    const stored = await waitFor(async () => {
      const list = JSON.parse((await storedItem(driver, `tessel_notes_${nodeId}`)) ?? '[]');
      return list[0]?.text === NOTE_TEXT ? list : null;
    }, { message: 'the note text in storage' });
    assert.equal(stored.length, 1);
  });

  it('after a restart lists the server, opens its password and workspace, and shows the note', STEP, async () => {
    await program.restart({ dataHome });
    const { driver } = program;
    await waitForLobby(driver);
    assert.deepEqual((await cards(driver)).map((c) => [c.id, c.name]), [[nodeId, SERVER_NAME]]);

    // The edit dialog holds the password opened with the key kept in the profile, and the sshd
    // takes it again.
    await driver.findElement(By.css(`.node-card[data-node-id="${nodeId}"] .btn-edit-node`)).click();
    await waitFor(async () => (await driver.findElements(By.css('#node-dialog #input-password'))).length === 1, {
      message: 'the edit dialog',
    });
    assert.equal(await driver.findElement(By.id('input-password')).getAttribute('value'), server.pass);
    await driver.findElement(By.id('btn-save-node')).click();
    await waitForToast(driver, 'Nodo actualizado', { type: 'success', message: 'the updated toast' });
    await waitGone(driver, '#node-dialog', 'the dialog to close');
    const raw = await storedItem(driver, 'tessel_nodes');
    assert.ok(!raw.includes(server.pass), 'the list written after the edit holds no plain password');

    await openWorkspaceFromLobby(driver, nodeId);
    const tab = await launch(driver, 'notes');
    const notes = await driver.findElements(By.css(`[data-tab-body="${tab.id}"] .note-card .note-text`));
    assert.equal(notes.length, 1);
    assert.equal(await notes[0].getAttribute('value'), NOTE_TEXT);
  });

  it("closes a tab, uses a note's hidden controls and a dialog from the keyboard alone", STEP, async () => {
    const { driver } = program;
    const active = () => driver.switchTo().activeElement();
    const press = async (...keys) => (await active()).sendKeys(...keys);
    const focused = (css) => driver.executeScript('return document.activeElement.matches(arguments[0]);', css);
    // Shown, not just present: neither the control nor its row is transparent (they are while
    // hidden; a shown one may still be dimmed a little by its row).
    const shown = (css) =>
      waitFor(
        () =>
          driver.executeScript(
            `let el = document.querySelector(arguments[0]), o = 1;
             for (; el; el = el.parentElement) o *= Number(getComputedStyle(el).opacity);
             return o > 0.5;`,
            css,
          ),
        { message: `${css} to show` },
      );

    // The notes tab of the previous test is the active one; its note's controls show only on
    // hover, or while the note has the focus.
    const tab = (await tabs(driver)).find((t) => t.active);
    assert.equal(tab.type, 'notes');
    const card = `[data-tab-body="${tab.id}"] .note-card`;
    await driver.findElement(By.css(`${card} .note-text`)).click();
    await press(Key.TAB);
    assert.ok(await focused(`${card} .note-dot`));
    await shown(`${card} .note-dot`);
    await press(Key.TAB);
    await press(Key.ENTER);
    await waitFor(async () => JSON.parse(await storedItem(driver, `tessel_notes_${nodeId}`))[0].color === 'bg-green-200 text-green-900', {
      message: 'the second colour from the keyboard',
    });
    await press(Key.SHIFT, Key.TAB);
    await press(Key.SHIFT, Key.TAB);
    await press(Key.SHIFT, Key.TAB);
    assert.ok(await focused(`${card} .btn-delete-note`));
    await shown(`${card} .btn-delete-note`);

    // The tab's close control takes the focus after the tab; Enter closes the tab and the focus
    // goes to the tab that takes its place.
    await driver.executeScript('document.querySelector(arguments[0]).focus();', `.workspace-tab[data-tab-id="${tab.id}"] .tab-activate`);
    await press(Key.TAB);
    assert.ok(await focused(`.workspace-tab[data-tab-id="${tab.id}"] .tab-close`));
    await shown(`.workspace-tab[data-tab-id="${tab.id}"] .tab-close`);
    await press(Key.ENTER);
    await waitFor(async () => !(await tabs(driver)).some((t) => t.id === tab.id), { message: 'the notes tab to close' });
    const now = (await tabs(driver)).find((t) => t.active);
    await waitFor(() => focused(`.workspace-tab[data-tab-id="${now.id}"] .tab-activate`), { message: 'the focus on the tab left active' });

    // A dialog is named by its title, takes the focus, keeps it, and gives it back on Escape.
    await driver.get('tessel://localhost/');
    await waitForLobby(driver);
    await driver.executeScript(`document.getElementById('btn-add-server').focus();`);
    await press(Key.ENTER);
    await waitFor(() => focused('#node-dialog #input-name'), { message: 'the focus in the add dialog' });
    assert.equal(
      await driver.executeScript(`return document.getElementById(document.getElementById('node-dialog').getAttribute('aria-labelledby')).textContent;`),
      'Añadir Nuevo Servidor',
    );
    // back from the first field: round to the last control, not out of the dialog
    await press(Key.SHIFT, Key.TAB);
    assert.ok(await focused('#btn-save-node'));
    await press(Key.ESCAPE);
    await waitGone(driver, '#node-dialog', 'the dialog to close on Escape');
    await waitFor(() => focused('#btn-add-server'), { message: 'the focus back on the add button' });
  });
});
