// A blinking cursor is a running animation in the page: while it runs, every frame the widget
// draws costs a style pass and a repaint of the animated cursor, and during a flood the widget
// moves the cursor (a new element, a new animation) on every frame. Measured here, that was about
// a third of the drawing time of a flood. So while output flows the cursor is held steady, as
// most terminals do, and it blinks again once output has paused.

export const QUIET_MS = 300;

export class BlinkHold {
	private held = false;
	private last = 0;
	private timer: ReturnType<typeof setTimeout> | null = null;

	/** `setBlink` switches the widget's blinking; only a widget set to blink is ever touched. */
	constructor(
		private readonly blinks: boolean,
		private readonly setBlink: (on: boolean) => void,
		private readonly quiet = QUIET_MS,
		private readonly now: () => number = () => performance.now()
	) {}

	/** Output was handed to the widget or taken in by it. */
	output(): void {
		if (!this.blinks) return;
		this.last = this.now();
		if (this.held) return;
		this.held = true;
		this.setBlink(false);
		this.wait(this.quiet);
	}

	dispose(): void {
		if (this.timer !== null) clearTimeout(this.timer);
		this.timer = null;
	}

	// One timer per quiet period, not one per write: a flood brings hundreds of writes a second.
	private wait(ms: number): void {
		this.timer = setTimeout(() => {
			this.timer = null;
			const since = this.now() - this.last;
			if (since < this.quiet) return this.wait(this.quiet - since);
			this.held = false;
			this.setBlink(true);
		}, ms);
	}
}
