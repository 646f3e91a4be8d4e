// Keyboard and sizing rules of the terminal tabs that do not need the widget.

export type ClipboardShortcut = 'copy' | 'paste';

/** Ctrl+Shift+C / Ctrl+Shift+V by physical key, so layouts and Caps Lock do not matter. */
export function clipboardShortcut(e: Pick<KeyboardEvent, 'code' | 'ctrlKey' | 'shiftKey'>): ClipboardShortcut | null {
	if (!e.ctrlKey || !e.shiftKey) return null;
	if (e.code === 'KeyC') return 'copy';
	if (e.code === 'KeyV') return 'paste';
	return null;
}

export const ACTIVATE_FIT_DELAY_MS = 50;

/**
 * Refits the widget: 50 ms after the tab becomes active (the area has just been laid out),
 * and at once on resizes while active. Sizes stay in the widget; the core is never told.
 */
export class Fitter {
	active = false;
	private timer: ReturnType<typeof setTimeout> | null = null;
	private fit: (() => void) | null = null;

	/** Called once the widget and its add-on exist. */
	attach(fit: () => void): void {
		this.fit = fit;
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
		try {
			this.fit?.();
		} catch (err) {
			// A hidden or detached area has no size to fit to.
			console.warn('terminal fit failed:', err);
		}
	}
}
