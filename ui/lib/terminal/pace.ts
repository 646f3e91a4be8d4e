// Drawing at the widget's pace during a flood. xterm.js draws on every animation frame that
// follows a write and brings its scroll bar up to date on every line that scrolls; under a
// flood the page's style, layout and paint after each frame cost about as much as the parsing
// itself. While output waits behind the widget's current write, this draws at most every
// FLOOD_DRAW_MS and syncs the scroll bar with those draws; otherwise (an echo, a prompt, a
// cursor move) the widget draws on the next frame as it always does.
//
// The widget offers no public way to do this, so this module, and only this one, reaches into
// its internals: the render service's frame debouncer (`_core._renderService._renderDebouncer`,
// its `refresh`) and the viewport's scroll bar sync (`_core._viewport._sync`). It does so only
// for the version it was written against; any other version, or a missing piece, leaves the
// widget as it is. pace.test.ts fails when the installed widget is not that version or its
// internals have moved, so an upgrade cannot silently drop the pacing.
import type { Terminal } from '@xterm/xterm';
import { version as installedWidgetVersion } from '@xterm/xterm/package.json';

/** The widget version whose internals this module knows (pinned in ui/package-lock.json). */
export const PACED_WIDGET_VERSION = '6.0.0';
/** The least time between two draws while output keeps coming: at most 10 draws a second. */
export const FLOOD_DRAW_MS = 100;

type Refresh = (start: number | undefined, end: number | undefined, rowCount: number) => void;

interface Internals {
	debouncer: { refresh: Refresh };
	renderService: { addRefreshCallback(cb: FrameRequestCallback): number };
	viewport: { _sync: (ydisp?: number) => void };
}

function internalsOf(term: Terminal): Internals | null {
	const core = (term as unknown as { _core?: Record<string, unknown> })._core;
	const renderService = core?._renderService as Record<string, unknown> | undefined;
	const debouncer = renderService?._renderDebouncer as Record<string, unknown> | undefined;
	const viewport = core?._viewport as Record<string, unknown> | undefined;
	if (typeof debouncer?.refresh !== 'function') return null;
	if (typeof renderService?.addRefreshCallback !== 'function') return null;
	if (typeof viewport?._sync !== 'function') return null;
	return {
		debouncer: debouncer as unknown as Internals['debouncer'],
		renderService: renderService as unknown as Internals['renderService'],
		viewport: viewport as unknown as Internals['viewport']
	};
}

export interface Pace {
	/** Whether the widget's drawing is paced (false: another widget version, left as it is). */
	readonly paced: boolean;
	/** Output stopped waiting: draw what was held back now. */
	settle(): void;
	dispose(): void;
}

/**
 * Paces an opened widget's drawing; `busy` tells whether output waits behind its current write.
 * `version` is the installed widget's, given only by tests.
 */
export function paceWidget(
	term: Terminal,
	busy: () => boolean,
	version: string = installedWidgetVersion,
	now: () => number = () => performance.now()
): Pace {
	const internals = version === PACED_WIDGET_VERSION ? internalsOf(term) : null;
	if (!internals) return { paced: false, settle() {}, dispose() {} };
	const { debouncer, renderService, viewport } = internals;
	const refresh = debouncer.refresh;
	const sync = viewport._sync;

	let lastDraw = -Infinity;
	let timer: ReturnType<typeof setTimeout> | null = null;
	// Rows held back since the last draw, as the debouncer merges them.
	let held: { start: number | undefined; end: number | undefined; rowCount: number } | null = null;
	let syncHeld = false;
	let syncArg: number | undefined;
	let syncQueued = false;

	const queueSync = () => {
		if (syncQueued) return;
		syncQueued = true;
		renderService.addRefreshCallback(() => {
			syncQueued = false;
			sync.call(viewport, syncArg);
		});
	};
	const draw = () => {
		if (timer !== null) clearTimeout(timer);
		timer = null;
		lastDraw = now();
		if (held) {
			const rows = held;
			held = null;
			refresh.call(debouncer, rows.start, rows.end, rows.rowCount);
		}
		if (syncHeld) {
			syncHeld = false;
			queueSync();
		}
	};
	const later = () => {
		if (timer === null) timer = setTimeout(draw, Math.max(0, lastDraw + FLOOD_DRAW_MS - now()));
	};

	debouncer.refresh = (start, end, rowCount) => {
		if (!busy() && held === null) {
			lastDraw = now();
			return refresh.call(debouncer, start, end, rowCount);
		}
		held = held
			? { start: Math.min(held.start ?? 0, start ?? 0), end: Math.max(held.end ?? rowCount - 1, end ?? rowCount - 1), rowCount }
			: { start, end, rowCount };
		if (now() - lastDraw >= FLOOD_DRAW_MS) draw();
		else later();
	};
	viewport._sync = (ydisp?: number) => {
		syncArg = ydisp;
		if (busy() || held !== null) {
			syncHeld = true;
			later();
		} else queueSync();
	};

	return {
		paced: true,
		settle() {
			if (held !== null || syncHeld) draw();
		},
		dispose() {
			if (timer !== null) clearTimeout(timer);
			timer = null;
			debouncer.refresh = refresh;
			viewport._sync = sync;
		}
	};
}
