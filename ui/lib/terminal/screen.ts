// What a terminal tab shows, read from the widget's buffer instead of from what its renderer
// drew, so automation (the end-to-end tests, the benchmark) reads the same text whichever of
// the widget's renderers draws it (a canvas renderer leaves no text in the page).
import type { Terminal } from '@xterm/xterm';

/** The rows in view, each without its trailing blanks, one per line. */
export function screenText(term: Terminal): string {
	const buffer = term.buffer.active;
	const rows: string[] = [];
	for (let y = buffer.viewportY; y < buffer.viewportY + term.rows; y++) rows.push((buffer.getLine(y)?.translateToString(true) ?? '').trimEnd());
	return rows.join('\n');
}

/** The characters in view drawn in one of the 16 palette colours (0-15), in reading order. */
export function screenTextInColour(term: Terminal, colour: number): string {
	const buffer = term.buffer.active;
	const cell = buffer.getNullCell();
	let text = '';
	for (let y = buffer.viewportY; y < buffer.viewportY + term.rows; y++) {
		const line = buffer.getLine(y);
		if (!line) continue;
		for (let x = 0; x < line.length; x++) {
			line.getCell(x, cell);
			// The second cell of a wide character holds nothing of its own.
			if (cell.getWidth() === 0) continue;
			if (cell.isFgPalette() && cell.getFgColor() === colour) text += cell.getChars() || ' ';
		}
	}
	return text;
}

export interface ScreenHook {
	text(): string;
	textInColour(colour: number): string;
	/** The widget's size in cells and where its cursor is, in the rows in view. */
	size(): { cols: number; rows: number };
	cursor(): { x: number; y: number };
}

/** The property of the tab's terminal area that answers its screen. */
export const SCREEN_HOOK = 'tesselScreen';

export function exposeScreen(area: HTMLElement, term: Terminal): () => void {
	const hook: ScreenHook = {
		text: () => screenText(term),
		textInColour: (colour) => screenTextInColour(term, colour),
		size: () => ({ cols: term.cols, rows: term.rows }),
		cursor: () => ({ x: term.buffer.active.cursorX, y: term.buffer.active.cursorY })
	};
	Object.defineProperty(area, SCREEN_HOOK, { value: hook, configurable: true });
	return () => {
		delete (area as unknown as Record<string, unknown>)[SCREEN_HOOK];
	};
}
