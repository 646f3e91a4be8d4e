import { describe, expect, it } from 'vitest';
import { gridColumns, gridWindow, type WindowQuery } from './grid-window';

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
		it(name, () => expect(gridWindow({ ...base, ...query })).toEqual(expected));
	}

	it('draws every entry whose row the view touches, at every scroll offset of a long listing', () => {
		for (const [count, columns, viewHeight] of [
			[100_000, 8, 600],
			[100_001, 3, 931],
			[7, 4, 50],
			[12_345, 1, 2000]
		]) {
			const q = { ...base, count, columns, viewHeight };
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
