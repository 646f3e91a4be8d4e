// Which tiles of a long listing a browser pane draws. The grid's rows are all one height, so
// the slice in view follows from the scroll offset alone; the rest of the listing stays data
// and is drawn only as the space it takes, which keeps the scroll bar and the scroll range true.
//
// The engine lays nothing out past about 16.7 million pixels (2^24): a grid of a million entries
// in four columns is taller than that, and the rows beyond it could never be drawn. A grid whose
// rows pass MAX_GRID_HEIGHT is therefore laid out at that height, and the rows are drawn `shift`
// pixels higher than their own place. A step of the view (a wheel turn, an arrow key, a focused
// tile brought into view) moves the rows with it, never by more than a view, while the shift
// drifts towards the proportional one; a jump (the scroll bar dragged, Home and End) sets it in
// proportion, so the bar's place in its range is the place in the listing; the two ends are
// exact, so the first and the last row are always reached.

export interface GridShape {
	/** Width of the grid's content box, in pixels. */
	width: number;
	/** The narrowest a tile may be. */
	minTile: number;
	/** Space between tiles, across and down. */
	gap: number;
}

/** As many columns as fit tiles of at least `minTile` with `gap` between them; never fewer than one. */
export function gridColumns({ width, minTile, gap }: GridShape): number {
	if (!(width > 0) || !(minTile > 0)) return 1;
	return Math.max(1, Math.floor((width + gap) / (minTile + gap)));
}

export interface WindowQuery {
	/** Entries in the listing. */
	count: number;
	columns: number;
	/** A tile's height plus the gap below it. */
	rowPitch: number;
	gap: number;
	/** The scroll offset measured from the grid's top edge (negative while the grid starts lower). */
	viewTop: number;
	viewHeight: number;
	/** Rows drawn beyond each edge of the view, so a short scroll or a Tab finds tiles there. */
	marginRows: number;
	/** The tallest the grid is laid out; taller rows are mapped onto it (see above). */
	maxHeight?: number;
	/** The view top and the shift of the window drawn before this one; a step of the view keeps the shift. */
	previous?: { viewTop: number; shift: number } | null;
}

export interface GridWindow {
	/** First entry drawn. */
	start: number;
	/** One past the last entry drawn. */
	end: number;
	/** Offset of the first drawn row from the grid's top. */
	offset: number;
	/** The grid's laid-out height: every row counted, or MAX_GRID_HEIGHT when they pass it. */
	height: number;
	/** How far above their own place the rows are drawn; 0 unless the rows pass the height. */
	shift: number;
}

/** Far below the engine's limit, and still a scroll range of thousands of views. */
export const MAX_GRID_HEIGHT = 2_000_000;

/** How far above their own place the rows are drawn for a laid-out view top `top` (see the file's head). */
function rowShift(q: WindowQuery, top: number, laidOut: number, full: number): number {
	const most = full - laidOut;
	const view = Math.max(1, q.viewHeight);
	const lastTop = Math.max(1, laidOut - view);
	if (top <= 0) return 0;
	if (top >= lastTop) return most;
	const target = (top / lastTop) * most;
	const prev = q.previous;
	const step = prev ? Math.abs(top - prev.viewTop) : Infinity;
	if (!prev || step > view) return target;
	// A step moves the rows with the view, and drifts the shift towards the bar's place by no more
	// than keeps the rows' movement within one view, so that no row is stepped over.
	// Only in the step's own direction, so the rows never stand still or run against it.
	const down = top > prev.viewTop;
	const behind = target - prev.shift;
	const room = Math.min(step, view - step);
	const drift = (down ? behind > 0 : behind < 0) ? Math.sign(behind) * Math.min(room, Math.abs(behind)) : 0;
	return Math.min(most, Math.max(0, prev.shift + drift));
}

export function gridWindow(q: WindowQuery): GridWindow {
	const columns = Math.max(1, Math.floor(q.columns));
	const rows = Math.ceil(Math.max(0, q.count) / columns);
	const pitch = q.rowPitch > 0 ? q.rowPitch : 1;
	const full = rows === 0 ? 0 : rows * pitch - q.gap;
	const limit = q.maxHeight ?? MAX_GRID_HEIGHT;
	const height = full > limit ? limit : full;
	if (rows === 0) return { start: 0, end: 0, offset: 0, height, shift: 0 };
	const shift = full > limit ? rowShift(q, q.viewTop, height, full) : 0;
	const top = Math.max(0, q.viewTop + shift);
	const bottom = Math.max(top, q.viewTop + shift + Math.max(0, q.viewHeight));
	const margin = Math.max(0, Math.floor(q.marginRows));
	// A view scrolled past the end (a listing that just shrank) still shows the last rows.
	const firstInView = Math.min(rows - 1, Math.floor(top / pitch));
	const lastInView = Math.min(rows - 1, Math.max(firstInView, Math.ceil(bottom / pitch) - 1));
	const firstRow = Math.max(0, firstInView - margin);
	const lastRow = Math.min(rows - 1, lastInView + margin);
	return {
		start: firstRow * columns,
		end: Math.min(q.count, (lastRow + 1) * columns),
		offset: firstRow * pitch - shift,
		height,
		shift
	};
}
