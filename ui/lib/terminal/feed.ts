// Hands one session's output to the terminal widget and tells the core what the widget has
// processed. The core stops sending while the page holds more than its high mark of the
// session's output and starts again at its low mark, so the widget never piles up enough to
// throw writes away. Acknowledgements go in batches (one message per write would cost more
// than the write), and whatever is left goes as soon as the widget has caught up, so the core
// never waits on a remainder.

/** The widget's write: `done` runs once the text has been processed. */
export type WidgetWrite = (text: string, done: () => void) => void;

export const ACK_BATCH = 16 * 1024;

export class OutputFeed {
	private pending = 0;
	private unacknowledged = 0;

	constructor(
		private readonly write: WidgetWrite,
		private readonly acknowledge: (units: number) => void,
		private readonly batch = ACK_BATCH
	) {}

	/** Output written to the widget and not yet processed, in string lengths. */
	get inWidget(): number {
		return this.pending;
	}

	push(text: string): void {
		const units = text.length;
		if (units === 0) return;
		this.pending += units;
		this.write(text, () => this.processed(units));
	}

	private processed(units: number): void {
		this.pending -= units;
		this.unacknowledged += units;
		if (this.unacknowledged >= this.batch || this.pending === 0) {
			const taken = this.unacknowledged;
			this.unacknowledged = 0;
			this.acknowledge(taken);
		}
	}
}
