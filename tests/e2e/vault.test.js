// The saved passwords stay their user's: the profile folders are private, a password once stored
// in clear leaves no copy in the storage files, and where a Secret Service runs the key that seals
// the passwords is wrapped by a secret kept there, so a copy of the folder opens nothing.
// Against a real gnome-keyring-daemon on a private session bus and a real second local user.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { HANG_MS, invoke, sshd, useProgram, waitFor, waitForToast } from './harness.js';

const STEP = { timeout: 4 * HANG_MS };
const APP = 'com.quarnel.tessel';

// Every entry under the folder (links not followed), with its mode bits.
function modesUnder(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      out.push({ path: p, dir: e.isDirectory(), mode: lstatSync(p).mode & 0o7777 });
      if (e.isDirectory()) walk(p);
    }
  };
  out.push({ path: dir, dir: true, mode: lstatSync(dir).mode & 0o7777 });
  walk(dir);
  return out;
}

// The entries that others (group or anyone) may use.
const openToOthers = (dir) => modesUnder(dir).filter((e) => e.mode & 0o077).map((e) => `${e.mode.toString(8)} ${e.path}`);

// The files under the folders that hold the text as UTF-8 or UTF-16 (either byte order).
function filesHolding(dirs, text) {
  const forms = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le'), Buffer.from(text, 'utf16le').swap16()];
  return dirs
    .flatMap((d) => modesUnder(d))
    .filter((e) => !e.dir && lstatSync(e.path).isFile())
    .filter((e) => {
      let bytes;
      try {
        bytes = readFileSync(e.path);
      } catch {
        return false;
      }
      return forms.some((f) => bytes.includes(f));
    })
    .map((e) => e.path);
}

// A session bus of its own with gnome-keyring's Secret Service on it, its login keyring
// unlocked, as a desktop session has it. Each one is another user's keyring as far as the
// program can tell.
async function startKeyring() {
  const dir = mkdtempSync(join(tmpdir(), 'tessel-e2e-keyring-'));
  const address = `unix:path=${join(dir, 'bus')}`;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', `--address=${address}`, '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  await new Promise((resolve, reject) => {
    bus.stdout.once('data', resolve);
    bus.once('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: dir, XDG_DATA_HOME: join(dir, 'data'), XDG_RUNTIME_DIR: dir };
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { input: 'keyring-login-password', env, stdio: ['pipe', 'ignore', 'ignore'] });
  // The daemon forks; it is on the bus once a client can reach it.
  const owned = () =>
    spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env, encoding: 'utf8' }).stdout.includes('boolean true');
  await waitFor(owned, { message: 'the Secret Service on its bus' });
  return {
    address,
    // gnome-keyring leaves when its bus goes.
    stop() {
      bus.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function openLobby(driver) {
  await driver.get('tessel://localhost/');
  await waitFor(
    async () => (await driver.findElements(By.css('#btn-first-server, #btn-add-server')).catch(() => [])).length > 0,
    { message: 'the lobby' },
  );
}

async function storedNodes(driver) {
  return JSON.parse((await driver.executeScript(`return localStorage.getItem('tessel_nodes');`)) ?? '[]');
}

// The password the edit dialog of the server shows: what the program opened of the stored one.
async function openedPassword(driver, id) {
  const card = `.node-card[data-node-id="${id}"] .btn-edit-node`;
  await waitFor(async () => (await driver.findElements(By.css(card))).length === 1, { message: 'the server card' });
  await driver.findElement(By.css(card)).click();
  await waitFor(async () => (await driver.findElements(By.css('#node-dialog #input-password'))).length === 1, {
    message: 'the edit dialog',
  });
  return driver.findElement(By.id('input-password')).getAttribute('value');
}

describe('the saved passwords, private to their user', () => {
  const server = sshd();
  // A Debian home: 0755, so that other local users may look in.
  const work = mkdtempSync(join(tmpdir(), 'tessel-e2e-vault-'));
  chmodSync(work, 0o755);
  const dataHome = join(work, 'home');
  const dataDir = join(dataHome, APP);
  const cacheDir = join(dataHome, '.cache', APP);
  const nodeId = 'vault1';
  const other = `tessel-copy-${process.pid}`.slice(0, 30);
  const keyrings = [];

  const program = useProgram(() => {
    // What an older version left: the folders and their files open to every local user.
    mkdirSync(join(dataDir, 'webview'), { recursive: true });
    mkdirSync(cacheDir, { recursive: true });
    writeFileSync(join(dataDir, 'left-by-an-older-version'), 'x');
    for (const d of [work, dataHome, dataDir, join(dataDir, 'webview'), join(dataHome, '.cache'), cacheDir]) chmodSync(d, 0o755);
    chmodSync(join(dataDir, 'left-by-an-older-version'), 0o644);
    return { dataHome };
  });
  after(() => {
    keyrings.forEach((k) => k.stop());
    spawnSync('userdel', [other]);
    rmSync(work, { recursive: true, force: true });
  });

  it('makes the data and cache folders 0700 and their files 0600 at start, an older version\'s too', STEP, async () => {
    await openLobby(program.driver);
    for (const dir of [dataDir, cacheDir]) {
      assert.equal(lstatSync(dir).mode & 0o777, 0o700, dir);
      assert.deepEqual(openToOthers(dir), [], `open to others under ${dir}`);
    }
    assert.equal(lstatSync(join(dataDir, 'left-by-an-older-version')).mode & 0o777, 0o600);
    // The user's own files keep the user's umask: only the profile is private.
    const mask = process.umask();
    const folder = join(work, 'user-folder');
    assert.deepEqual(await invoke(program.driver, 'local_create_dir', { path: folder }), { ok: true, value: null });
    const file = join(folder, 'saved.txt');
    assert.deepEqual(await invoke(program.driver, 'local_write_file', { path: file, content: 'aG9sYQ==' }), { ok: true, value: null });
    assert.equal(lstatSync(folder).mode & 0o777, 0o777 & ~mask);
    assert.equal(lstatSync(file).mode & 0o777, 0o666 & ~mask);
  });

  it('leaves no copy of a password once stored in clear after the list is written sealed', STEP, async () => {
    const { driver } = program;
    const plain = [{ id: nodeId, name: 'Bóveda', ip: server.host, user: server.user, port: server.port, password: server.pass }];
    await driver.executeScript(`localStorage.setItem('tessel_nodes', arguments[0]);`, JSON.stringify(plain));
    await openLobby(driver);
    assert.equal(await openedPassword(driver, nodeId), server.pass);
    // The storage files hold it now, as an older version wrote it.
    await waitFor(() => filesHolding([dataDir], server.pass).length > 0, { message: 'the plain password on disk' });

    await driver.findElement(By.id('btn-save-node')).click();
    await waitForToast(driver, 'Nodo actualizado', { type: 'success' });
    const [saved] = await storedNodes(driver);
    assert.match(saved.password, /^tessel-secret:v1:/);
    // Neither the database's pages nor its write-ahead log keep the old value, while the
    // program runs on (a later start would otherwise be the first to drop it).
    const left = await waitFor(() => (filesHolding([dataDir, cacheDir], server.pass).length === 0 ? [] : null), {
      message: 'no file holding the old plain password',
    }).catch(() => filesHolding([dataDir, cacheDir], server.pass));
    assert.deepEqual(left, []);
    // What the web view made since start is private as well.
    assert.deepEqual(openToOthers(dataDir), []);
    assert.deepEqual(openToOthers(cacheDir), []);
  });

  it('wraps the key with the Secret Service once one runs; a copy of the folder opens nothing', STEP, async () => {
    const mine = await startKeyring();
    keyrings.push(mine);
    const before = (await storedNodes(program.driver))[0].password;
    await program.restart({ dataHome, env: { DBUS_SESSION_BUS_ADDRESS: mine.address } });
    const { driver } = program;
    await openLobby(driver);
    // The password sealed with the profile's own key is sealed again with the wrapped one.
    const saved = await waitFor(async () => {
      const [r] = await storedNodes(driver);
      return r?.password.startsWith('tessel-secret:v2:') ? r : null;
    }, { message: 'the password sealed with the wrapped key' });
    assert.notEqual(saved.password, before);
    await waitFor(() => filesHolding([dataDir], before).length === 0, { message: 'the old sealed text wiped' });
    assert.equal(await openedPassword(driver, nodeId), server.pass);
    await program.close();

    // Another local user cannot even copy the folder.
    execFileSync('useradd', ['--no-create-home', '--shell', '/usr/sbin/nologin', other]);
    const stolen = join(tmpdir(), `${other}-stolen`);
    const copy = spawnSync('runuser', ['-u', other, '--', 'cp', '-r', dataDir, stolen], { encoding: 'utf8' });
    assert.notEqual(copy.status, 0);
    assert.match(copy.stderr, /Permission denied/);
    assert.equal(existsSync(join(stolen, 'webview')), false);
    rmSync(stolen, { recursive: true, force: true });

    // A copy that got out all the same (a backup, root's copy) opens nothing: not without a
    // Secret Service, not with another user's.
    const copyHome = join(work, 'copy');
    mkdirSync(copyHome);
    cpSync(dataDir, join(copyHome, APP), { recursive: true });
    const theirs = await startKeyring();
    keyrings.push(theirs);
    for (const [what, env] of [['no Secret Service', {}], ["another user's keyring", { DBUS_SESSION_BUS_ADDRESS: theirs.address }]]) {
      await program.restart({ dataHome: copyHome, env });
      await openLobby(program.driver);
      assert.equal(await openedPassword(program.driver, nodeId), '', what);
      assert.equal((await storedNodes(program.driver))[0].password, saved.password, `${what}: the sealed text is kept`);
    }

    // The user's own profile with the user's own keyring still opens it.
    await program.restart({ dataHome, env: { DBUS_SESSION_BUS_ADDRESS: mine.address } });
    await openLobby(program.driver);
    assert.equal(await openedPassword(program.driver, nodeId), server.pass);
  });
});
