// The viewer never reads a big file whole: a 4 GiB local video and a 300 MB remote one are told
// as too large for it (the web view's media engine plays only from memory here) while the
// program's processes stay far from the files' sizes, and a small remote clip plays; the address
// a tab reads its file at serves nothing once the tab is closed, and no address serves a file
// nobody opened.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join, relative } from 'node:path';
import { after, describe, it } from 'node:test';
import { find, HANG_MS, launch, openWorkspace, paneTiles, sshd, useProgram, waitFor } from './harness.js';

const pane = (tab, source) => `[data-tab-body="${tab}"] .file-browser[data-source="${source}"]`;

// The program's processes (itself, its web and network processes), by proportional set size.
function programMB() {
  const procs = readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map((pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      return { pid: Number(pid), comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(stat.slice(close + 2).split(' ')[1]) };
    } catch {
      return null;
    }
  }).filter(Boolean);
  const below = (pid) => procs.filter((p) => p.ppid === pid).flatMap((p) => [p, ...below(p.pid)]);
  const root = below(process.pid).find((p) => p.comm.startsWith('tessel-automati'));
  assert.ok(root, 'the program process');
  let kib = 0;
  for (const p of [root, ...below(root.pid)]) {
    try {
      kib += Number(readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)[1]);
    } catch {
      // gone meanwhile
    }
  }
  return (kib * 1024) / 1e6;
}

// A real clip at the head of a file of `size` bytes; the rest is a hole, so the file costs no disk.
function paddedClip(path, size) {
  const made = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25',
    '-t', '3', '-c:v', 'libvpx', '-b:v', '500k', path]);
  assert.equal(made.status, 0, String(made.stderr));
  if (size > 0) assert.equal(spawnSync('truncate', ['-s', String(size), path]).status, 0);
}

describe('big media in the viewer', () => {
  const server = sshd();
  const dir = join(server.scratch, `media-${process.pid}`);
  const program = useProgram(() => {
    mkdirSync(dir, { recursive: true });
    paddedClip(join(dir, 'grande.webm'), 4 * 1024 ** 3);
    paddedClip(join(dir, 'remoto.webm'), 300 * 1e6);
    paddedClip(join(dir, 'corto.webm'), 0);
    spawnSync('chown', ['-R', `${server.user}:`, dir]);
    return { env: { HOME: dir } };
  }, { ready: (p) => openWorkspace(p.driver, server, { id: 'e2emedia', name: 'fixture', ready: '#launch-ssh' }) });
  after(() => rmSync(dir, { recursive: true, force: true }));

  async function openViewer(driver, tab, source, name) {
    const before = await driver.executeScript(`return document.querySelectorAll('.workspace-tab').length;`);
    await waitFor(async () => (await paneTiles(driver, pane(tab, source), null, [name]))?.names.includes(name), { message: name });
    await driver.executeScript(
      `const t = Array.from(document.querySelectorAll(arguments[0] + ' .file-tile')).find((t) => t.dataset.name === arguments[1]);
       t.scrollIntoView({ block: 'center' }); t.click();`, pane(tab, source), name);
    return waitFor(() => driver.executeScript(
      `const t = document.querySelector('.workspace-tab[data-active="true"]');
       return document.querySelectorAll('.workspace-tab').length > arguments[0] && t ? t.dataset.tabId : null;`, before), { message: `the viewer of ${name}` });
  }

  // Plays the viewer's video until it has moved on by a second.
  async function play(driver, viewer) {
    const video = `[data-tab-body="${viewer}"] .media-viewer video`;
    await waitFor(() => driver.executeScript(
      `const v = document.querySelector(arguments[0]);
       if (!v || v.readyState < 2) return false;
       v.muted = true; v.loop = true; v.play(); return true;`, video), { timeout: HANG_MS, message: 'the video to load' });
    await waitFor(() => driver.executeScript(`return document.querySelector(arguments[0]).currentTime > 1;`, video),
      { timeout: HANG_MS, interval: 200, message: 'the video to play' });
    return driver.executeScript(`return document.querySelector(arguments[0]).currentSrc;`, video);
  }

  // The viewer's red box, with the memory's peak while it came.
  async function told(driver, viewer, before) {
    let peak = before;
    const text = await waitFor(async () => {
      peak = Math.max(peak, programMB());
      return driver.executeScript(`const b = document.querySelector('[data-tab-body="' + arguments[0] + '"] .media-error'); return b ? b.innerText : null;`, viewer);
    }, { timeout: HANG_MS, interval: 200, message: 'the red box' });
    return { text, peak };
  }

  // What the scheme answers the page for the first byte at an address.
  const status = (driver, address) =>
    driver.executeAsyncScript(
      `const [a, done] = arguments;
       fetch(a, { headers: { Range: 'bytes=0-0' } }).then(async (r) => done(r.status + ' ' + (await r.arrayBuffer()).byteLength), () => done('refused'));`,
      address,
    );

  const cases = [
    // Read whole, the file alone would pass the bound by far.
    { what: 'a 4 GiB local video', launch: 'files-local', source: 'local', name: 'grande.webm', parts: () => [], tooLarge: /4 GB/, bound: 1000 },
    // Read whole (and its Base64 text beside it) it takes over 700 MB.
    { what: 'a 300 MB remote video', launch: 'sftp', source: 'sftp', name: 'remoto.webm', parts: () => relative(server.home, dir).split('/'), tooLarge: /286\.1 MB/, bound: 300 },
    { what: 'a small remote clip', launch: 'sftp', source: 'sftp', name: 'corto.webm', parts: () => relative(server.home, dir).split('/'), tooLarge: null },
  ];
  for (const c of cases) {
    it(`shows ${c.what} without reading it whole, and lets it go with its tab`, async () => {
      const { driver } = program;
      const tab = await launch(driver, c.launch);
      let path = c.source === 'sftp' ? '.' : dir;
      for (const part of c.parts()) {
        await waitFor(async () => (await paneTiles(driver, pane(tab, c.source), path, [part]))?.names.includes(part), { message: part });
        await driver.executeScript(
          `Array.from(document.querySelectorAll(arguments[0] + ' .file-tile')).find((t) => t.dataset.name === arguments[1]).click();`,
          pane(tab, c.source), part);
        path = path === '.' ? part : `${path}/${part}`;
      }
      const before = programMB();
      const viewer = await openViewer(driver, tab, c.source, c.name);
      if (c.tooLarge) {
        const { text, peak } = await told(driver, viewer, before);
        assert.match(text, /No se pudo abrir el archivo/);
        assert.match(text, /Vídeo demasiado grande para el visor: /);
        assert.match(text, c.tooLarge);
        assert.ok(peak - before < c.bound, `the program grew from ${before.toFixed(0)} MB to ${peak.toFixed(0)} MB`);
      } else {
        assert.match(await play(driver, viewer), /^blob:/);
      }
      const address = await driver.executeScript(`return document.querySelector('[data-tab-body="' + arguments[0] + '"] .media-viewer').dataset.media;`, viewer);
      assert.match(address, /^\/media\/[0-9a-f]{32}$/);
      // A part of it, as a reader of the scheme asks.
      assert.equal(await status(driver, address), '206 1');

      await driver.executeScript(`arguments[0].click();`, await find(driver, `.workspace-tab[data-tab-id="${viewer}"] .tab-close`));
      await waitFor(async () => (await status(driver, address)) === 'refused', { message: 'the address to serve nothing' });
      // Nobody can name a file through the scheme: another token, or a path, serves nothing.
      for (const other of ['/media/' + '0'.repeat(32), `/media/${join(dir, c.name)}`, `/media/${encodeURIComponent(join(dir, c.name))}`])
        assert.equal(await status(driver, other), 'refused', other);
    });
  }
});
