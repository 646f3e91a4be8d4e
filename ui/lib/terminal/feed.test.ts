import { describe, expect, it } from 'vitest';
import { ACK_BATCH, OutputFeed } from './feed';

// A widget that processes writes only when the test says so, in order, as xterm.js does.
function slowWidget() {
	const queue: { text: string; done: () => void }[] = [];
	const shown: string[] = [];
	return {
		write: (text: string, done: () => void) => queue.push({ text, done }),
		shown,
		get queued() {
			return queue.length;
		},
		process(count = Infinity) {
			for (let i = 0; i < count && queue.length; i++) {
				const w = queue.shift()!;
				shown.push(w.text);
				w.done();
			}
		}
	};
}

// The feed's next task, run at once: each test steps through the hand-overs itself.
const atOnce = (fn: () => void) => fn();

// The core's side of a session's window, as the reader keeps to it: sends while less than the
// high mark is outstanding, stops at it, and starts again once acknowledgements bring it down
// to the low mark.
function coreWindow(high: number, low: number) {
	let outstanding = 0;
	let shut = false;
	return {
		get open() {
			return !shut;
		},
		get outstanding() {
			return outstanding;
		},
		charge(units: number) {
			outstanding += units;
			if (outstanding >= high) shut = true;
		},
		acknowledge(units: number) {
			outstanding = Math.max(0, outstanding - units);
			if (shut && outstanding <= low) shut = false;
		}
	};
}

describe('OutputFeed', () => {
	it('acknowledges in batches, and the remainder once the widget has caught up', () => {
		const widget = slowWidget();
		const acks: number[] = [];
		const feed = new OutputFeed(widget.write, (u) => acks.push(u), 10, atOnce);
		for (const text of ['abcd', 'efgh', 'ijkl']) feed.push(text);
		expect(feed.inWidget).toBe(12);
		widget.process(1);
		expect(acks).toEqual([]); // 4 taken in, under the batch, more still pending
		feed.push('mn');
		widget.process(1);
		expect(acks).toEqual([12]);
		widget.process();
		expect(acks).toEqual([12, 2]);
		expect(feed.inWidget).toBe(0);
		expect(widget.shown.join('')).toBe('abcdefghijklmn');
	});

	it('keeps one write in the widget and joins what comes meanwhile, up to its limit', () => {
		const widget = slowWidget();
		const tasks: (() => void)[] = [];
		const feed = new OutputFeed(widget.write, () => {}, 10, (fn) => tasks.push(fn), 6);
		feed.push('ab');
		expect(feed.busy).toBe(false); // an echo goes straight in
		for (const text of ['cd', 'ef', 'gh', 'ijklmnop']) feed.push(text);
		expect(widget.queued).toBe(1);
		expect(feed.busy).toBe(true);
		widget.process();
		// The next write is handed over from a task of its own, not from the widget's callback.
		expect(widget.queued).toBe(0);
		tasks.shift()!();
		widget.process();
		tasks.shift()!();
		widget.process();
		expect(widget.shown).toEqual(['ab', 'cdefgh', 'ijklmnop']); // one text alone may pass the limit
		expect(tasks).toEqual([]);
		expect(feed.busy).toBe(false);
		feed.push('q');
		expect(widget.queued).toBe(1);
	});

	it('counts string lengths, as the core charges them, and skips empty texts', () => {
		const widget = slowWidget();
		const acks: number[] = [];
		const feed = new OutputFeed(widget.write, (u) => acks.push(u), ACK_BATCH, atOnce);
		feed.push('');
		feed.push('ñ😀');
		expect(widget.queued).toBe(1);
		widget.process();
		expect(acks).toEqual(['ñ😀'.length]);
		expect(acks[0]).toBe(3);
	});

	it('against the core window: the widget never holds much past the high mark, and nothing is lost', () => {
		const high = 1024 * 1024;
		const low = 256 * 1024;
		const core = coreWindow(high, low);
		const widget = slowWidget();
		const feed = new OutputFeed(widget.write, (u) => core.acknowledge(u), ACK_BATCH, atOnce);
		const chunk = 'x'.repeat(32 * 1024 - 1) + '\n';
		const total = 100;
		let sent = 0;
		let most = 0;
		let shownUnits = 0;
		while (shownUnits < total * chunk.length) {
			// The core sends what its window allows; the widget takes in a few writes per turn.
			while (core.open && sent < total) {
				core.charge(chunk.length);
				feed.push(chunk);
				sent++;
			}
			most = Math.max(most, feed.inWidget);
			const before = widget.shown.length;
			widget.process(3);
			for (const text of widget.shown.slice(before)) shownUnits += text.length;
		}
		expect(most).toBeLessThan(high + chunk.length);
		expect(most).toBeGreaterThanOrEqual(high);
		expect(widget.shown.join('')).toBe(chunk.repeat(total));
		expect(core.outstanding).toBe(0);
		expect(core.open).toBe(true);
	});
});
