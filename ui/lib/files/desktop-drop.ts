// Files dropped from the desktop. The web view hands the page none, so the shell sends their
// paths and the drop point as the "file-drop" event just before the page's own drop event;
// the pane under that point takes them.
import { listen } from '$lib/bridge';

export interface DesktopDrop {
	paths: string[];
	x: number;
	y: number;
}

export interface DropTarget {
	element: Element;
	onPaths: (paths: string[]) => void;
}

/** The innermost registered pane holding the element at the drop point. */
export function targetAt(
	targets: Iterable<DropTarget>,
	x: number,
	y: number,
	elementFromPoint: (x: number, y: number) => Element | null
): DropTarget | null {
	const hit = elementFromPoint(x, y);
	if (!hit) return null;
	let best: DropTarget | null = null;
	for (const t of targets) {
		if (!t.element.contains(hit)) continue;
		if (!best || best.element.contains(t.element)) best = t;
	}
	return best;
}

export function parseDesktopDrop(payload: unknown): DesktopDrop | null {
	if (!payload || typeof payload !== 'object') return null;
	const { paths, x, y } = payload as Record<string, unknown>;
	if (!Array.isArray(paths) || typeof x !== 'number' || typeof y !== 'number') return null;
	const texts = paths.filter((p): p is string => typeof p === 'string' && p !== '');
	return texts.length ? { paths: texts, x, y } : null;
}

const targets = new Set<DropTarget>();
let listening: Promise<unknown> | null = null;

function deliver(payload: unknown): void {
	const drop = parseDesktopDrop(payload);
	if (!drop) return;
	const target = targetAt(targets, drop.x, drop.y, (x, y) => document.elementFromPoint(x, y));
	target?.onPaths(drop.paths);
}

/** One page-wide listener, started by the first pane; answers the function that unregisters. */
export function registerDropTarget(target: DropTarget): () => void {
	targets.add(target);
	listening ??= listen('file-drop', (e) => deliver(e.payload)).catch((err) => {
		console.error('desktop drops unavailable:', err);
		listening = null;
	});
	return () => targets.delete(target);
}
