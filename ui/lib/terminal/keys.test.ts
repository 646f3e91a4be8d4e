import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clipboardShortcut, Fitter } from './keys';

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
});
