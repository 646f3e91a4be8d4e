import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BlinkHold } from './blink';

describe('BlinkHold', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	function hold(blinks = true, quiet = 300) {
		const calls: boolean[] = [];
		const h = new BlinkHold(blinks, (on) => calls.push(on), quiet, () => Date.now());
		return { h, calls };
	}

	it('holds the cursor steady while output flows and lets it blink once output pauses', () => {
		const { h, calls } = hold();
		h.output();
		expect(calls).toEqual([false]);
		// Output every 100 ms for two seconds: never switched back meanwhile, never switched twice.
		for (let t = 0; t < 20; t++) {
			vi.advanceTimersByTime(100);
			h.output();
		}
		expect(calls).toEqual([false]);
		vi.advanceTimersByTime(299);
		expect(calls).toEqual([false]);
		vi.advanceTimersByTime(1);
		expect(calls).toEqual([false, true]);
		// The next output holds it again.
		h.output();
		expect(calls).toEqual([false, true, false]);
		vi.advanceTimersByTime(300);
		expect(calls).toEqual([false, true, false, true]);
	});

	it('leaves a widget that does not blink alone', () => {
		const { h, calls } = hold(false);
		h.output();
		vi.advanceTimersByTime(1000);
		expect(calls).toEqual([]);
	});

	it('does nothing after dispose', () => {
		const { h, calls } = hold();
		h.output();
		h.dispose();
		vi.advanceTimersByTime(1000);
		expect(calls).toEqual([false]);
		expect(vi.getTimerCount()).toBe(0);
	});
});
