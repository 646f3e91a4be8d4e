// The workspace's terminal, file browser, editor and viewer tabs in the real program, against
// the fixture sshd.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { chownSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { after, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { click, find, HANG_MS, launch, openWorkspace, paneTiles, saveScreenshot, sshd, terminalTextInColour, typeInEditor, typeInto, UI_BUILD, useProgram, waitFor, waitForText } from './harness.js';

const NODE_ID = 'e2etabs';

// Saves the fixture server (a plain password is read as it is) and opens its workspace.
const openFixture = (driver, server) =>
  openWorkspace(driver, server, { id: NODE_ID, name: 'fixture', ready: '#launch-ssh' });

async function waitForLauncher(driver) {
  await waitFor(
    // A script that lands while the page is still being replaced fails; ask again.
    () => driver.executeScript(`return !!document.querySelector('#launch-ssh');`).catch(() => false),
    { message: 'the launcher' },
  );
}

// WebKitWebDriver ends a context click with a left-button release, which the page takes as a
// click on the tile; the right-button press alone is what opens the menu.
async function contextClick(driver, element) {
  await driver.executeScript(
    `const r = arguments[0].getBoundingClientRect();
     arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
       clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));`,
    element,
  );
}

describe('terminal tabs', () => {
  const server = sshd();
  const program = useProgram({}, { ready: (p) => openFixture(p.driver, server) });

  it('shows the shell prompt of an SSH tab and the output of a typed echo', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, /\$ *$/m, 'the prompt');
    await typeInto(driver, tab, 'echo tessel-$((6*7))', Key.ENTER);
    await waitForText(driver, tab, /^tessel-42$/m, 'the echo output');
    await saveScreenshot(driver, 'tabs-ssh');
  });

  it('pastes the clipboard into the shell with Ctrl+Shift+V', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, /\$ *$/m, 'the prompt');
    await driver.executeAsyncScript(
      `const done = arguments[0]; navigator.clipboard.writeText('echo pegado-$((2+3))').then(() => done(), (e) => done(String(e)));`,
    );
    await typeInto(driver, tab, Key.chord(Key.CONTROL, Key.SHIFT, 'v'));
    await waitForText(driver, tab, /\$ echo pegado-\$\(\(2\+3\)\)$/m, 'the pasted command line');
    await typeInto(driver, tab, Key.ENTER);
    await waitForText(driver, tab, /^pegado-5$/m, 'the pasted command output');
  });

  it('sends a quick button\'s command, and shows the closing banner after exit', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, /\$ *$/m, 'the prompt');
    const body = `[data-tab-body="${tab}"]`;
    await (await find(driver, `${body} .btn-macros`)).click();
    await (await find(driver, `${body} .btn-new-macro`)).click();
    await (await find(driver, '#macro-name')).sendKeys('Saludo');
    await (await find(driver, '#macro-command')).sendKeys('echo macro-$((5+5))');
    await (await find(driver, '#macro-save')).click();
    const stored = await driver.executeScript(`return JSON.parse(localStorage.getItem('tessel_ssh_macros'));`);
    assert.deepEqual(
      stored.map(({ name, command, type }) => ({ name, command, type })),
      [{ name: 'Saludo', command: 'echo macro-$((5+5))\n', type: 'command' }],
    );
    await (await find(driver, `${body} .macro-run`)).click();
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
    await waitForLauncher(driver);
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, /^Error al conectar: Authentication failed$/m, 'the error line');
    const red = await terminalTextInColour(driver, tab, 1);
    assert.match(red, /Error al conectar: Authentication failed/);
    const toast = await waitFor(
      () => driver.executeScript(`return document.body.innerText.includes('Fallo conexión SSH');`),
      { message: 'the error toast' },
    );
    assert.ok(toast);
    await openFixture(driver, server);
  });
});

// Files the test puts into the sshd's scratch folder belong to the test user, so the program
// (logged in as that user) may change them.
function putRemote(server, name, bytes) {
  const path = join(server.scratch, name);
  writeFileSync(path, bytes);
  const { uid, gid } = statSync(server.scratch);
  chownSync(path, uid, gid);
  return path;
}

// Other browser tabs stay mounted (hidden), so a pane is named by its tab.
function pane(tab, source) {
  return `[data-tab-body="${tab}"] .file-browser[data-source="${source}"]`;
}

// Waits until the pane shows `path` and a tile for each name (looking through the whole folder).
async function waitForPane(driver, tab, source, path, names = []) {
  return waitFor(
    () =>
      paneTiles(driver, pane(tab, source), path, names).then((p) =>
        p && p.path === path && names.every((n) => p.names.includes(n)) ? p.names : false,
      ),
    { timeout: HANG_MS, message: `${source} pane at ${path} showing ${names.join(', ')}` },
  );
}

async function tile(driver, tab, source, name) {
  return driver.findElement({ css: `${pane(tab, source)} .file-tile[data-name="${name}"]` });
}

// Enters the scratch folder from the remote pane's start directory (the test user's home).
async function openScratch(driver, tab, server) {
  const rel = relative(server.home, server.scratch).split('/');
  let path = '.';
  for (const part of rel) {
    await waitForPane(driver, tab, 'sftp', path, [part]);
    await click(driver, `${pane(tab, 'sftp')} .file-tile[data-name="${part}"]`);
    path = path === '.' ? part : `${path}/${part}`;
  }
  await waitForPane(driver, tab, 'sftp', path);
  return path;
}

function toastsShown(driver) {
  return driver.executeScript(`return document.body.innerText;`);
}

describe('file browser, editor and viewer tabs', () => {
  const server = sshd();
  let localHome;
  const program = useProgram(() => {
    // The local pane starts in the home directory; a private one holds this run's files.
    localHome = mkdtempSync(join(tmpdir(), 'tessel-e2e-home-'));
    return { env: { HOME: localHome } };
  }, { ready: (p) => openFixture(p.driver, server) });
  after(() => {
    rmSync(localHome, { recursive: true, force: true });
  });

  it('lists the test user\'s home over SFTP, and creates, renames and deletes a folder there', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'sftp');
    const scratchTop = relative(server.home, server.scratch).split('/')[0];
    await waitForPane(driver, tab, 'sftp', '.', [scratchTop]);
    const path = await openScratch(driver, tab, server);

    await (await find(driver, `${pane(tab, 'sftp')} .btn-create-folder`)).click();
    await (await find(driver, '#create-dialog-sftp .dialog-name')).sendKeys('carpeta-nueva');
    await (await find(driver, '#create-dialog-sftp .dialog-confirm')).click();
    await waitFor(async () => /Carpeta creada/.test(await toastsShown(driver)), { message: 'the success toast' });
    await waitForPane(driver, tab, 'sftp', path, ['carpeta-nueva']);
    assert.ok(statSync(join(server.scratch, 'carpeta-nueva')).isDirectory());

    await contextClick(driver, await tile(driver, tab, 'sftp', 'carpeta-nueva'));
    await (await find(driver, '.context-menu .menu-rename')).click();
    const name = await find(driver, '#rename-dialog-sftp .dialog-name');
    await name.clear();
    await name.sendKeys('renombrada');
    await (await find(driver, '#rename-dialog-sftp .dialog-confirm')).click();
    await waitForPane(driver, tab, 'sftp', path, ['renombrada']);
    assert.ok(statSync(join(server.scratch, 'renombrada')).isDirectory());
    assert.ok(!existsSync(join(server.scratch, 'carpeta-nueva')));

    await contextClick(driver, await tile(driver, tab, 'sftp', 'renombrada'));
    await (await find(driver, '.context-menu .menu-delete')).click();
    await (await find(driver, '#delete-dialog-sftp .dialog-confirm')).click();
    await waitFor(async () => !existsSync(join(server.scratch, 'renombrada')), { message: 'the folder to go' });
    await waitFor(
      async () => !(await waitForPane(driver, tab, 'sftp', path)).includes('renombrada'),
      { message: 'the tile to go' },
    );
  });

  it('transfers a file dragged from the local pane to the SFTP pane byte for byte, and takes desktop drops', async () => {
    const { driver } = program;
    const bytes = Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, i) => i)), randomBytes(300_000)]);
    writeFileSync(join(localHome, 'arrastrado.bin'), bytes);
    for (const name of ['arrastrado.bin', 'suelto.dat']) rmSync(join(server.scratch, name), { force: true });
    const tab = await launch(driver, 'split-files');
    await waitForPane(driver, tab, 'local', localHome, ['arrastrado.bin']);
    const path = await openScratch(driver, tab, server);

    // The page's own drag events, as a pointer drag from tile to pane would fire them.
    await driver.executeScript(
      `const [tileSel, paneSel] = arguments;
       const dt = new DataTransfer();
       const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
       const tile = document.querySelector(tileSel);
       const target = document.querySelector(paneSel);
       fire(tile, 'dragstart');
       fire(target, 'dragenter');
       fire(target, 'dragover');
       fire(target, 'drop');
       fire(tile, 'dragend');`,
      `${pane(tab, 'local')} .file-tile[data-name="arrastrado.bin"]`,
      `${pane(tab, 'sftp')} .browser-content`,
    );
    await waitForPane(driver, tab, 'sftp', path, ['arrastrado.bin']);
    assert.ok(readFileSync(join(server.scratch, 'arrastrado.bin')).equals(bytes));
    const text = await toastsShown(driver);
    assert.match(text, /Transferido: arrastrado\.bin/);
    await saveScreenshot(driver, 'tabs-split');

    // A desktop drop: the shell's "file-drop" event with the paths and the drop point, sent to
    // every listener id the page may have handed out (the page keeps its ids to itself).
    const outside = mkdtempSync(join(tmpdir(), 'tessel-e2e-desk-'));
    const dropped = randomBytes(70_000);
    writeFileSync(join(outside, 'suelto.dat'), dropped);
    const dropOn = (source, name = 'suelto.dat') =>
      driver.executeScript(
        `const area = document.querySelector(arguments[0]);
         const r = area.getBoundingClientRect();
         // A point of the pane that no toast covers, as the user would pick.
         let at = null;
         for (let fy = 0.1; !at && fy < 1; fy += 0.1)
           for (let fx = 0.1; !at && fx < 1; fx += 0.1) {
             const x = r.left + r.width * fx, y = r.top + r.height * fy;
             if (area.contains(document.elementFromPoint(x, y))) at = { x, y };
           }
         if (!at) return false;
         const ids = Array.from({ length: 2000 }, (_, i) => i + 1);
         window.__TESSEL__._deliver([['file-drop', ids, { paths: [arguments[1]], ...at }]]);
         return true;`,
        `${pane(tab, source)} .browser-content`,
        join(outside, name),
      );
    try {
      assert.ok(await dropOn('sftp'), 'an uncovered point of the SFTP pane');
      await waitForPane(driver, tab, 'sftp', path, ['suelto.dat']);
      assert.ok(readFileSync(join(server.scratch, 'suelto.dat')).equals(dropped));
      assert.ok(await dropOn('local'), 'an uncovered point of the local pane');
      await waitForPane(driver, tab, 'local', localHome, ['suelto.dat']);
      assert.ok(readFileSync(join(localHome, 'suelto.dat')).equals(dropped));
      assert.match(await toastsShown(driver), /Subido: suelto\.dat/);

      // The local pane takes a dropped file through the page: 50 MiB of it, the most the core
      // reads for a path the window did not record as dropped (this drop is only the event),
      // crosses the bridge both ways whole.
      const big = Buffer.alloc(50 * 1024 * 1024);
      for (let i = 0; i < big.length; i += 4093) big[i] = (i * 7 + 1) & 0xff;
      writeFileSync(join(outside, 'grande.bin'), big);
      assert.ok(await dropOn('local', 'grande.bin'), 'an uncovered point of the local pane');
      // A busy machine may take a while over 67 MB of Base64 each way.
      const outcome = await waitFor(
        async () => (await toastsShown(driver)).match(/Subido: grande\.bin|Error subiendo grande\.bin[^\n]*/)?.[0],
        { timeout: 180_000, message: 'the upload of grande.bin' },
      );
      assert.equal(outcome, 'Subido: grande.bin');
      assert.ok(readFileSync(join(localHome, 'grande.bin')).equals(big));
      await waitForPane(driver, tab, 'local', localHome, ['grande.bin']);
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });

  // Opens a file of the scratch folder from one remote tab kept for the purpose (listed again
  // for each file) and answers the new editor or viewer tab's id.
  let filesTab = null;
  let scratchPath = null;
  async function openRemoteFile(driver, name) {
    if (!filesTab) {
      filesTab = await launch(driver, 'sftp');
      scratchPath = await openScratch(driver, filesTab, server);
    } else {
      await (await find(driver, `.workspace-tab[data-tab-id="${filesTab}"]`)).click();
      await (await find(driver, `${pane(filesTab, 'sftp')} .btn-refresh`)).click();
    }
    await waitForPane(driver, filesTab, 'sftp', scratchPath, [name]);
    const before = await driver.executeScript(`return document.querySelectorAll('.workspace-tab').length;`);
    await click(driver, `${pane(filesTab, 'sftp')} .file-tile[data-name="${name}"]`);
    return waitFor(
      () =>
        driver.executeScript(
          `const t = document.querySelector('.workspace-tab[data-active="true"]');
           return document.querySelectorAll('.workspace-tab').length > arguments[0] && t ? t.dataset.tabId : null;`,
          before,
        ),
      { message: `a tab for ${name}` },
    );
  }

  async function editorReady(driver, tab) {
    await waitFor(
      () => driver.executeScript(`return !!document.querySelector('[data-tab-body="' + arguments[0] + '"] .monaco-editor .view-lines');`, tab),
      { timeout: HANG_MS, message: 'the editor' },
    );
  }

  it('edits a remote text file and saves it with Ctrl+S', async () => {
    const { driver } = program;
    const remote = putRemote(server, 'notas.txt', 'primera linea\n');
    const tab = await openRemoteFile(driver, 'notas.txt');
    await editorReady(driver, tab);
    await waitFor(
      async () =>
        (
          await driver.executeScript(
            `return document.querySelector('[data-tab-body="' + arguments[0] + '"] .view-lines').textContent.replace(/\u00a0/g, ' ');`,
            tab,
          )
        ).includes('primera linea'),
      { message: 'the file text in the editor' },
    );
    assert.equal(await driver.executeScript(`return !!document.querySelector('[data-tab-body="' + arguments[0] + '"] .btn-save');`, tab), false);
    await typeInEditor(driver, tab, Key.DOWN, 'segunda linea');
    await waitFor(
      () => driver.executeScript(`return !!document.querySelector('[data-tab-body="' + arguments[0] + '"] .btn-save');`, tab),
      { message: 'the save button' },
    );
    await saveScreenshot(driver, 'tabs-editor');
    await typeInEditor(driver, tab, [Key.CONTROL, 's']);
    await waitFor(async () => readFileSync(remote, 'utf8') === 'primera linea\nsegunda linea', { message: 'the saved file' });
    await waitFor(async () => /Guardado correctamente/.test(await toastsShown(driver)), { message: 'the saved toast' });
    await waitFor(
      () => driver.executeScript(`return !document.querySelector('[data-tab-body="' + arguments[0] + '"] .btn-save');`, tab),
      { message: 'the save button to go' },
    );
  });

  it('checks a JSON file with the embedded JSON worker', async () => {
    const { driver } = program;
    putRemote(server, 'roto.json', '{ "a": 1,, }\n');
    const tab = await openRemoteFile(driver, 'roto.json');
    await editorReady(driver, tab);
    // The squiggle comes from the language worker's validation: the worker started and ran.
    await waitFor(
      () => driver.executeScript(`return !!document.querySelector('[data-tab-body="' + arguments[0] + '"] .squiggly-error');`, tab),
      { timeout: HANG_MS, message: 'the JSON worker\'s error mark' },
    );
  });

  it('writes a file that is not UTF-8 back only after the user agrees', async () => {
    const { driver } = program;
    const original = Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0a]);
    const remote = putRemote(server, 'latin1.txt', original);
    const tab = await openRemoteFile(driver, 'latin1.txt');
    await editorReady(driver, tab);
    await find(driver, `[data-tab-body="${tab}"] .not-utf8`);
    // The native confirmation box cannot be clicked through the driver: answer it from here.
    await driver.executeScript(`window.__asked = []; window.confirm = (m) => { window.__asked.push(m); return Promise.resolve(false); };`);
    await typeInEditor(driver, tab, [Key.CONTROL, 's']);
    await waitFor(async () => /No se ha guardado/.test(await toastsShown(driver)), { message: 'the not-saved notice' });
    assert.ok(readFileSync(remote).equals(original));
    const asked = await driver.executeScript(`return window.__asked;`);
    assert.equal(asked.length, 1);
    assert.match(asked[0], /no es texto UTF-8/);

    await driver.executeScript(`window.confirm = () => Promise.resolve(true);`);
    await typeInEditor(driver, tab, [Key.CONTROL, 's']);
    await waitFor(async () => readFileSync(remote).equals(Buffer.from('caf\ufffd\n')), { message: 'the confirmed save' });
  });

  it('shows a remote PNG in the viewer', async () => {
    const { driver } = program;
    const png = readFileSync(join(UI_BUILD, 'favicon.png'));
    putRemote(server, 'logo.png', png);
    const tab = await openRemoteFile(driver, 'logo.png');
    const shown = await waitFor(
      () =>
        driver.executeScript(
          `const img = document.querySelector('[data-tab-body="' + arguments[0] + '"] .media-viewer img');
           return img && img.complete && img.naturalWidth > 0 ? { src: img.src.slice(0, 22), width: img.naturalWidth } : null;`,
          tab,
        ),
      { timeout: HANG_MS, message: 'the decoded image' },
    );
    assert.equal(shown.src, 'data:image/png;base64,');
    assert.ok(shown.width > 1);
  });
});
