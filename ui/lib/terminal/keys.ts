// Keyboard and sizing rules of the terminal tabs that do not need the widget.

export type ClipboardShortcut = 'copy' | 'paste';

/** Ctrl+Shift+C / Ctrl+Shift+V by physical key, so layouts and Caps Lock do not matter. */
export function clipboardShortcut(e: Pick<KeyboardEvent, 'code' | 'ctrlKey' | 'shiftKey'>): ClipboardShortcut | null {
	if (!e.ctrlKey || !e.shiftKey) return null;
	if (e.code === 'KeyC') return 'copy';
	if (e.code === 'KeyV') return 'paste';
	return null;
}

/**
 * Control characters that xterm sends and the widget does not: Ctrl+2 (and Ctrl+@) the NUL,
 * Ctrl+/ the unit separator (0x1f, undo in readline and Emacs). Null for every other key.
 */
export function controlKeyData(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'metaKey'>): string | null {
	if (!e.ctrlKey || e.altKey || e.metaKey) return null;
	if (e.key === '2' || e.key === '@') return '\x00';
	if (e.key === '/') return '\x1f';
	return null;
}

const PASTE_START = '\x1b[200~';
const PASTE_END = '\x1b[201~';

/**
 * What a paste sends: the text as it is, or, when the program behind asked for bracketed paste
 * (mode 2004), between the start and end marks, so a shell takes pasted lines as text to edit
 * instead of running each. An end mark inside the text would end the bracket early and let the
 * rest run, so none is left in it.
 */
export function pasteData(text: string, bracketed: boolean): string {
	if (!bracketed) return text;
	return PASTE_START + text.split(PASTE_END).join('') + PASTE_END;
}

export const ACTIVATE_FIT_DELAY_MS = 50;

/**
 * Refits the widget: 50 ms after the tab becomes active (the area has just been laid out),
 * and at once on resizes while active. A hidden tab is never fitted: its area has no size, and
 * fitting to nothing would shrink the widget (and the programs behind it) to a few cells.
 */
export class Fitter {
	active = false;
	private timer: ReturnType<typeof setTimeout> | null = null;
	private fit: (() => void) | null = null;
	private hasSize: () => boolean = () => true;

	/** Called once the widget and its add-on exist; `hasSize` tells whether the area is laid out. */
	attach(fit: () => void, hasSize?: () => boolean): void {
		this.fit = fit;
		if (hasSize) this.hasSize = hasSize;
		if (this.active) this.schedule();
	}

	setActive(active: boolean): void {
		const became = active && !this.active;
		this.active = active;
		if (became && this.fit) this.schedule();
	}

	resized(): void {
		if (this.active) this.run();
	}

	/** Fits at once when the tab is active (before the session starts, so it starts at the widget's size). */
	fitNow(): void {
		if (this.active) this.run();
	}

	dispose(): void {
		if (this.timer !== null) clearTimeout(this.timer);
		this.timer = null;
		this.fit = null;
	}

	private schedule(): void {
		if (this.timer !== null) clearTimeout(this.timer);
		this.timer = setTimeout(() => {
			this.timer = null;
			if (this.active) this.run();
		}, ACTIVATE_FIT_DELAY_MS);
	}

	private run(): void {
		if (!this.hasSize()) return;
		try {
			this.fit?.();
		} catch (err) {
			// A detached area has no size to fit to.
			console.warn('terminal fit failed:', err);
		}
	}
}
