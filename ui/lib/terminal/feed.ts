// Hands one session's output to the terminal widget and tells the core what the widget has
// processed. The core stops sending while the page holds more than its high mark of the
// session's output and starts again at its low mark, so the widget never piles up enough to
// throw writes away. Acknowledgements go in batches (one message per write would cost more
// than the write), and whatever is left goes as soon as the widget has caught up, so the core
// never waits on a remainder.
//
// One write is in the widget at a time; what comes meanwhile waits here and goes as one joined
// write once the widget has taken in the last. During a flood the widget then parses large
// pieces in one go instead of many small ones between which it yields and draws, and the next
// piece is handed over from a task of its own, so the widget's own zero-delay timer is not
// stretched by the browser's clamp on timers nested in timers.

/** The widget's write: `done` runs once the text has been processed. */
export type WidgetWrite = (text: string, done: () => void) => void;

export const ACK_BATCH = 16 * 1024;
/** The most one joined write holds, in string lengths: a few tens of ms of the widget's parsing. */
export const JOIN_LIMIT = 256 * 1024;

/** Runs `fn` in a task of its own, soon, without the clamp of nested timers. */
export function nextTask(fn: () => void): void {
	const channel = new MessageChannel();
	channel.port1.onmessage = () => {
		channel.port1.close();
		fn();
	};
	channel.port2.postMessage(null);
}

export class OutputFeed {
	private pending = 0;
	private unacknowledged = 0;
	private writing = false;
	private waiting: string[] = [];

	constructor(
		private readonly write: WidgetWrite,
		private readonly acknowledge: (units: number) => void,
		private readonly batch = ACK_BATCH,
		private readonly schedule: (fn: () => void) => void = nextTask,
		private readonly joinLimit = JOIN_LIMIT
	) {}

	/** Output handed over and not yet processed by the widget, in string lengths. */
	get inWidget(): number {
		return this.pending;
	}

	/** More output waits behind the write the widget is working on: a flood, not an echo. */
	get busy(): boolean {
		return this.waiting.length > 0;
	}

	push(text: string): void {
		const units = text.length;
		if (units === 0) return;
		this.pending += units;
		if (this.writing) {
			this.waiting.push(text);
			return;
		}
		this.writing = true;
		this.send(text);
	}

	private send(text: string): void {
		const units = text.length;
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
		if (this.waiting.length === 0) {
			this.writing = false;
			return;
		}
		this.schedule(() => this.sendWaiting());
	}

	private sendWaiting(): void {
		let units = 0;
		let count = 0;
		while (count < this.waiting.length && (count === 0 || units + this.waiting[count].length <= this.joinLimit)) {
			units += this.waiting[count].length;
			count++;
		}
		const texts = this.waiting.splice(0, count);
		this.send(texts.length === 1 ? texts[0] : texts.join(''));
	}
}
