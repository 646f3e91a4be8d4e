import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clipboardShortcut, controlKeyData, Fitter, pasteData } from './keys';

describe('clipboardShortcut', () => {
	it('needs both Control and Shift and goes by the physical key', () => {
		const cases: [string, boolean, boolean, string | null][] = [
			['KeyC', true, true, 'copy'],
			['KeyV', true, true, 'paste'],
			['KeyC', true, false, null],
			['KeyV', false, true, null],
			['KeyX', true, true, null],
			['KeyC', false, false, null]
		];
		for (const [code, ctrlKey, shiftKey, expected] of cases) {
			expect(clipboardShortcut({ code, ctrlKey, shiftKey }), `${code} ${ctrlKey} ${shiftKey}`).toBe(expected);
		}
	});
});

describe('Fitter', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	it('fits 50 ms after activation and at once on resizes, only while active', () => {
		const fit = vi.fn();
		const f = new Fitter();
		f.setActive(true);
		f.attach(fit);
		expect(fit).not.toHaveBeenCalled();
		vi.advanceTimersByTime(49);
		expect(fit).not.toHaveBeenCalled();
		vi.advanceTimersByTime(1);
		expect(fit).toHaveBeenCalledTimes(1);

		f.resized();
		expect(fit).toHaveBeenCalledTimes(2);
		f.setActive(false);
		f.resized();
		vi.advanceTimersByTime(100);
		expect(fit).toHaveBeenCalledTimes(2);

		f.setActive(true);
		vi.advanceTimersByTime(50);
		expect(fit).toHaveBeenCalledTimes(3);
	});

	it('does not fit a tab hidden again before the delay, nor after dispose', () => {
		const fit = vi.fn();
		const f = new Fitter();
		f.attach(fit);
		f.setActive(true);
		f.setActive(false);
		vi.advanceTimersByTime(100);
		f.setActive(true);
		f.dispose();
		vi.advanceTimersByTime(100);
		f.resized();
		expect(fit).not.toHaveBeenCalled();
	});

	it('keeps going when a fit throws', () => {
		const f = new Fitter();
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		f.attach(() => {
			throw new Error('no size');
		});
		f.setActive(true);
		expect(() => f.resized()).not.toThrow();
		expect(warn).toHaveBeenCalled();
		warn.mockRestore();
	});

	it('never fits an area that has no size (a hidden tab), and fits it once it has one again', () => {
		const fit = vi.fn();
		let laidOut = true;
		const f = new Fitter();
		f.setActive(true);
		f.attach(fit, () => laidOut);
		vi.advanceTimersByTime(50);
		expect(fit).toHaveBeenCalledTimes(1);
		laidOut = false;
		f.resized();
		f.fitNow();
		expect(fit).toHaveBeenCalledTimes(1);
		laidOut = true;
		f.fitNow();
		expect(fit).toHaveBeenCalledTimes(2);
	});
});

describe('controlKeyData', () => {
	it('sends what xterm sends for Ctrl+2 and Ctrl+/, and nothing of its own otherwise', () => {
		const cases: [string, boolean, boolean, boolean, string | null][] = [
			['2', true, false, false, '\x00'],
			['@', true, false, false, '\x00'],
			['/', true, false, false, '\x1f'],
			['/', false, false, false, null],
			['2', false, false, false, null],
			['/', true, true, false, null],
			['2', true, false, true, null],
			['3', true, false, false, null],
			['c', true, false, false, null]
		];
		for (const [key, ctrlKey, altKey, metaKey, expected] of cases) {
			expect(controlKeyData({ key, ctrlKey, altKey, metaKey }), `${key} ctrl=${ctrlKey} alt=${altKey} meta=${metaKey}`).toBe(expected);
		}
	});
});

describe('pasteData', () => {
	it.each([
		['as it is when the program did not ask for bracketing', 'ls\nrm -rf x\n', false, 'ls\nrm -rf x\n'],
		['between the marks when it did', 'ls\nrm x\n', true, '\x1b[200~ls\nrm x\n\x1b[201~'],
		['with no end mark left inside, so the rest cannot run', 'a\x1b[201~rm x\n\x1b[201~', true, '\x1b[200~arm x\n\x1b[201~'],
		['an end mark is kept when nothing is bracketed', 'a\x1b[201~b', false, 'a\x1b[201~b']
	])('%s', (_name, text, bracketed, want) => {
		expect(pasteData(text, bracketed)).toBe(want);
	});
});
