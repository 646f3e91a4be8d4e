import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { LOCAL_TERMINAL_OPTIONS, SSH_TERMINAL_OPTIONS, useServerWidths } from './widget';

// The column each character of `text` starts at and where the cursor ends, as a server's
// wcwidth() counts them.
const cases: [string, string, number[], number][] = [
	['an emoji takes two cells', 'a😀b', [0, 1, 3], 4],
	['an emoji with a newer code point', 'x🥰y', [0, 1, 3], 4],
	['CJK takes two cells', '日本x', [0, 2, 4], 5],
	['a combining accent takes none', 'e\u0301z', [0, 1], 2]
];

describe.each([
	['SSH tab', SSH_TERMINAL_OPTIONS],
	['local tab', LOCAL_TERMINAL_OPTIONS]
])('widths in the %s', (_tab, options) => {
	it.each(cases)('%s', async (_name, text, starts, cursor) => {
		const term = new Terminal({ ...options, cols: 20, rows: 2 });
		useServerWidths(term, { Terminal, FitAddon, Unicode11Addon });
		await new Promise<void>((resolve) => term.write(text, resolve));
		const line = term.buffer.active.getLine(0)!;
		const found: number[] = [];
		for (let x = 0; x < 20; x++) if (line.getCell(x)!.getChars() !== '' && line.getCell(x)!.getWidth() > 0) found.push(x);
		expect(found).toEqual(starts);
		expect(term.buffer.active.cursorX).toBe(cursor);
		term.dispose();
	});
});
