import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { FLOOD_DRAW_MS, PACED_WIDGET_VERSION, paceWidget } from './pace';

type Fn = (...args: unknown[]) => unknown;
// The widget's parts the pacing takes over, as the tests look at them.
interface Internal {
	_renderService: { _renderDebouncer: { refresh: Fn } };
	_viewport: { _sync: Fn };
}

// jsdom has no media queries; the widget asks one for the device pixel ratio.
function openedWidget(): { term: Terminal; core: Internal } {
	window.matchMedia ??= (() => ({ matches: false, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;
	const area = document.createElement('div');
	document.body.appendChild(area);
	const term = new Terminal({ cols: 20, rows: 3 });
	term.open(area);
	return { term, core: (term as unknown as { _core: Internal })._core };
}

// Opening a widget in jsdom takes a few seconds on a loaded machine: the bounds are for a hang.
describe('the widget this pacing was written for', { timeout: 60_000 }, () => {
	it('is the version installed and pinned in the lock file', () => {
		const installed = JSON.parse(readFileSync('node_modules/@xterm/xterm/package.json', 'utf8')).version;
		const lock = JSON.parse(readFileSync('package-lock.json', 'utf8'));
		expect(installed).toBe(PACED_WIDGET_VERSION);
		expect(lock.packages['node_modules/@xterm/xterm'].version).toBe(PACED_WIDGET_VERSION);
	});

	it('still has the internals the pacing takes over', () => {
		const { term } = openedWidget();
		const pace = paceWidget(term, () => false);
		expect(pace.paced).toBe(true);
		pace.dispose();
		term.dispose();
	});

	it('is left as it is under any other version', () => {
		const { term, core } = openedWidget();
		const refresh = core._renderService._renderDebouncer.refresh;
		const pace = paceWidget(term, () => true, '6.1.0');
		expect(pace.paced).toBe(false);
		expect(core._renderService._renderDebouncer.refresh).toBe(refresh);
		term.dispose();
	});
});

describe('paceWidget', { timeout: 60_000 }, () => {
	let clock = 0;
	beforeEach(() => {
		vi.useFakeTimers();
		clock = 1000;
	});
	afterEach(() => vi.useRealTimers());

	function paced(busy: { on: boolean }) {
		const { term, core } = openedWidget();
		const draws: number[] = [];
		const syncs: number[] = [];
		const debouncer = core._renderService._renderDebouncer;
		const viewport = core._viewport;
		const refresh = debouncer.refresh;
		const sync = viewport._sync;
		debouncer.refresh = (...args: unknown[]) => (draws.push(clock), refresh.apply(debouncer, args));
		viewport._sync = (...args: unknown[]) => (syncs.push(clock), sync.apply(viewport, args));
		const pace = paceWidget(term, () => busy.on, PACED_WIDGET_VERSION, () => clock);
		const step = (ms: number) => {
			clock += ms;
			vi.advanceTimersByTime(ms);
		};
		return { term, viewport, draws, syncs, pace, step };
	}

	it('draws at once while nothing waits behind the write', () => {
		const w = paced({ on: false });
		w.term.refresh(0, 2);
		w.step(10);
		w.term.refresh(0, 2);
		expect(w.draws).toEqual([1000, 1010]);
		w.pace.dispose();
	});

	it('draws at most every FLOOD_DRAW_MS while output waits, the scroll bar with the draws, and all of it once output settles', () => {
		const busy = { on: true };
		const w = paced(busy);
		for (let i = 0; i < 25; i++) {
			w.term.refresh(0, 2);
			w.viewport._sync(); // as every scrolled line does
			w.step(10);
		}
		// 250 ms of a flood: the first draw, then one per FLOOD_DRAW_MS.
		expect(w.draws).toEqual([1000, 1000 + FLOOD_DRAW_MS, 1000 + 2 * FLOOD_DRAW_MS]);
		vi.advanceTimersToNextFrame?.();
		expect(w.syncs.length).toBeLessThanOrEqual(w.draws.length);
		expect(w.syncs.length).toBeGreaterThan(0);
		w.term.refresh(0, 2);
		busy.on = false;
		w.pace.settle();
		expect(w.draws.at(-1)).toBe(clock);
		w.pace.dispose();
	});
});
