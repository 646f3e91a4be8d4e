// Terminal tabs under a flood of output, in the real program against the fixture sshd: more
// than 100 MB reach the widget whole, ending with their last line and the prompt, the page logs
// no error on the way, and an interrupt typed mid-flood brings the prompt back.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { HANG_MS, launch, openWorkspace, sshd, typeInto, useProgram, waitFor, waitForText } from './harness.js';

// 1,500,000 numbered lines of 70 characters: 108 MB through a terminal (each line ends in
// "\r\n"). Long lines cost the widget less per byte than short ones, which keeps the test short.
const LINES = 1_500_000;
const FLOOD = `seq -f '%070.0f' 1 ${LINES}`;
// Generous: a busy machine carries a few MB/s; the figures belong in the benchmark.
const FLOOD_DEADLINE_MS = 5 * 60_000;
// How the cases watch a terminal: a look every 250 ms, up to the hang bound unless a case says otherwise.
const LOOK = { timeout: HANG_MS, interval: 250 };

// What the page reports as a fault from now on: console errors and warnings, uncaught
// exceptions and rejections. The terminal widget reports each write it throws away this way.
function watchConsole(driver) {
  return driver.executeScript(`
    const seen = (window.__floodFaults = []);
    for (const level of ['error', 'warn']) {
      const original = console[level].bind(console);
      console[level] = (...args) => { seen.push(level + ': ' + args.map(String).join(' ')); original(...args); };
    }
    window.addEventListener('error', (e) => seen.push('error event: ' + e.message));
    window.addEventListener('unhandledrejection', (e) => seen.push('unhandled rejection: ' + String(e.reason)));`);
}

const faults = (driver) => driver.executeScript('return window.__floodFaults;');

async function floodEndsWhole(driver, type, prompt) {
  const tab = await launch(driver, type);
  await waitForText(driver, tab, prompt, 'the prompt', LOOK);
  await watchConsole(driver);
  await typeInto(driver, tab, `${FLOOD}; echo flood-$((40+2))`, Key.ENTER);
  // The last line, the marker and a new prompt after it, in that order on the screen.
  const end = new RegExp(`^${String(LINES).padStart(70, '0')}\\nflood-42\\n.*[$#] *$`, 'm');
  const screen = await waitForText(driver, tab, end, 'the end of the flood and the prompt', { ...LOOK, timeout: FLOOD_DEADLINE_MS });
  assert.match(screen, end);
  // The cursor is held steady while output flows; with the flood over it blinks again.
  await waitFor(
    () => driver.executeScript(`return !!document.querySelector('[data-tab-body="' + arguments[0] + '"] .xterm-cursor-blink');`, tab),
    { timeout: HANG_MS, message: 'the cursor to blink again' },
  );
  assert.deepEqual(await faults(driver), []);
}

describe('terminal tabs under a flood', () => {
  const server = sshd();
  const program = useProgram({}, {
    ready: (p) => openWorkspace(p.driver, server, { id: 'e2eflood', name: 'fixture', ready: '#launch-ssh' }),
  });

  it('shows the last line of a 108 MB flood and the prompt in an SSH tab, with nothing logged', async () => {
    await floodEndsWhole(program.driver, 'ssh', /\$ *$/m);
  });

  it('shows the last line of a 108 MB flood and the prompt in a local terminal, with nothing logged', async () => {
    await floodEndsWhole(program.driver, 'local', /[$#] *$/m);
  });

  it('brings the prompt back when Ctrl+C is typed in the middle of a flood', async () => {
    const { driver } = program;
    const tab = await launch(driver, 'ssh');
    await waitForText(driver, tab, /\$ *$/m, 'the prompt', LOOK);
    await watchConsole(driver);
    await typeInto(driver, tab, 'seq 1 1000000000; echo not-$((1+1))', Key.ENTER);
    // Well into the flood: six-digit lines on the screen (a loaded machine has drawn 270,000
    // lines in the first 35 s; the interrupt must land while the output is still pouring in).
    await waitForText(driver, tab, /^\d{6,}$/m, 'the flood under way', LOOK);
    await typeInto(driver, tab, Key.chord(Key.CONTROL, 'c'));
    await typeInto(driver, tab, 'echo back-$((3+4))', Key.ENTER);
    const screen = await waitForText(driver, tab, /^back-7\n.*\$ *$/m, 'the answer after the interrupt', LOOK);
    assert.doesNotMatch(screen, /^not-2$/m);
    assert.deepEqual(await faults(driver), []);
  });
});
