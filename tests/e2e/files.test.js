// The two-pane file view, the editor and the viewer where they used to lose data or say nothing:
// failed transfers, folder links, unsaved edits, byte-order marks and line endings, "\" in a
// local folder's name, drops onto an existing name and videos the view cannot play. One program
// and one two-pane tab for all of them, against the fixture sshd.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, closeSync, existsSync, lchownSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { after, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { find, HANG_MS, launch, openWorkspace, paneTiles, sshd, typeInEditor, useProgram, waitFor } from './harness.js';

const NODE_ID = 'e2efiles';

// A pane of a tab (other tabs' panes stay mounted, hidden).
const pane = (tab, source) => `[data-tab-body="${tab}"] .file-browser[data-source="${source}"]`;

// Names are compared in the page: a "\" in a name does not go into a CSS selector as it is.
async function panePath(driver, tab, source) {
  return driver.executeScript(`const p = document.querySelector(arguments[0]); return p ? p.dataset.path : null;`, pane(tab, source));
}

async function waitForPane(driver, tab, source, path, names = []) {
  let last = null;
  try {
    return await waitFor(
      async () => {
        const p = await paneTiles(driver, pane(tab, source), path, names);
        last = p && { path: p.path, names: p.names };
        return last && last.path === path && names.every((n) => last.names.includes(n));
      },
      { timeout: HANG_MS, message: `${source} pane at ${path} showing ${names.join(', ')}` },
    );
  } catch (err) {
    err.message += `\n--- pane shows: ${JSON.stringify(last)}`;
    throw err;
  }
}

async function clickTile(driver, tab, source, name) {
  const clicked = await driver.executeScript(
    `const t = Array.from(document.querySelectorAll(arguments[0] + ' .file-tile')).find((t) => t.dataset.name === arguments[1]);
     if (!t) return false;
     t.scrollIntoView({ block: 'center' });
     t.click();
     return true;`,
    pane(tab, source),
    name,
  );
  assert.ok(clicked, `a tile ${name} in the ${source} pane`);
}

// The page's own drag events, as a pointer drag from a tile to the other pane fires them.
async function dragTile(driver, tab, from, name, to) {
  const dropped = await driver.executeScript(
    `const [fromSel, name, toSel] = arguments;
     const tile = Array.from(document.querySelectorAll(fromSel + ' .file-tile')).find((t) => t.dataset.name === name);
     const target = document.querySelector(toSel + ' .browser-content');
     if (!tile || !target) return false;
     const dt = new DataTransfer();
     const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
     fire(tile, 'dragstart');
     fire(target, 'dragenter');
     fire(target, 'dragover');
     fire(target, 'drop');
     fire(tile, 'dragend');
     return true;`,
    pane(tab, from),
    name,
    pane(tab, to),
  );
  assert.ok(dropped, `${name} dragged from the ${from} pane`);
}

const tabCount = (driver) => driver.executeScript(`return document.querySelectorAll('.workspace-tab').length;`);
const activeTab = (driver) => driver.executeScript(`const t = document.querySelector('.workspace-tab[data-active="true"]'); return t ? t.dataset.tabId : null;`);
const bodyText = (driver) => driver.executeScript(`return document.body.innerText;`);

async function waitForToast(driver, pattern, message) {
  return waitFor(async () => (await bodyText(driver)).match(pattern)?.[0], { timeout: HANG_MS, message });
}

// The shell's confirmation box cannot be clicked through the driver: the page's confirm answers
// `answer` and keeps the questions.
async function answerConfirm(driver, answer) {
  await driver.executeScript(
    `window.__asked = []; window.confirm = (q) => { window.__asked.push(String(q)); return Promise.resolve(arguments[0]); };`,
    answer,
  );
}
const asked = (driver) => driver.executeScript(`return window.__asked;`);

// Waits until the page has run everything its microtasks had queued after an answer.
const settle = (driver) =>
  driver.executeAsyncScript(`const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => done()), 0);`);

async function openTab(driver, id) {
  await (await find(driver, `.workspace-tab[data-tab-id="${id}"] .tab-activate`)).click();
}

async function editorText(driver, tab) {
  return driver.executeScript(
    `const v = document.querySelector('[data-tab-body="' + arguments[0] + '"] .view-lines'); return v ? v.textContent.replace(/\\u00a0/g, ' ') : null;`,
    tab,
  );
}

async function editorReady(driver, tab, text) {
  await waitFor(async () => (await editorText(driver, tab))?.includes(text), { timeout: HANG_MS, message: `the editor showing ${text}` });
}

describe('two-pane files, editor and viewer', () => {
  const server = sshd();
  let localHome;
  let remote;
  let remotePath;
  let split;
  const owner = {};

  // Files the test makes on the server's side belong to the test user, as the program's own would.
  const own = (path) => chownSync(path, owner.uid, owner.gid);
  function putRemote(name, bytes, mode) {
    const path = join(remote, name);
    writeFileSync(path, bytes);
    own(path);
    if (mode !== undefined) chmodSync(path, mode);
    return path;
  }

  // Each case starts with the panes in their folders, whatever the case before left.
  async function backHome(driver) {
    await openTab(driver, split);
    for (const [source, home] of [['local', localHome], ['sftp', remotePath]]) {
      let path = await panePath(driver, split, source);
      while (path !== home && path.startsWith(`${home}/`)) {
        await (await find(driver, `${pane(split, source)} .btn-up`)).click();
        const from = path;
        path = await waitFor(async () => {
          const now = await panePath(driver, split, source);
          return now !== from && now;
        }, { message: `the ${source} pane to leave ${from}` });
      }
      assert.equal(path, home, `the ${source} pane back in its folder`);
    }
  }

  const program = useProgram(() => {
    ({ uid: owner.uid, gid: owner.gid } = statSync(server.scratch));
    remote = join(server.scratch, 'dos-paneles');
    rmSync(remote, { recursive: true, force: true });
    mkdirSync(join(remote, 'real-dir'), { recursive: true });
    mkdirSync(join(remote, 'solo-lectura'));
    for (const d of [remote, join(remote, 'real-dir'), join(remote, 'solo-lectura')]) own(d);
    putRemote('real-dir/dentro-remoto.txt', 'r\n');
    symlinkSync('real-dir', join(remote, 'link-dir'));
    lchownSync(join(remote, 'link-dir'), owner.uid, owner.gid);
    chmodSync(join(remote, 'solo-lectura'), 0o555);
    putRemote('secreto.txt', 'no\n', 0o000);
    putRemote('con espacio.txt', 'de SFTP\n');
    // A link to a folder the test user may not list: root's, closed to others.
    mkdirSync(join(remote, 'cerrado'), { mode: 0o700 });
    chmodSync(join(remote, 'cerrado'), 0o700);
    symlinkSync('cerrado', join(remote, 'link-cerrado'));
    lchownSync(join(remote, 'link-cerrado'), owner.uid, owner.gid);

    localHome = mkdtempSync(join(tmpdir(), 'tessel-e2e-files-'));
    writeFileSync(join(localHome, 'sube.txt'), 'sube\n');
    mkdirSync(join(localHome, 'real-dir'));
    writeFileSync(join(localHome, 'real-dir', 'dentro-local.txt'), 'l\n');
    symlinkSync('real-dir', join(localHome, 'link-dir'));
    mkdirSync(join(localHome, 'back\\dir'));
    writeFileSync(join(localHome, 'back\\dir', 'inner.txt'), 'dentro de back\n');
    return { env: { HOME: localHome } };
  }, {
    ready: async ({ driver }) => {
      await openWorkspace(driver, server, { id: NODE_ID, name: 'fixture', ready: '#launch-split-files' });
      split = await launch(driver, 'split-files');
      await waitForPane(driver, split, 'local', localHome, ['sube.txt']);
      // From the remote pane's start (the test user's home) into this run's folder.
      remotePath = '.';
      for (const part of relative(server.home, remote).split('/')) {
        await waitForPane(driver, split, 'sftp', remotePath, [part]);
        await clickTile(driver, split, 'sftp', part);
        remotePath = remotePath === '.' ? part : `${remotePath}/${part}`;
      }
      await waitForPane(driver, split, 'sftp', remotePath, ['secreto.txt']);
    },
  });

  after(() => {
    if (remote && existsSync(join(remote, 'solo-lectura'))) chmodSync(join(remote, 'solo-lectura'), 0o755);
    if (remote) rmSync(remote, { recursive: true, force: true });
    if (localHome) rmSync(localHome, { recursive: true, force: true });
  });

  it('tells a failed transfer in each direction and lists both panes again', async () => {
    const { driver } = program;
    await backHome(driver);
    const cases = [
      { what: 'upload into a read-only folder', folder: 'solo-lectura', from: 'local', name: 'sube.txt', to: 'sftp' },
      { what: 'download of an unreadable file', folder: null, from: 'sftp', name: 'secreto.txt', to: 'local' },
    ];
    let n = 0;
    for (const c of cases) {
      const here = c.folder ? `${remotePath}/${c.folder}` : remotePath;
      if (c.folder) await clickTile(driver, split, 'sftp', c.folder);
      await waitForPane(driver, split, 'sftp', here);
      // Files that appear behind the panes' backs show only if both list again.
      const marker = `marca-${++n}.txt`;
      writeFileSync(join(localHome, marker), '');
      putRemote(c.folder ? `${c.folder}/${marker}` : marker, '');
      await dragTile(driver, split, c.from, c.name, c.to);
      const toast = await waitForToast(driver, new RegExp(`Error al transferir ${c.name.replace('.', '\\.')}: [^\\n]+`), `${c.what}: its error`);
      assert.match(toast, /Permission denied/, c.what);
      await waitForPane(driver, split, 'local', localHome, [marker]);
      await waitForPane(driver, split, 'sftp', here, [marker]);
      if (c.folder) {
        await (await find(driver, `${pane(split, 'sftp')} .btn-up`)).click();
        await waitForPane(driver, split, 'sftp', remotePath);
      }
    }
    assert.ok(!existsSync(join(localHome, 'secreto.txt')));
  });

  it('enters a folder link in each browser, and leaves no tab for a file that cannot be opened', async () => {
    const { driver } = program;
    await backHome(driver);
    const tabs = await tabCount(driver);
    const cases = [
      { source: 'local', home: localHome, inside: 'dentro-local.txt' },
      { source: 'sftp', home: remotePath, inside: 'dentro-remoto.txt' },
    ];
    for (const c of cases) {
      await clickTile(driver, split, c.source, 'link-dir');
      await waitForPane(driver, split, c.source, `${c.home}/link-dir`, [c.inside]);
      await (await find(driver, `${pane(split, c.source)} .btn-up`)).click();
      await waitForPane(driver, split, c.source, c.home, ['link-dir']);
    }
    assert.equal(await tabCount(driver), tabs);
    assert.equal(await activeTab(driver), split);

    await clickTile(driver, split, 'sftp', 'secreto.txt');
    await waitForToast(driver, /Error al abrir archivo: [^\n]*Permission denied/, 'the open error');
    await waitFor(async () => (await tabCount(driver)) === tabs && (await activeTab(driver)) === split, {
      message: 'the failed tab to go',
    });
  });

  it('asks before a drop replaces a file of the same name, and keeps the old one on "no"', async () => {
    const { driver } = program;
    await backHome(driver);
    writeFileSync(join(localHome, 'same.txt'), 'nuevo\n');
    const target = putRemote('same.txt', 'viejo\n');
    await (await find(driver, `${pane(split, 'local')} .btn-refresh`)).click();
    await (await find(driver, `${pane(split, 'sftp')} .btn-refresh`)).click();
    await waitForPane(driver, split, 'local', localHome, ['same.txt']);
    await waitForPane(driver, split, 'sftp', remotePath, ['same.txt']);
    for (const [answer, kept] of [[false, 'viejo\n'], [true, 'nuevo\n']]) {
      await answerConfirm(driver, answer);
      await dragTile(driver, split, 'local', 'same.txt', 'sftp');
      const questions = await waitFor(async () => ((await asked(driver)) ?? []).length > 0 && asked(driver), { message: 'the question' });
      assert.equal(questions.length, 1);
      assert.match(questions[0], /«same\.txt»/);
      if (answer) await waitForToast(driver, /Transferido: same\.txt/, 'the replacing transfer');
      else {
        await settle(driver);
        assert.doesNotMatch(await bodyText(driver), /Transfiriendo same\.txt/);
      }
      assert.equal(readFileSync(target, 'utf8'), kept, `answer ${answer}`);
    }
  });

  // Opens a remote file of this run's folder from the two-pane tab; answers the new tab's id.
  async function openRemote(driver, name) {
    await openTab(driver, split);
    await (await find(driver, `${pane(split, 'sftp')} .btn-refresh`)).click();
    await waitForPane(driver, split, 'sftp', remotePath, [name]);
    await clickTile(driver, split, 'sftp', name);
    return waitFor(async () => {
      const id = await activeTab(driver);
      return id !== split ? id : null;
    }, { timeout: HANG_MS, message: `a tab for ${name}` });
  }

  it('asks before closing a tab with unsaved edits, marks it, and keeps the edits on "no"', async () => {
    const { driver } = program;
    await backHome(driver);
    putRemote('cerrar.txt', 'texto\n');
    const tab = await openRemote(driver, 'cerrar.txt');
    await editorReady(driver, tab, 'texto');
    const mark = `.workspace-tab[data-tab-id="${tab}"] .tab-unsaved`;
    assert.equal(await driver.executeScript(`return !!document.querySelector(arguments[0]);`, mark), false);
    await typeInEditor(driver, tab, Key.DOWN, 'sin guardar ');
    await waitFor(() => driver.executeScript(`return !!document.querySelector(arguments[0]);`, mark), { message: 'the unsaved mark' });

    const close = await find(driver, `.workspace-tab[data-tab-id="${tab}"] .tab-close`);
    await answerConfirm(driver, false);
    await driver.executeScript(`arguments[0].click();`, close);
    const questions = await waitFor(async () => ((await asked(driver)) ?? []).length > 0 && asked(driver), { message: 'the question' });
    await settle(driver);
    assert.equal(questions.length, 1);
    assert.match(questions[0], /«cerrar\.txt» tiene cambios sin guardar/);
    assert.equal(await activeTab(driver), tab);
    assert.match(await editorText(driver, tab), /sin guardar/);

    await answerConfirm(driver, true);
    await driver.executeScript(`arguments[0].click();`, close);
    await waitFor(async () => !(await driver.executeScript(`return !!document.querySelector('.workspace-tab[data-tab-id="' + arguments[0] + '"]');`, tab)), {
      message: 'the tab to close',
    });
  });

  it('saves a file with a byte-order mark and CRLF lines byte for byte, and warns of mixed line endings', async () => {
    const { driver } = program;
    await backHome(driver);
    const bom = Buffer.from([0xef, 0xbb, 0xbf]);
    const withBom = putRemote('bom.txt', Buffer.concat([bom, Buffer.from('uno\r\ndos\r\n')]));
    let tab = await openRemote(driver, 'bom.txt');
    await editorReady(driver, tab, 'uno');
    await typeInEditor(driver, tab, Key.DOWN, 'x', [Key.CONTROL, 's']);
    await waitForToast(driver, /Guardado correctamente/, 'the saved toast');
    assert.deepEqual(readFileSync(withBom), Buffer.concat([bom, Buffer.from('uno\r\nxdos\r\n')]));
    assert.equal(await driver.executeScript(`return !!document.querySelector('[data-tab-body="' + arguments[0] + '"] .lossy-notice');`, tab), false);

    const mixed = Buffer.from('a\r\nb\nc\n');
    const mixedPath = putRemote('mezcla.txt', mixed);
    tab = await openRemote(driver, 'mezcla.txt');
    await editorReady(driver, tab, 'a');
    await find(driver, `[data-tab-body="${tab}"] .lossy-notice.line-endings`);
    await answerConfirm(driver, false);
    await typeInEditor(driver, tab, [Key.CONTROL, 's']);
    await waitForToast(driver, /No se ha guardado/, 'the not-saved notice');
    const questions = await asked(driver);
    assert.equal(questions.length, 1);
    assert.match(questions[0], /finales de línea/);
    assert.deepEqual(readFileSync(mixedPath), mixed);
  });

  it('shows the red box with a reason for a video the view cannot play', async () => {
    const { driver } = program;
    await backHome(driver);
    putRemote('roto.webm', Buffer.from('esto no es un vídeo WebM, solo texto con la extensión\n'.repeat(20)));
    const tab = await openRemote(driver, 'roto.webm');
    const box = await waitFor(
      () => driver.executeScript(`const b = document.querySelector('[data-tab-body="' + arguments[0] + '"] .media-error'); return b ? b.innerText : null;`, tab),
      { timeout: HANG_MS, message: 'the red box' },
    );
    assert.match(box, /No se pudo abrir el archivo/);
    assert.match(box, /No se puede reproducir: /);
  });

  // Names that are not UTF-8: the page holds each such byte as a lone surrogate, which crosses
  // the driver as a JSON escape, so names go to the page and come back as JSON text.
  it('opens, saves, renames, transfers and deletes files whose names are not UTF-8', async () => {
    const { driver } = program;
    await backHome(driver);
    const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : Buffer.from(p))));
    const localBad = bytes(localHome + '/bad-', [0xff, 0xfe], '.txt');
    writeFileSync(localBad, 'sin utf8\n');
    const remoteLatin1 = bytes(remote + '/Stra', [0xdf], 'e.txt');
    const remotePhoto = bytes(remote + '/foto-', [0xe9], '.png');
    writeFileSync(remoteLatin1, 'latin\n');
    writeFileSync(remotePhoto, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
    own(remoteLatin1);
    own(remotePhoto);
    const onDisk = (dir) => readdirSync(dir, { encoding: 'buffer' }).map((b) => b.toString('latin1'));

    // The tile whose name is the raw form (a JSON text); its shown name, or null when there is none.
    const tileScript = `const t = Array.from(document.querySelectorAll(arguments[0] + ' .file-tile')).find((t) => t.dataset.name === JSON.parse(arguments[1]));`;
    const shownTile = (source, raw) =>
      driver.executeScript(`${tileScript} return t ? t.querySelector('.tile-name').textContent : null;`, pane(split, source), raw);
    const onTile = (source, raw, act) =>
      driver.executeScript(
        `${tileScript} if (!t) return false; t.scrollIntoView({ block: 'center' });
         if (arguments[2] === 'click') t.click();
         else { const r = t.getBoundingClientRect(); t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 5, clientY: r.top + 5 })); }
         return true;`,
        pane(split, source),
        raw,
        act,
      );
    const newTab = () => waitFor(async () => { const id = await activeTab(driver); return id !== split ? id : null; }, { message: 'the new tab' });
    const tabTitle = (id) => driver.executeScript(`return document.querySelector('.workspace-tab[data-tab-id="' + arguments[0] + '"] .tab-title').textContent;`, id);
    const closeTab = async (id) => {
      await driver.executeScript(`arguments[0].click();`, await find(driver, `.workspace-tab[data-tab-id="${id}"] .tab-close`));
      await waitFor(async () => (await activeTab(driver)) !== id, { message: 'the tab to close' });
      await openTab(driver, split);
    };

    const badRaw = JSON.stringify('bad-\udcff\udcfe.txt');
    const latin1Raw = JSON.stringify('Stra\udcdfe.txt');
    const photoRaw = JSON.stringify('foto-\udce9.png');
    await (await find(driver, `${pane(split, 'local')} .btn-refresh`)).click();
    await (await find(driver, `${pane(split, 'sftp')} .btn-refresh`)).click();
    for (const [source, raw, shown] of [['local', badRaw, 'bad-\ufffd\ufffd.txt'], ['sftp', latin1Raw, 'Stra\ufffde.txt'], ['sftp', photoRaw, 'foto-\ufffd.png']]) {
      assert.equal(await waitFor(() => shownTile(source, raw), { message: `the tile of ${raw}` }), shown);
    }

    // The editor opens the local file and saves into it.
    assert.ok(await onTile('local', badRaw, 'click'));
    let tab = await newTab();
    assert.equal(await tabTitle(tab), 'bad-\ufffd\ufffd.txt');
    await editorReady(driver, tab, 'sin utf8');
    await typeInEditor(driver, tab, Key.DOWN, 'x', [Key.CONTROL, 's']);
    await waitForToast(driver, /Guardado correctamente/, 'the saved toast');
    assert.equal(readFileSync(localBad, 'utf8'), 'sin utf8\nx');
    await closeTab(tab);

    // The viewer shows the remote picture.
    assert.ok(await onTile('sftp', photoRaw, 'click'));
    tab = await newTab();
    assert.equal(await tabTitle(tab), 'foto-\ufffd.png');
    await waitFor(
      () => driver.executeScript(`const i = document.querySelector('[data-tab-body="' + arguments[0] + '"] .media-viewer img'); return !!i && i.complete && i.naturalWidth === 1;`, tab),
      { message: 'the picture shown' },
    );
    await closeTab(tab);

    // Renamed through the dialog, which holds the raw name: what is typed is added to its bytes.
    assert.ok(await onTile('local', badRaw, 'menu'));
    await (await find(driver, `${pane(split, 'local')} .context-menu .menu-rename`)).click();
    const name = await find(driver, '#rename-dialog-local .dialog-name');
    assert.equal(await driver.executeScript(`return JSON.stringify(arguments[0].value);`, name), badRaw);
    await name.sendKeys(Key.END, '.bak');
    await (await find(driver, '#rename-dialog-local .dialog-confirm')).click();
    await waitForToast(driver, /Renombrado localmente/, 'the renamed toast');
    const renamedRaw = JSON.stringify('bad-\udcff\udcfe.txt.bak');
    await waitFor(() => shownTile('local', renamedRaw), { message: 'the renamed tile' });
    assert.ok(onDisk(localHome).includes('bad-\xff\xfe.txt.bak'));
    assert.ok(!onDisk(localHome).includes('bad-\xff\xfe.txt'));

    // Dragged from the server into the local pane, under its own bytes.
    assert.ok(
      await driver.executeScript(
        `${tileScript} const target = document.querySelector(arguments[2] + ' .browser-content');
         if (!t || !target) return false;
         const dt = new DataTransfer();
         const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
         fire(t, 'dragstart'); fire(target, 'dragenter'); fire(target, 'dragover'); fire(target, 'drop'); fire(t, 'dragend');
         return true;`,
        pane(split, 'sftp'),
        latin1Raw,
        pane(split, 'local'),
      ),
    );
    await waitForToast(driver, /Transferido: Stra\ufffde\.txt/, 'the transfer toast');
    assert.equal(readFileSync(bytes(localHome + '/Stra', [0xdf], 'e.txt'), 'utf8'), 'latin\n');

    // Deleted on both sides; nothing of another name was made on the way.
    for (const [source, raw, done] of [['local', renamedRaw, /Eliminado localmente/], ['sftp', latin1Raw, /Eliminado correctamente/]]) {
      assert.ok(await onTile(source, raw, 'menu'));
      await (await find(driver, `${pane(split, source)} .context-menu .menu-delete`)).click();
      await (await find(driver, `#delete-dialog-${source} .dialog-confirm`)).click();
      await waitForToast(driver, done, `the ${source} delete toast`);
      await waitFor(async () => (await shownTile(source, raw)) === null, { message: `the ${source} tile gone` });
    }
    assert.ok(!onDisk(localHome).includes('bad-\xff\xfe.txt.bak'));
    assert.ok(!onDisk(remote).includes('Stra\xdfe.txt'));
    for (const dir of [localHome, remote]) assert.ok(!onDisk(dir).some((n) => n.includes('\xef\xbf\xbd')), `no U+FFFD name in ${dir}`);
  });

  // A full file system on the server: the test's own small tmpfs, in this run's folder, owned by
  // the test user; filled to the last byte by a file of the test's.
  function fullRemoteDisk(name) {
    const dir = join(remote, name);
    mkdirSync(dir);
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=1m,uid=${owner.uid},gid=${owner.gid}`, 'tmpfs', dir]);
    const filler = join(dir, '.relleno');
    return {
      dir,
      fill() {
        const fd = openSync(filler, 'a');
        const block = Buffer.alloc(4096);
        try {
          for (;;) writeSync(fd, block);
        } catch (err) {
          if (err.code !== 'ENOSPC') throw err;
        }
        try {
          for (;;) writeSync(fd, block, 0, 1);
        } catch (err) {
          if (err.code !== 'ENOSPC') throw err;
        }
        closeSync(fd);
      },
      room: () => rmSync(filler),
      unmount: () => execFileSync('umount', ['-l', dir]),
    };
  }

  it('keeps the file on the server as it was when a save finds its disk full, and saves once there is room', async () => {
    const { driver } = program;
    await backHome(driver);
    const disk = fullRemoteDisk('lleno');
    try {
      const before = Buffer.from(`${'x'.repeat(63)}\n`.repeat(4672));
      assert.equal(before.length, 299008);
      const doc = putRemote('lleno/doc.txt', before, 0o640);
      disk.fill();
      await (await find(driver, `${pane(split, 'sftp')} .btn-refresh`)).click();
      await waitForPane(driver, split, 'sftp', remotePath, ['lleno']);
      await clickTile(driver, split, 'sftp', 'lleno');
      await waitForPane(driver, split, 'sftp', `${remotePath}/lleno`, ['doc.txt']);
      await clickTile(driver, split, 'sftp', 'doc.txt');
      const tab = await waitFor(async () => {
        const id = await activeTab(driver);
        return id !== split ? id : null;
      }, { timeout: HANG_MS, message: 'a tab for doc.txt' });
      await editorReady(driver, tab, 'xxxx');
      const typed = 'sesenta caracteres escritos antes de guardar en un disco...';
      await typeInEditor(driver, tab, Key.DOWN, typed, [Key.CONTROL, 's']);
      await waitForToast(driver, /Error al guardar: Failure: Failure/, 'the failed save');
      assert.ok(readFileSync(doc).equals(before), 'the file on the server as it was');
      assert.deepEqual(readdirSync(disk.dir).sort(), ['.relleno', 'doc.txt']);
      assert.equal(statSync(doc).mode & 0o777, 0o640);

      disk.room();
      await typeInEditor(driver, tab, [Key.CONTROL, 's']);
      await waitForToast(driver, /Guardado correctamente/, 'the save with room');
      // The typed text at the start of the second line, and nothing else changed.
      const line = `${'x'.repeat(63)}\n`;
      assert.ok(readFileSync(doc).equals(Buffer.from(line + typed + line.repeat(4671))), 'the new text saved');
      assert.deepEqual(readdirSync(disk.dir), ['doc.txt']);
      assert.equal(statSync(doc).mode & 0o777, 0o640);
    } finally {
      disk.unmount();
    }
  });

  it('shows the direction controls of a name written out, in its tile and its tab', async () => {
    const { driver } = program;
    await backHome(driver);
    const name = 'evil\u202Egpj.sh';
    putRemote(name, 'echo hola\n');
    await (await find(driver, `${pane(split, 'sftp')} .btn-refresh`)).click();
    await waitForPane(driver, split, 'sftp', remotePath, [name]);
    const shown = await driver.executeScript(
      `const t = Array.from(document.querySelectorAll(arguments[0] + ' .file-tile')).find((t) => t.dataset.name === arguments[1]);
       const n = t && t.querySelector('.tile-name');
       return n && [n.textContent, n.title];`,
      pane(split, 'sftp'),
      name,
    );
    assert.deepEqual(shown, ['evil\\u202Egpj.sh', 'evil\\u202Egpj.sh']);
    await clickTile(driver, split, 'sftp', name);
    const tab = await waitFor(async () => {
      const id = await activeTab(driver);
      return id !== split ? id : null;
    }, { timeout: HANG_MS, message: `a tab for ${name}` });
    const title = await driver.executeScript(
      `return document.querySelector('.workspace-tab[data-tab-id="' + arguments[0] + '"] .tab-title').textContent;`,
      tab,
    );
    assert.equal(title, 'evil\\u202Egpj.sh');
  });

  it('browses, opens, drops into and leaves a local folder with "\\" in its name', async () => {
    const { driver } = program;
    await backHome(driver);
    const folder = `${localHome}/back\\dir`;
    await clickTile(driver, split, 'local', 'back\\dir');
    await waitForPane(driver, split, 'local', folder, ['inner.txt']);

    await dragTile(driver, split, 'sftp', 'con espacio.txt', 'local');
    await waitForPane(driver, split, 'local', folder, ['inner.txt', 'con espacio.txt']);
    assert.equal(readFileSync(join(localHome, 'back\\dir', 'con espacio.txt'), 'utf8'), 'de SFTP\n');
    assert.ok(!existsSync(join(localHome, 'back\\dir\\con espacio.txt')));

    await clickTile(driver, split, 'local', 'inner.txt');
    const editor = await waitFor(async () => {
      const id = await activeTab(driver);
      return id !== split ? id : null;
    }, { message: 'the editor tab' });
    await editorReady(driver, editor, 'dentro de back');
    await driver.executeScript(`arguments[0].click();`, await find(driver, `.workspace-tab[data-tab-id="${editor}"] .tab-close`));
    await waitFor(async () => (await activeTab(driver)) !== editor, { message: 'the editor tab to close' });
    await openTab(driver, split);

    await (await find(driver, `${pane(split, 'local')} .btn-up`)).click();
    await waitForPane(driver, split, 'local', localHome, ['back\\dir', 'sube.txt']);
  });

  it('tells a link whose folder cannot be listed, and opens no tab for it', async () => {
    const { driver } = program;
    await backHome(driver);
    const tabs = await tabCount(driver);
    await clickTile(driver, split, 'sftp', 'link-cerrado');
    await waitForToast(driver, /Error SFTP: Permission denied[^\n]*/, 'the listing error');
    await settle(driver);
    assert.equal(await tabCount(driver), tabs);
    assert.equal(await activeTab(driver), split);
    assert.equal(await panePath(driver, split, 'sftp'), remotePath);
  });

  it('ends where the last click leads when an earlier listing answers last', async () => {
    const { driver } = program;
    await backHome(driver);
    // The page's transport holds the answer of the first folder's listing until the second
    // folder is shown: the answers then come in the other order than the clicks.
    await driver.executeScript(
      `const held = arguments[0];
       const port = window.webkit.messageHandlers.tessel;
       const post = port.__realPost || port.postMessage.bind(port);
       port.__realPost = post;
       window.__held = [];
       window.__heldDone = false;
       port.postMessage = (m) => {
         const answer = post(m);
         if (!m || m.cmd !== 'sftp_list_dir' || !JSON.parse(m.json).path.endsWith(held)) return answer;
         return new Promise((resolve, reject) => window.__held.push(() =>
           answer.then(resolve, reject).finally(() => setTimeout(() => { window.__heldDone = true; }, 0))));
       };`,
      '/real-dir',
    );
    await clickTile(driver, split, 'sftp', 'real-dir');
    await waitFor(() => driver.executeScript('return window.__held.length === 1;'), { message: 'the held listing' });
    await clickTile(driver, split, 'sftp', 'solo-lectura');
    await waitForPane(driver, split, 'sftp', `${remotePath}/solo-lectura`);
    await driver.executeScript(
      `const port = window.webkit.messageHandlers.tessel;
       port.postMessage = port.__realPost;
       for (const release of window.__held) release();`,
    );
    await waitFor(() => driver.executeScript('return window.__heldDone;'), { message: 'the held answer' });
    await settle(driver);
    assert.equal(await panePath(driver, split, 'sftp'), `${remotePath}/solo-lectura`);
    const shown = await paneTiles(driver, pane(split, 'sftp'));
    assert.ok(!shown.names.includes('dentro-remoto.txt'), JSON.stringify(shown.names));
    // The latest listing has answered: the pane no longer says it is loading.
    assert.equal(await driver.executeScript(`return document.querySelector(arguments[0] + ' .btn-refresh').disabled;`, pane(split, 'sftp')), false);
  });

  // Last of the two-pane cases: a "yes" leaves the workspace.
  it('asks before the Home link drops unsaved edits, and stays with them on "no"', async () => {
    const { driver } = program;
    await backHome(driver);
    putRemote('casa.txt', 'texto\n');
    const tab = await openRemote(driver, 'casa.txt');
    await editorReady(driver, tab, 'texto');
    await typeInEditor(driver, tab, Key.DOWN, 'sin guardar ');
    await waitFor(() => driver.executeScript(`return !!document.querySelector('.workspace-tab[data-tab-id="' + arguments[0] + '"] .tab-unsaved');`, tab), {
      message: 'the unsaved mark',
    });

    await answerConfirm(driver, false);
    await (await find(driver, '#link-lobby')).click();
    const questions = await waitFor(async () => ((await asked(driver)) ?? []).length > 0 && asked(driver), { message: 'the question' });
    await settle(driver);
    assert.deepEqual(questions.length, 1);
    assert.match(questions[0], /«casa\.txt» tiene cambios sin guardar/);
    assert.match(await driver.getCurrentUrl(), new RegExp(`/nodo/${NODE_ID}$`));
    assert.equal(await activeTab(driver), tab);
    assert.match(await editorText(driver, tab), /sin guardar/);

    await answerConfirm(driver, true);
    await (await find(driver, '#link-lobby')).click();
    await waitFor(async () => !(await driver.executeScript(`return !!document.querySelector('#workspace');`)), {
      message: 'the lobby',
    });
    assert.equal(new URL(await driver.getCurrentUrl()).pathname, '/');
    assert.equal((await asked(driver)).length, 1);
  });

  // As a window manager's close button does; the web driver's own close skips the page.
  it('asks before closing the window drops unsaved edits, and keeps the window on "no"', async () => {
    const { driver } = program;
    const closeWindow = (...args) =>
      Number(execFileSync(process.env.TESSEL_CLOSE_WINDOW_BIN, args, { env: { ...process.env, DISPLAY: program.display } }).toString());
    await openWorkspace(driver, server, { id: NODE_ID, name: 'fixture', ready: '#launch-files-local' });
    const files = await launch(driver, 'files-local');
    await waitForPane(driver, files, 'local', localHome, ['sube.txt']);
    await clickTile(driver, files, 'local', 'sube.txt');
    const tab = await waitFor(async () => {
      const id = await activeTab(driver);
      return id !== files ? id : null;
    }, { message: 'the editor tab' });
    await editorReady(driver, tab, 'sube');
    await typeInEditor(driver, tab, Key.DOWN, 'sin guardar ');
    await waitFor(() => driver.executeScript(`return !!document.querySelector('.workspace-tab[data-tab-id="' + arguments[0] + '"] .tab-unsaved');`, tab), {
      message: 'the unsaved mark',
    });

    await answerConfirm(driver, false);
    assert.equal(closeWindow(), 1);
    const questions = await waitFor(async () => ((await asked(driver)) ?? []).length > 0 && asked(driver), { message: 'the question' });
    await settle(driver);
    assert.equal(questions.length, 1);
    assert.match(questions[0], /«sube\.txt» tiene cambios sin guardar/);
    assert.equal(closeWindow('--count'), 1);
    assert.match(await editorText(driver, tab), /sin guardar/);

    await answerConfirm(driver, true);
    closeWindow();
    await waitFor(() => closeWindow('--count') === 0, { message: 'the window to close' });
    assert.equal(readFileSync(join(localHome, 'sube.txt'), 'utf8'), 'sube\n');
    // The program has ended by its own close; the driver's session went with it.
    await program.close().catch(() => {});
  });
});
