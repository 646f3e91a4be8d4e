// Terminal tabs as their users work in them, in the real program against the fixture sshd and
// the local shell: the programs behind a tab see the tab's real size and follow it when the
// window changes, a hidden tab keeps its screen, pastes arrive whole and are held by a shell
// that asked for bracketed paste, and the clipboard of any program can be pasted.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { after, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { find, HANG_MS, launch, openWorkspace, SCREEN_OF, sshd, terminalText, typeInto, useProgram, waitFor, waitForText } from './harness.js';

// How a case watches a terminal: a look every 100 ms, up to the hang bound unless it says otherwise.
const LOOK = { timeout: HANG_MS, interval: 100 };
const SHELL_PROMPT = /\$ *$/m;
const LOCAL_PROMPT = /[$#] *$/m;

// The widget's size and cursor, through the hook the tab's mount puts on its terminal area
// (readable while the tab is hidden too).
function widget(driver, tab) {
  return driver.executeScript(
    `${SCREEN_OF} const s = screenOf(arguments[0]); return s ? { ...s.size(), cursor: s.cursor() } : null;`,
    tab,
  );
}

function showTab(driver, tab) {
  return find(driver, `.workspace-tab[data-tab-id="${tab}"] .tab-activate`).then((el) => el.click());
}

// The rows on screen, one per line, without their trailing blanks.
const rowsOf = (screen) => screen.split('\n');

// Pieces of `text` as the widget's rows show it, `cols` characters each, trailing blanks gone.
function wrapped(text, cols) {
  const rows = [];
  for (let at = 0; at < text.length; at += cols) rows.push(text.slice(at, at + cols).trimEnd());
  return rows;
}

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Puts `text` on the clipboard through the page (the web view owns it then).
async function pageClipboard(driver, text) {
  const failed = await driver.executeAsyncScript(
    `const [text, done] = arguments; navigator.clipboard.writeText(text).then(() => done(null), (e) => done(String(e)));`,
    text,
  );
  assert.equal(failed, null);
}

const paste = (driver, tab) => typeInto(driver, tab, Key.chord(Key.CONTROL, Key.SHIFT, 'v'));

// What a program behind the tab says the size is, asked once the widget has settled on `size`.
async function sizeSeenBehind(driver, tab, size, tag) {
  await typeInto(driver, tab, `echo "${tag}:$(stty size):$(tput cols)"`, Key.ENTER);
  await waitForText(driver, tab, new RegExp(`^${tag}:${size.rows} ${size.cols}:${size.cols}$`, 'm'), `${tag} at ${size.cols}x${size.rows}`, LOOK);
}

describe('terminal tabs as their users expect', () => {
  const server = sshd();
  const program = useProgram({}, {
    ready: (p) => openWorkspace(p.driver, server, { id: 'e2eterm', name: 'fixture', ready: '#launch-ssh' }),
  });

  it('edits a command longer than the 80 columns of old at the widget\'s own width, as the screen shows it', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    const screen = await waitForText(driver, tab, SHELL_PROMPT, 'the prompt', LOOK);
    const { cols, rows } = await widget(driver, tab);
    // The window the program opens at is wider than 80 columns of the widget's font.
    assert.ok(cols > 80, `the widget has ${cols} columns`);
    const prompt = rowsOf(screen).filter((r) => SHELL_PROMPT.test(r)).pop().replace(/\$ *$/, '$ ');
    await sizeSeenBehind(driver, tab, { cols, rows }, 'opened');

    // A line that wraps, edited at its start: readline redraws it for the widget's width.
    const tail = `echo ${'b'.repeat(cols + 10)} end`;
    await typeInto(driver, tab, tail);
    // The chord alone: the web driver lets go of Control only at the end of a call.
    await typeInto(driver, tab, Key.chord(Key.CONTROL, 'a'));
    await typeInto(driver, tab, 'echo start; ');
    const line = `${prompt}echo start; ${tail}`;
    const want = wrapped(line, cols);
    const edited = await waitForText(driver, tab, new RegExp(`^${escaped(want.at(-1))}$`, 'm'), 'the edited line', LOOK);
    const all = rowsOf(edited);
    const first = all.lastIndexOf(want[0]);
    assert.ok(first >= 0, `the line's first row is on the screen:\n${edited}`);
    assert.deepEqual(all.slice(first, first + want.length), want);
    // The cursor stands just after what was typed at the start.
    const at = prompt.length + 'echo start; '.length;
    const { cursor } = await widget(driver, tab);
    assert.deepEqual(cursor, { x: at % cols, y: first + Math.floor(at / cols) });

    await typeInto(driver, tab, Key.ENTER);
    const out = wrapped(`${'b'.repeat(cols + 10)} end`, cols);
    const ran = await waitForText(driver, tab, new RegExp(`^start\\n${out.join('\\n')}$`, 'm'), 'the output', LOOK);
    assert.match(ran, SHELL_PROMPT);
  });

  for (const [type, prompt] of [['ssh', SHELL_PROMPT], ['local', LOCAL_PROMPT]]) {
    it(`tells the programs of a ${type} tab its new size when the window changes`, async () => {
      const { driver } = program;
      const tab = await launch(driver, type);
      await waitForText(driver, tab, prompt, 'the prompt', LOOK);
      const before = await widget(driver, tab);
      await sizeSeenBehind(driver, tab, before, 'before');
      const rect = await driver.manage().window().getRect();
      try {
        await driver.manage().window().setRect({ width: rect.width + 240, height: rect.height + 120 });
        const grown = await waitFor(async () => {
          const now = await widget(driver, tab);
          return now.cols > before.cols && now.rows > before.rows ? now : null;
        }, { ...LOOK, message: 'the widget to refit to the larger window' });
        await sizeSeenBehind(driver, tab, grown, 'grown');
      } finally {
        await driver.manage().window().setRect({ width: rect.width, height: rect.height });
      }
      const back = await waitFor(async () => {
        const now = await widget(driver, tab);
        return now.cols === before.cols && now.rows === before.rows ? now : null;
      }, { ...LOOK, message: 'the widget back at its first size' });
      await sizeSeenBehind(driver, tab, back, 'back');
    });
  }

  it('keeps vim\'s screen whole in a tab hidden behind another and shown again', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, SHELL_PROMPT, 'the prompt', LOOK);
    const size = await widget(driver, tab);
    await typeInto(driver, tab, 'vim -u NONE -i NONE -N -c "set laststatus=2"', Key.ENTER);
    // Every row but the first and the two at the bottom (status line, command line) shows the
    // empty buffer's "~".
    const tildes = (s) => {
      const r = rowsOf(s);
      return r.length === size.rows && r.slice(1, size.rows - 2).every((row) => row.startsWith('~')) && /\[No Name\]/.test(r[size.rows - 2]);
    };
    await waitFor(async () => tildes(await terminalText(driver, tab)), { ...LOOK, message: 'vim on the whole screen' });
    const shown = await terminalText(driver, tab);

    const other = await launch(driver, 'local');
    await waitForText(driver, other, LOCAL_PROMPT, 'the other tab\'s prompt', LOOK);
    assert.deepEqual(await widget(driver, tab).then(({ cols, rows }) => ({ cols, rows })), { cols: size.cols, rows: size.rows });

    await showTab(driver, tab);
    // Nothing was refitted while hidden, so vim's screen is as it was; typing lands where vim
    // has its cursor.
    assert.equal(await terminalText(driver, tab), shown);
    await typeInto(driver, tab, 'ihidden-and-back', Key.ESCAPE);
    const back = await waitForText(driver, tab, /^hidden-and-back$/m, 'the typed text on vim\'s first row', LOOK);
    assert.equal(rowsOf(back)[0], 'hidden-and-back');
    assert.ok(tildes(back), back);
    assert.deepEqual(await widget(driver, tab).then(({ cols, rows }) => ({ cols, rows })), { cols: size.cols, rows: size.rows });
    await typeInto(driver, tab, ':q!', Key.ENTER);
    // Keys typed while vim is still on its way out would be vim's.
    await waitForText(driver, tab, /^.*vim -u NONE.*\n.*\$ *$/m, 'the prompt after vim', LOOK);
    await sizeSeenBehind(driver, tab, size, 'after-vim');
  });

  it('holds a two-line paste in bash\'s line until Enter', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, SHELL_PROMPT, 'the prompt', LOOK);
    const lines = 'echo one-$((1+1))\necho two-$((2+2))';
    await pageClipboard(driver, lines);
    // Pasted, then thrown away with Ctrl+C: a paste sent without its bracket has run both
    // lines by the time the interrupt is read.
    await paste(driver, tab);
    await waitForText(driver, tab, /echo two-\$\(\(2\+2\)\)$/m, 'the pasted lines in the command line', LOOK);
    await typeInto(driver, tab, Key.chord(Key.CONTROL, 'c'));
    await typeInto(driver, tab, 'echo after-$((3+4))', Key.ENTER);
    const cancelled = await waitForText(driver, tab, /^after-7$/m, 'the command after the interrupt', LOOK);
    assert.doesNotMatch(cancelled, /^(one-2|two-4)$/m);

    await paste(driver, tab);
    await waitForText(driver, tab, /echo two-\$\(\(2\+2\)\)$/m, 'the pasted lines again', LOOK);
    await typeInto(driver, tab, Key.ENTER);
    await waitForText(driver, tab, /^one-2\ntwo-4$/m, 'both lines run on Enter', LOOK);
  });

  it('pastes what xclip put on the clipboard', async () => {
    const { driver, display } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, SHELL_PROMPT, 'the prompt', LOOK);
    // -quiet: xclip stays in the foreground, serving the clipboard until it is stopped.
    const xclip = spawn('xclip', ['-selection', 'clipboard', '-quiet'], { env: { ...process.env, DISPLAY: display }, stdio: 'pipe' });
    let said = '';
    for (const stream of [xclip.stdout, xclip.stderr]) stream.on('data', (d) => (said += d));
    try {
      xclip.stdin.end('echo xclip-$((5+6))');
      // xclip says it is waiting once it owns the clipboard.
      await waitFor(() => /Waiting for selection requests/.test(said), { ...LOOK, message: 'xclip to own the clipboard' });
      await paste(driver, tab);
      await waitForText(driver, tab, /echo xclip-\$\(\(5\+6\)\)$/m, 'the pasted command line', LOOK);
      await typeInto(driver, tab, Key.ENTER);
      await waitForText(driver, tab, /^xclip-11$/m, 'its output', LOOK);
    } finally {
      xclip.kill();
    }
  });

  it('sends xterm\'s bytes for Ctrl+2 and Ctrl+/', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, SHELL_PROMPT, 'the prompt', LOOK);
    // od shows each byte the terminal passes on; raw mode passes both as they are. The keys go
    // once raw mode is on (the line after stty says so), or the terminal would echo them.
    await typeInto(driver, tab, 'stty raw -echo; echo raw-$((4+4)); head -c 2 | od -An -tx1; stty sane', Key.ENTER);
    await waitForText(driver, tab, /^raw-8$/m, 'raw mode', LOOK);
    // One chord a call: the web driver takes a second Control in one call as its release.
    await typeInto(driver, tab, Key.chord(Key.CONTROL, '2'));
    await typeInto(driver, tab, Key.chord(Key.CONTROL, '/'));
    await waitForText(driver, tab, /^\s*00 1f$/m, 'the two bytes', LOOK);
  });

  // 8 MiB: well past the 3 MB at which a paste into cat used to freeze the tab for good, and
  // short enough for a busy machine's widget to echo; the 50 MB case, byte for byte, runs
  // through the core against the same sshd (tests/ssh/shell_test.cpp).
  it('gives an 8 MB paste into cat back whole, and the tab goes on', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, SHELL_PROMPT, 'the prompt', LOOK);
    // Lines narrower than the widget, so the last one shows on a row of its own.
    let text = '';
    let last = '';
    for (let line = 0; text.length < 8 * 1024 * 1024; line++) text += (last = `${String(line).padStart(9, '0')} ${'x'.repeat(60)}`) + '\n';
    const sum = createHash('sha256').update(text).digest('hex');
    await pageClipboard(driver, text);
    // cat echoes every line through the terminal while sha256sum takes what cat passes on. The
    // paste goes once the shell has left its line editing (and its bracketed paste) behind.
    await typeInto(driver, tab, 'echo go-$((1+2)); cat | sha256sum', Key.ENTER);
    await waitForText(driver, tab, /^go-3$/m, 'cat started', LOOK);
    await paste(driver, tab);
    // The end of input only once the paste is through (the terminal echoes its last line): the
    // paste is read from the clipboard first, and a key typed meanwhile goes ahead of it.
    await waitForText(driver, tab, new RegExp(`^${last}$`, 'm'), 'the last pasted line', { ...LOOK, timeout: 10 * 60_000 });
    await typeInto(driver, tab, Key.chord(Key.CONTROL, 'd'));
    await waitForText(driver, tab, new RegExp(`^${sum}  -$`, 'm'), 'the sum of what cat was given', LOOK);
    await typeInto(driver, tab, 'echo still-$((9*9))', Key.ENTER);
    await waitForText(driver, tab, /^still-81$/m, 'the shell answering after the paste', LOOK);
  });

  it('opens no menu of its own over the terminal, and the keys typed after a right click reach the shell', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, SHELL_PROMPT, 'the prompt', LOOK);
    const area = await find(driver, `[data-tab-body="${tab}"] .terminal-area`);
    const cancelled = await driver.executeScript(
      `const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
       arguments[0].querySelector('.xterm-helper-textarea').dispatchEvent(e);
       return e.defaultPrevented;`,
      area,
    );
    assert.equal(cancelled, true);
    await driver.actions({ async: true }).contextClick(area).perform();
    await driver.actions().clear();
    // A menu open over the view would take these keys. (After a context click WebKitWebDriver
    // types every key without Shift, in this tab and the next: hence no shifted character here,
    // and this case last.)
    await typeInto(driver, tab, 'echo after-menu', Key.ENTER);
    await waitForText(driver, tab, /^after-menu$/m, 'the keys typed after the right click', LOOK);
  });
});
