import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { exposeScreen, SCREEN_HOOK, screenText, screenTextInColour, type ScreenHook } from './screen';

// The widget itself, unopened: it parses writes into its buffer without any renderer.
function written(text: string, rows = 3, scrollback = 100): Promise<Terminal> {
	const term = new Terminal({ cols: 20, rows, scrollback });
	return new Promise((resolve) => term.write(text, () => resolve(term)));
}

describe('screenText', () => {
	it.each([
		['rows in view, trailing blanks dropped', 'one   \r\ntwo\r\n', 'one\ntwo\n'],
		['only the last screenful once output scrolls', '1\r\n2\r\n3\r\n4\r\n5', '3\n4\n5'],
		['a line wider than the terminal wraps onto the next row', 'a'.repeat(25), 'a'.repeat(20) + '\naaaaa\n'],
		['wide characters count once', '日本\r\nx', '日本\nx\n']
	])('%s', async (_name, input, want) => {
		expect(screenText(await written(input))).toBe(want);
	});

	it('follows the view when it is scrolled back', async () => {
		const term = await written('1\r\n2\r\n3\r\n4\r\n5');
		term.scrollToTop();
		expect(screenText(term)).toBe('1\n2\n3');
	});
});

describe('screenTextInColour', () => {
	it.each([
		['red text among plain text', 'ok \x1b[31mError\x1b[0m ok\r\n\x1b[31mline\x1b[0m', 1, 'Errorline'],
		['bright colours are their own', '\x1b[91mbright\x1b[31mred', 9, 'bright'],
		['none in that colour', 'plain', 1, ''],
		['true colour is no palette colour', '\x1b[38;2;205;0;0mrgb', 1, ''],
		['wide characters once each', '\x1b[31m错误\x1b[0m ok', 1, '错误']
	])('%s', async (_name, input, colour, want) => {
		expect(screenTextInColour(await written(input), colour)).toBe(want);
	});
});

describe('exposeScreen', () => {
	it('answers the live screen on the area until it is taken away', async () => {
		const term = await written('first');
		const area = document.createElement('div');
		const remove = exposeScreen(area, term);
		const hook = (area as unknown as Record<string, ScreenHook>)[SCREEN_HOOK];
		expect(hook.text()).toBe('first\n\n');
		await new Promise<void>((resolve) => term.write('\x1b[31m!', resolve));
		expect(hook.text()).toBe('first!\n\n');
		expect(hook.textInColour(1)).toBe('!');
		remove();
		expect(SCREEN_HOOK in area).toBe(false);
	});
});
