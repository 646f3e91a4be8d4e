// Which tiles of a long listing a browser pane draws. The grid's rows are all one height, so
// the slice in view follows from the scroll offset alone; the rest of the listing stays data
// and is drawn only as the space it takes, which keeps the scroll bar and the scroll range true.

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
}

export interface GridWindow {
	/** First entry drawn. */
	start: number;
	/** One past the last entry drawn. */
	end: number;
	/** Offset of the first drawn row from the grid's top. */
	offset: number;
	/** The whole grid's height, every row counted. */
	height: number;
}

export function gridWindow(q: WindowQuery): GridWindow {
	const columns = Math.max(1, Math.floor(q.columns));
	const rows = Math.ceil(Math.max(0, q.count) / columns);
	const pitch = q.rowPitch > 0 ? q.rowPitch : 1;
	const height = rows === 0 ? 0 : rows * pitch - q.gap;
	if (rows === 0) return { start: 0, end: 0, offset: 0, height };
	const top = Math.max(0, q.viewTop);
	const bottom = Math.max(top, q.viewTop + Math.max(0, q.viewHeight));
	const margin = Math.max(0, Math.floor(q.marginRows));
	// A view scrolled past the end (a listing that just shrank) still shows the last rows.
	const firstInView = Math.min(rows - 1, Math.floor(top / pitch));
	const lastInView = Math.min(rows - 1, Math.max(firstInView, Math.ceil(bottom / pitch) - 1));
	const firstRow = Math.max(0, firstInView - margin);
	const lastRow = Math.min(rows - 1, lastInView + margin);
	return {
		start: firstRow * columns,
		end: Math.min(q.count, (lastRow + 1) * columns),
		offset: firstRow * pitch,
		height
	};
}
