import { describe, expect, it } from 'vitest';
import { gridColumns, gridWindow, MAX_GRID_HEIGHT, type GridWindow, type WindowQuery } from './grid-window';

describe('gridColumns', () => {
	it('fits as many tiles of the least width as the row holds', () => {
		const cases: [number, number][] = [
			[0, 1],
			[-5, 1],
			[NaN, 1],
			[50, 1],
			[120, 1],
			[251, 1],
			[252, 2],
			[1000, 7],
			[1043, 7],
			[1044, 8]
		];
		for (const [width, columns] of cases) expect(gridColumns({ width, minTile: 120, gap: 12 }), `width ${width}`).toBe(columns);
	});
});

describe('gridWindow', () => {
	// Rows of 100 px tiles with 10 px between them: a pitch of 110.
	const base: WindowQuery = { count: 100_000, columns: 8, rowPitch: 110, gap: 10, viewTop: 0, viewHeight: 600, marginRows: 2 };
	const cases: [string, Partial<WindowQuery>, { start: number; end: number; offset: number; height: number }][] = [
		['an empty listing', { count: 0 }, { start: 0, end: 0, offset: 0, height: 0 }],
		['one entry', { count: 1 }, { start: 0, end: 1, offset: 0, height: 100 }],
		['fewer entries than a row', { count: 5 }, { start: 0, end: 5, offset: 0, height: 100 }],
		['a listing shorter than the view', { count: 20 }, { start: 0, end: 20, offset: 0, height: 320 }],
		// Rows 0-5 are in view (600 / 110 = 5.45), two more below.
		['the top of 100,000', {}, { start: 0, end: 64, offset: 0, height: 12_500 * 110 - 10 }],
		['the grid still below the view top', { viewTop: -16 }, { start: 0, end: 64, offset: 0, height: 1_374_990 }],
		// Row 1000 starts at 110,000; the view covers rows 1000-1005.
		['the middle', { viewTop: 110_000 }, { start: 998 * 8, end: 1008 * 8, offset: 998 * 110, height: 1_374_990 }],
		['between rows', { viewTop: 110_070 }, { start: 998 * 8, end: 1009 * 8, offset: 998 * 110, height: 1_374_990 }],
		// The last row (12,499) ends at 1,374,990; a view of 600 there starts at 1,374,390.
		['the end', { viewTop: 1_374_390 }, { start: 12_492 * 8, end: 100_000, offset: 12_492 * 110, height: 1_374_990 }],
		['scrolled past the end', { viewTop: 5_000_000 }, { start: 12_497 * 8, end: 100_000, offset: 12_497 * 110, height: 1_374_990 }],
		['a last row not full', { count: 99_995, viewTop: 1_374_390 }, { start: 12_492 * 8, end: 99_995, offset: 12_492 * 110, height: 1_374_990 }],
		['one column', { columns: 1, count: 1000, viewTop: 220 }, { start: 0, end: 10, offset: 0, height: 109_990 }],
		['no columns measured yet', { columns: 0, count: 3 }, { start: 0, end: 3, offset: 0, height: 320 }],
		['a view of no height', { viewHeight: 0, viewTop: 1100 }, { start: 64, end: 104, offset: 880, height: 1_374_990 }],
		['no margin', { marginRows: 0, viewTop: 1100 }, { start: 80, end: 128, offset: 1100, height: 1_374_990 }]
	];
	for (const [name, query, expected] of cases) {
		it(name, () => expect(gridWindow({ ...base, ...query })).toEqual({ ...expected, shift: 0 }));
	}

	it('draws every entry whose row the view touches, at every scroll offset of a long listing', () => {
		for (const [count, columns, viewHeight] of [
			[100_000, 8, 600],
			[100_001, 3, 931],
			[7, 4, 50],
			[12_345, 1, 2000]
		]) {
			// Laid out at their own height, however tall (the mapped grid has its own cases).
			const q = { ...base, count, columns, viewHeight, maxHeight: Infinity };
			const { height } = gridWindow({ ...q });
			for (let viewTop = -20; viewTop < height + 50; viewTop += Math.max(37, Math.floor(height / 997))) {
				const w = gridWindow({ ...q, viewTop });
				const firstRow = Math.floor(Math.max(0, viewTop) / q.rowPitch);
				const lastRow = Math.floor((Math.max(0, viewTop) + viewHeight - 1) / q.rowPitch);
				const firstShown = Math.min(count - 1, firstRow * columns);
				const lastShown = Math.min(count - 1, (lastRow + 1) * columns - 1);
				const at = `count ${count}, top ${viewTop}`;
				expect(w.start, at).toBeLessThanOrEqual(firstShown);
				expect(w.end, at).toBeGreaterThan(lastShown);
				expect(w.start % columns, at).toBe(0);
				expect(w.offset, at).toBe((w.start / columns) * q.rowPitch);
				// Never more than the view and its margins.
				expect(w.end - w.start, at).toBeLessThanOrEqual((Math.ceil(viewHeight / q.rowPitch) + 1 + 2 * q.marginRows) * columns);
			}
		}
	});
});

describe('gridWindow over more rows than the engine lays out', () => {
	// 2,000,000 entries in 4 columns of 110 px rows: 55,000,000 px of rows, laid out in MAX_GRID_HEIGHT.
	const q: WindowQuery = { count: 2_000_000, columns: 4, rowPitch: 110, gap: 10, viewTop: 0, viewHeight: 600, marginRows: 2 };
	const full = 500_000 * 110 - 10;
	const lastTop = MAX_GRID_HEIGHT - 600;
	// The entries whose rows a window puts inside the view, by the offsets it draws them at.
	const inView = (w: GridWindow, viewTop: number) => {
		const firstRow = Math.floor((viewTop - w.offset - 100) / 110) + 1;
		const lastRow = Math.ceil((viewTop + 600 - w.offset) / 110) - 1;
		return { first: w.start + firstRow * 4, last: Math.min(w.end, w.start + (lastRow + 1) * 4) - 1 };
	};

	it('is laid out at the bound, and the ends show the first and the last entries', () => {
		const top = gridWindow(q);
		expect(top).toMatchObject({ start: 0, offset: 0, height: MAX_GRID_HEIGHT, shift: 0 });
		const end = gridWindow({ ...q, viewTop: lastTop });
		expect(end.height).toBe(MAX_GRID_HEIGHT);
		expect(end.end).toBe(2_000_000);
		expect(end.shift).toBe(full - MAX_GRID_HEIGHT);
		// The last row ends where the laid-out grid ends, so nothing is drawn past it.
		expect(end.offset + ((end.end - end.start) / 4) * 110 - 10).toBe(MAX_GRID_HEIGHT);
		expect(inView(end, lastTop).last).toBe(1_999_999);
		// A view scrolled past the grid (padding below it) still shows the last entry.
		expect(gridWindow({ ...q, viewTop: lastTop + 16 }).end).toBe(2_000_000);
	});

	it('puts a jump of the scroll bar in proportion to the listing', () => {
		const cases: [number, number][] = [
			[0.25, 500_000],
			[0.5, 1_000_000],
			[0.9, 1_800_000]
		];
		for (const [share, entry] of cases) {
			const viewTop = share * lastTop;
			const w = gridWindow({ ...q, viewTop, previous: { viewTop: 0, shift: 0 } });
			const shown = inView(w, viewTop);
			expect(shown.first, `at ${share}`).toBeLessThanOrEqual(entry + 4);
			expect(shown.last, `at ${share}`).toBeGreaterThanOrEqual(entry - 4);
			expect(w.end - w.start).toBeLessThanOrEqual((Math.ceil(600 / 110) + 1 + 4) * 4);
		}
	});

	it('moves the rows with a step of the view, never by more than a view, drifting towards the bar', () => {
		const MID = MAX_GRID_HEIGHT / 2;
		const from = gridWindow({ ...q, viewTop: MID, previous: { viewTop: 0, shift: 0 } });
		expect(from.shift).toBeCloseTo((MID / lastTop) * (full - MAX_GRID_HEIGHT), 3);
		// A shift behind the bar's place (after steps from the top), stepped on from.
		const behind = { viewTop: MID, shift: from.shift - 10_000 };
		const before = gridWindow({ ...q, viewTop: MID, previous: behind });
		for (const step of [1, 110, 300, 600, -110, -300, -600]) {
			const viewTop = MID + step;
			const w = gridWindow({ ...q, viewTop, previous: { viewTop: MID, shift: before.shift } });
			const moved = viewTop + w.shift - (MID + before.shift);
			expect(Math.sign(moved), `step ${step}`).toBe(Math.sign(step));
			expect(Math.abs(moved), `step ${step}`).toBeGreaterThanOrEqual(Math.abs(step));
			expect(Math.abs(moved), `step ${step}`).toBeLessThanOrEqual(600);
			// Towards the bar only: a step down catches up, a step up waits for it.
			if (step > 0) expect(w.shift, `step ${step}`).toBeGreaterThanOrEqual(before.shift);
			else expect(w.shift, `step ${step}`).toBe(before.shift);
		}
		// More than a view is a jump, which follows the bar.
		const jump = gridWindow({ ...q, viewTop: MID + 601, previous: behind });
		expect(jump.shift).toBeCloseTo(((MID + 601) / lastTop) * (full - MAX_GRID_HEIGHT), 3);
	});

	it('reaches every entry by steps of half a view from the top of a listing just past the bound', () => {
		const count = (Math.ceil((MAX_GRID_HEIGHT + 50_000) / 110) + 1) * 4;
		let previous: { viewTop: number; shift: number } | null = null;
		let next = 0;
		for (let viewTop = 0; ; viewTop = Math.min(viewTop + 300, lastTop)) {
			const w = gridWindow({ ...q, count, viewTop, previous });
			previous = { viewTop, shift: w.shift };
			const shown = inView(w, viewTop);
			expect(shown.first, `at ${viewTop}`).toBeLessThanOrEqual(next);
			next = Math.max(next, shown.last + 1);
			if (viewTop === lastTop) break;
		}
		expect(next).toBe(count);
	});
});
