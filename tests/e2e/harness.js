// Drives the real program (the automation build) in its real web view through WebKitWebDriver,
// under a private Xvfb display and a private XDG_DATA_HOME per program data folder.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { Builder, By } from 'selenium-webdriver';
// The bench drives the program with the same keys.
export { Key } from 'selenium-webdriver';

export const BIN = process.env.TESSEL_AUTOMATION_BIN;
export const UI_BUILD = process.env.TESSEL_UI_BUILD;
if (!BIN) throw new Error('TESSEL_AUTOMATION_BIN must name the tessel-automation executable');

let xvfb = null;
let display = process.env.TESSEL_E2E_DISPLAY || null;

async function ensureDisplay() {
  if (display) return display;
  // -noreset: like a desktop's X server, the display keeps its state (its compiled keymap among
  // it) when its last client leaves; otherwise whichever program starts on an empty display pays
  // for the server's re-initialisation and one started beside another does not.
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return display;
}

export function stopDisplay() {
  if (!xvfb) return;
  xvfb.kill();
  xvfb = null;
  display = null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => {
        s.end();
        resolve(true);
      });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

export function newDataHome() {
  return mkdtempSync(join(tmpdir(), 'tessel-e2e-'));
}

// Starts the program; `dataHome` keeps its profile (pass the same folder to start it again).
// `binary` starts another executable in its place (a wrapper that runs it, say), with `args`;
// `browserName` is the name that executable announces to the web driver.
export async function startProgram({ dataHome = newDataHome(), env = {}, binary = BIN, args = [], browserName = 'tessel' } = {}) {
  const disp = await ensureDisplay();
  const port = await freePort();
  // A home of the run's own: local terminals start the login shell, which must not read the
  // machine user's start-up files (a shell closed while they run can leave them stuck for the
  // next one, as a version manager's lock does).
  const home = join(dataHome, 'home');
  mkdirSync(home, { recursive: true });
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: {
      ...process.env,
      // Xvfb has no GPU: accelerated compositing stalls painting for seconds after start.
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      HOME: home,
      // No session bus unless a test brings one: the machine's D-Bus would start a keyring of
      // its own for the program's password key (whose first use asks for a new keyring's
      // password on the private display, where nobody answers).
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dataHome, 'no-session-bus')}`,
      ...env,
      DISPLAY: disp,
      XDG_DATA_HOME: dataHome,
      XDG_CACHE_HOME: join(dataHome, '.cache'),
      XDG_CONFIG_HOME: join(dataHome, '.config'),
    },
    stdio: 'ignore',
  });
  await waitForPort(port, 30000);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName, 'webkitgtk:browserOptions': { binary, args } })
    .build();
  await driver.manage().setTimeouts({ script: 30000 });
  return {
    driver,
    dataHome,
    display: disp,
    async close() {
      try {
        await driver.quit();
      } finally {
        driverProcess.kill();
      }
    },
  };
}

// One program for the tests of the calling suite: started in a `before` hook, closed (and the
// display let go) in an `after` hook. `start` holds startProgram's options, or makes them in the
// hook (for a suite whose own earlier `before` prepares what they name); `ready(program)` runs in
// the same hook once it is up (a workspace to open, say); `hook` holds the hooks' own options.
// Answers a stand-in whose driver, dataHome and display are those of the program running now.
export function useProgram(start = {}, { ready, hook } = {}) {
  let current = null;
  const program = {
    get driver() {
      return current.driver;
    },
    get dataHome() {
      return current.dataHome;
    },
    get display() {
      return current.display;
    },
    // Closes the program before the suite ends (the `after` hook then has none to close).
    async close() {
      await current.close();
      current = null;
    },
    // Closes the program (if it still runs) and starts another in its place, with these options.
    async restart(options) {
      await current?.close();
      current = await startProgram(options);
    },
  };
  before(async () => {
    current = await startProgram(typeof start === 'function' ? start() : start);
    if (ready) await ready(program);
  }, hook);
  after(async () => {
    await current?.close();
    stopDisplay();
  }, hook);
  return program;
}

// Runs window.__TESSEL__.invoke in the page; resolves to {ok, value} or {ok: false, error}.
export async function invoke(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__TESSEL__.invoke(cmd, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error, type: typeof error }));`,
    cmd,
    args,
  );
}

// What a file pane shows: its path, how many entries its grid holds, the tiles it has drawn and
// whether it says the folder is empty. The pane draws only the tiles near its view, so a wanted
// name can lie below the first screen: the test user's `runs` folder holds a folder for every
// test sshd on the machine, other runs' among them. While the pane is at `path` and one of
// `wanted` is not drawn, each look moves its view on by a screen, back to the top after the end.
export function paneTiles(driver, paneCss, path = null, wanted = []) {
  return driver.executeScript(
    `const p = document.querySelector(arguments[0]);
     if (!p) return null;
     const grid = p.querySelector('.windowed-grid');
     const tiles = Array.from(p.querySelectorAll('.file-tile'), (t) => ({ name: t.dataset.name, index: Number(t.dataset.index) }));
     const names = tiles.map((t) => t.name);
     const view = p.querySelector('.browser-content');
     if (view && p.dataset.path === arguments[1] && arguments[2].some((n) => !names.includes(n)))
       view.scrollTop = view.scrollTop + view.clientHeight >= view.scrollHeight - 1 ? 0 : view.scrollTop + view.clientHeight;
     return { path: p.dataset.path, count: grid ? Number(grid.dataset.count) : 0, tiles, names,
              empty: !!p.querySelector('.browser-status') && /Directorio vacío/.test(p.textContent) };`,
    paneCss,
    path,
    wanted,
  );
}

// Every wait's time limit is a bound for a hang, not a speed: a step that takes a second on a quiet
// machine has taken twenty beside another build and test run (a login, a listing, a first paint).
export const HANG_MS = 90_000;

export async function waitFor(fn, { timeout = HANG_MS, interval = 50, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`timed out waiting for ${message}`);
}

// The NAME=value lines of an sshd's env file (tests/fixtures/sshd/start.sh writes one).
export function readSshdEnv(file) {
  return Object.fromEntries(
    readFileSync(file, 'utf8')
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
}

// The fixture sshd (tests/fixtures/sshd), as the CTest fixture describes it.
export function sshd() {
  const file = process.env.TESSEL_SSHD_ENV;
  if (!file) throw new Error('TESSEL_SSHD_ENV is not set: run the end-to-end tests under ctest');
  const env = readSshdEnv(file);
  return {
    host: env.TESSEL_SSHD_HOST,
    port: Number(env.TESSEL_SSHD_PORT),
    user: env.TESSEL_SSHD_USER,
    pass: env.TESSEL_SSHD_PASSWORD,
    home: env.TESSEL_SSHD_HOME,
    scratch: env.TESSEL_SSHD_SCRATCH,
    log: env.TESSEL_SSHD_LOG,
  };
}

// Writes a PNG of the window to $TESSEL_E2E_SCREENSHOTS/<name>.png when that folder is given.
// Two animation frames first: a shot taken while the view has not painted the latest changes
// shows an older picture. WebKitWebDriver answers a screenshot only after the view's next paint,
// and a page where nothing changes never paints again (the shot waits for ever), so a
// transparent outline on the body is toggled until the shot is in.
export async function saveScreenshot(driver, name) {
  const dir = process.env.TESSEL_E2E_SCREENSHOTS;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  await driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
  await driver.executeScript(
    `const style = document.body.style;
     const kept = style.outline;
     const timer = setInterval(() => { style.outline = style.outline === kept ? '1px solid transparent' : kept; }, 50);
     window.__tesselShotDone = () => { clearInterval(timer); style.outline = kept; };`,
  );
  let png;
  try {
    png = await driver.takeScreenshot();
  } finally {
    await driver.executeScript('window.__tesselShotDone();');
  }
  const file = join(dir, `${name}.png`);
  writeFileSync(file, Buffer.from(png, 'base64'));
  return file;
}

// Answers the dialog plugin's file-open dialog with `answer` in the page, as a user picking that
// file would: the native GTK chooser cannot be driven through WebDriver. Other commands pass.
export async function stubFileDialog(driver, answer) {
  await driver.executeScript(
    `const port = window.webkit.messageHandlers.tessel;
     const post = port.__realPost || port.postMessage.bind(port);
     port.__realPost = post;
     port.postMessage = (m) =>
       m && m.cmd === 'plugin:dialog|open' ? Promise.resolve(JSON.stringify({ ok: true, value: arguments[0] })) : post(m);`,
    answer,
  );
}

// The test sshd as the one server of the list, its workspace opened; waits until `ready` (a CSS
// selector) is on the page. A look that lands while the page is still being replaced is retried.
export async function openWorkspace(driver, server, { id, name, ready }) {
  const node = { id, name, ip: server.host, user: server.user, port: server.port, password: server.pass };
  await driver.executeScript(`localStorage.setItem('tessel_nodes', arguments[0]);`, JSON.stringify([node]));
  await driver.get(`tessel://localhost/nodo/${id}`);
  await waitFor(
    () => driver.executeScript('return !!document.querySelector(arguments[0]);', ready).catch(() => false),
    { message: ready },
  );
}

// findElement that names what it missed.
export async function find(driver, css) {
  try {
    return await driver.findElement({ css });
  } catch (err) {
    err.message = `${err.message || err.name}: ${css}`;
    throw err;
  }
}

// Clicks an element brought into the middle of the view (the launcher scrolls sideways at
// 800 px). A toast or a dialog still fading out can lie over it: the page's own click then, as
// the user would click beside the toast.
export async function click(driver, css) {
  const el = await find(driver, css);
  await driver.executeScript(`arguments[0].scrollIntoView({ block: 'center', inline: 'center' });`, el);
  await el.click().catch((err) => {
    if (err.name !== 'ElementClickInterceptedError') throw err;
    return driver.executeScript('arguments[0].click();', el);
  });
}

// Opens a tab from the launcher and answers its id (the session id of a terminal tab).
export async function launch(driver, type) {
  const before = await driver.executeScript(`return document.querySelectorAll('.workspace-tab').length;`);
  await click(driver, `#launch-${type}`);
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

// The screen of a terminal tab, read from the widget's buffer through the hook its mount puts
// on the tab's terminal area (`tesselScreen`), so it reads the same whichever renderer draws.
// Page-side source of `screenOf(tabId)`, for scripts that poll inside the page; it answers null
// until the tab's widget is mounted.
export const SCREEN_OF = `
  const screenOf = (tabId) => {
    const area = document.querySelector('[data-tab-body="' + tabId + '"] .terminal-area');
    return area && area.tesselScreen ? area.tesselScreen : null;
  };`;

// The rows the terminal widget shows, as text.
export function terminalText(driver, tabId) {
  return driver.executeScript(`${SCREEN_OF} const s = screenOf(arguments[0]); return s ? s.text() : '';`, tabId);
}

// The characters on the screen in one of the 16 palette colours (1 is red).
export function terminalTextInColour(driver, tabId, colour) {
  return driver.executeScript(`${SCREEN_OF} const s = screenOf(arguments[0]); return s ? s.textInColour(arguments[1]) : '';`, tabId, colour);
}

// Waits until the terminal of a tab shows a line `pattern` matches, and answers the screen; a
// time-out says what the screen showed last.
export async function waitForText(driver, tabId, pattern, message, { timeout = HANG_MS, interval = 50 } = {}) {
  let last = '';
  try {
    return await waitFor(
      async () => {
        last = await terminalText(driver, tabId);
        return pattern.test(last) ? last : null;
      },
      { timeout, interval, message },
    );
  } catch (err) {
    err.message += `\n--- terminal shows:\n${last}`;
    throw err;
  }
}

// Types into a terminal tab as the keyboard would.
export async function typeInto(driver, tabId, ...keys) {
  const input = await driver.findElement({ css: `[data-tab-body="${tabId}"] .xterm-helper-textarea` });
  await input.sendKeys(...keys);
}

// Fills the server dialog once it is open.
export async function fillServerForm(driver, { name, host, user, port, pass }) {
  await waitFor(async () => (await driver.findElements(By.css('#node-dialog #input-name'))).length === 1, {
    message: 'the add dialog',
  });
  for (const [id, text] of [['input-name', name], ['input-ip', host], ['input-user', user], ['input-port', String(port)], ['input-password', pass]]) {
    const field = await driver.findElement(By.id(id));
    await field.clear();
    await field.sendKeys(text);
  }
}

// The texts of the toasts on screen, of one type when `type` is given; `collapse` folds the
// white space inside each text and trims it.
export function toastTexts(driver, { type, collapse = false } = {}) {
  const css = type ? `#toast-list .toast[data-type="${type}"] .toast-message` : '#toast-list .toast-message';
  return driver.executeScript(
    `return Array.from(document.querySelectorAll(arguments[0]), (m) => arguments[1] ? m.textContent.replace(/\\s+/g, ' ').trim() : m.textContent);`,
    css,
    collapse,
  );
}

// Waits for a toast whose text is `match` (a text) or satisfies it (a function), and answers
// that text; a time-out lists the toasts on screen. Its text, not its visibility: under Xvfb the
// web view's first seconds of compositing can stall the 200 ms fade-in past the toast's 3000 ms
// life.
export async function waitForToast(driver, match, { type, collapse, timeout = HANG_MS, message = `the toast "${match}"` } = {}) {
  const accepts = typeof match === 'function' ? match : (t) => t === match;
  let shown = [];
  try {
    return await waitFor(
      async () => (shown = await toastTexts(driver, { type, collapse })).find(accepts) ?? null,
      { timeout, message },
    );
  } catch (err) {
    err.message += `; toasts on screen: ${JSON.stringify(shown)}`;
    throw err;
  }
}

// Records in the page every event of that name, as { event, keys, payload } (the payload's
// keys read in the page: the web driver's transport does not keep their order), in
// window[into]; unlisten(driver, into) ends it.
export async function listen(driver, event, into) {
  await driver.executeAsyncScript(
    `const [event, into, done] = arguments;
     window[into] = [];
     window.__TESSEL__
       .listen(event, (e) => window[into].push({ event: e.event, keys: Object.keys(e.payload), payload: e.payload }))
       .then((un) => { window[into + 'Unlisten'] = un; done(); }, () => done());`,
    event,
    into,
  );
}

export async function unlisten(driver, into) {
  await driver.executeAsyncScript(
    `const [into, done] = arguments; window[into + 'Unlisten']().then(() => done(), () => done());`,
    into,
  );
}
