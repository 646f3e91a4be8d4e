// A folder of 100,000 entries in the local and the remote browser of the real program: the first
// screen, a click on it, scrolling to the last entry and entering it.
import assert from 'node:assert/strict';
import { relative } from 'node:path';
import { after, describe, it } from 'node:test';
import { makeBigFolder, entryName } from './big-folder.js';
import { find, HANG_MS, launch, openWorkspace, paneTiles, sshd, useProgram, waitFor } from './harness.js';

const COUNT = 100_000;

const pane = (tab, source) => `[data-tab-body="${tab}"] .file-browser[data-source="${source}"]`;

// What the pane shows (harness.js), moving its view on while one of `wanted` is not drawn at `path`.
function paneState(driver, tab, source, path = null, wanted = []) {
  return paneTiles(driver, pane(tab, source), path, wanted);
}

async function waitForPath(driver, tab, source, path, what) {
  return waitFor(
    async () => {
      const s = await paneState(driver, tab, source);
      return s && s.path === path && (s.tiles.length > 0 || s.empty) ? s : null;
    },
    { timeout: 120_000, message: `${source} pane at ${path}${what ? ' ' + what : ''}` },
  );
}

// The page's own click on a drawn tile (the pointer's would land on whatever lies over it).
async function clickTile(driver, tab, source, index) {
  const el = await find(driver, `${pane(tab, source)} .file-tile[data-index="${index}"]`);
  await driver.executeScript(`arguments[0].scrollIntoView({ block: 'center' }); arguments[0].click();`, el);
}

describe('a folder of 100,000 entries', () => {
  const server = sshd();
  let big;
  const program = useProgram(() => {
    big = makeBigFolder(server.scratch, COUNT);
    // The local browser starts in the folder that holds the big one.
    return { env: { HOME: server.scratch } };
  }, { ready: (p) => openWorkspace(p.driver, server, { id: 'e2ebig', name: 'fixture', ready: '#launch-ssh' }) });
  after(() => {
    big?.remove();
  });

  const cases = [
    // The local listing is sorted: the last entry is the last name. The server's comes in its
    // own order.
    { launch: 'files-local', source: 'local', start: () => server.scratch, parts: () => [], bigPath: () => big.path, join: (a, b) => `${a}/${b}`, last: entryName(COUNT) },
    { launch: 'sftp', source: 'sftp', start: () => '.', parts: () => relative(server.home, server.scratch).split('/'), bigPath: () => relative(server.home, big.path), join: (a, b) => (a === '.' ? b : `${a}/${b}`), last: null },
    // The two-pane view's narrower local pane.
    { launch: 'split-files', source: 'local', start: () => server.scratch, parts: () => [], bigPath: () => big.path, join: (a, b) => `${a}/${b}`, last: entryName(COUNT) },
  ];
  for (const c of cases) {
    it(`shows, scrolls to the end of and enters the last entry of it in the ${c.source} pane of a ${c.launch} tab`, async () => {
      const { driver } = program;
      const tab = await launch(driver, c.launch);
      let path = c.start();
      for (const part of [...c.parts(), big.name]) {
        const shown = await waitFor(
          async () => {
            const s = await paneState(driver, tab, c.source, path, [part]);
            return s && s.path === path ? s.tiles.find((t) => t.name === part) : null;
          },
          { timeout: HANG_MS, message: `${part} in ${path}` },
        ).catch(async (err) => {
          err.message += `; the pane shows ${JSON.stringify(await paneState(driver, tab, c.source))}; ${await driver.executeScript('return document.body.innerText.slice(0, 2000)')}`;
          throw err;
        });
        await clickTile(driver, tab, c.source, shown.index);
        path = c.join(path, part);
      }
      assert.equal(path, c.bigPath());

      // The first screen: every entry is held, a window of them drawn.
      const first = await waitForPath(driver, tab, c.source, path, 'with its first tiles');
      assert.equal(first.count, COUNT);
      assert.ok(first.tiles.length > 0 && first.tiles.length < 500, `${first.tiles.length} tiles drawn of ${COUNT}`);
      assert.deepEqual(first.tiles.map((t) => t.index), first.tiles.map((_, i) => i));
      if (c.last) assert.equal(first.tiles[0].name, entryName(1));

      // A click on it is answered: the context menu of the first tile, for that tile.
      await driver.executeScript(
        `const t = document.querySelector(arguments[0]);
         const r = t.getBoundingClientRect();
         t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 5, clientY: r.top + 5 }));`,
        `${pane(tab, c.source)} .file-tile[data-index="0"]`,
      );
      await (await find(driver, '.context-menu .menu-rename')).click();
      const input = await find(driver, `#rename-dialog-${c.source} .dialog-name`);
      assert.equal(await input.getAttribute('value'), first.tiles[0].name);
      await driver.findElement({ xpath: `//*[@id="rename-dialog-${c.source}"]//button[normalize-space()="Cancelar"]` }).click();
      await waitFor(() => driver.executeScript(`return !document.querySelector(arguments[0]);`, `#rename-dialog-${c.source} .dialog-name`), { message: 'the rename dialog to close' });

      // Scrolled to the end, the last entry is drawn.
      await driver.executeScript(`const s = document.querySelector(arguments[0]); s.scrollTop = s.scrollHeight;`, `${pane(tab, c.source)} .browser-content`);
      const end = await waitFor(
        async () => (await paneState(driver, tab, c.source)).tiles.find((t) => t.index === COUNT - 1),
        { timeout: HANG_MS, message: 'the last tile' },
      );
      if (c.last) assert.equal(end.name, c.last);
      else assert.match(end.name, /^n\d{6}$/);
      const drawn = (await paneState(driver, tab, c.source)).tiles;
      assert.ok(drawn.length < 500, `${drawn.length} tiles drawn at the end`);

      // Dragging it: the drag carries the last entry. (In the narrow pane the grid is taller
      // than it is laid out, so its end is reached through the mapping of its scroll range.)
      const dragged = await driver.executeScript(
        `const tile = document.querySelector(arguments[0]);
         const dt = new DataTransfer();
         tile.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: dt }));
         return JSON.parse(dt.getData('application/json'));`,
        `${pane(tab, c.source)} .file-tile[data-index="${COUNT - 1}"]`,
      );
      assert.equal(dragged.name, end.name);
      assert.equal(dragged.path, c.join(path, end.name));

      // Entering it: the empty folder, shown from its top.
      await clickTile(driver, tab, c.source, COUNT - 1);
      const inside = await waitForPath(driver, tab, c.source, c.join(path, end.name));
      assert.ok(inside.empty, 'the entered folder shows as empty');
      assert.equal(await driver.executeScript(`return document.querySelector(arguments[0]).scrollTop;`, `${pane(tab, c.source)} .browser-content`), 0);
    });
  }
});
