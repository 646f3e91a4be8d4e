// Glue between one terminal tab, its widget and its session: creates the widget in the tab's
// area, starts the session, forwards typing once it is ready, refits on resizes, and tears
// everything down on destroy.
import type { ITerminalOptions, Terminal } from '@xterm/xterm';
import { BlinkHold } from './blink';
import { OutputFeed } from './feed';
import { Fitter } from './keys';
import { paceWidget, type Pace } from './pace';
import { exposeScreen } from './screen';
import { loadWidget, useServerWidths } from './widget';
import type { TerminalSession } from './session';

export type KeyFilter = (event: KeyboardEvent, term: Terminal) => boolean;

export class TerminalMount {
	term: Terminal | null = null;
	readonly fitter = new Fitter();
	private destroyed = false;
	private observer: ResizeObserver | null = null;
	private hideScreen: (() => void) | null = null;
	private blink: BlinkHold | null = null;
	private pace: Pace | null = null;
	private readonly onWindowResize = () => this.fitter.resized();

	constructor(
		readonly session: TerminalSession,
		private readonly options: ITerminalOptions,
		private readonly keyFilter?: KeyFilter
	) {}

	async mount(area: HTMLElement, onLoadError: (err: unknown) => void): Promise<void> {
		let modules;
		try {
			modules = await loadWidget();
		} catch (err) {
			onLoadError(err);
			return;
		}
		if (this.destroyed) return;
		const term = new modules.Terminal(this.options);
		const filter = this.keyFilter;
		if (filter) term.attachCustomKeyEventHandler((e) => filter(e, term));
		const fit = new modules.FitAddon();
		term.loadAddon(fit);
		useServerWidths(term, modules);
		term.open(area);
		this.hideScreen = exposeScreen(area, term);
		this.term = term;
		this.fitter.attach(() => fit.fit());

		const blink = new BlinkHold(this.options.cursorBlink === true, (on) => {
			if (this.term) this.term.options.cursorBlink = on;
		});
		this.blink = blink;
		const feed: OutputFeed = new OutputFeed(
			(text, done) => {
				blink.output();
				this.term?.write(text, () => {
					blink.output();
					done();
					if (!feed.busy) this.pace?.settle();
				});
			},
			(units) => this.session.acknowledge(units)
		);
		this.pace = paceWidget(term, () => feed.busy);
		const state = await this.session.start((text) => feed.push(text));
		if (this.destroyed) return;
		if (state === 'ready') term.onData((data) => this.session.send(data));

		this.observer = new ResizeObserver(() => this.fitter.resized());
		this.observer.observe(area);
		window.addEventListener('resize', this.onWindowResize);
	}

	setActive(active: boolean): void {
		this.fitter.setActive(active);
	}

	destroy(): void {
		if (this.destroyed) return;
		this.destroyed = true;
		this.observer?.disconnect();
		window.removeEventListener('resize', this.onWindowResize);
		this.fitter.dispose();
		this.blink?.dispose();
		this.pace?.dispose();
		this.session.destroy();
		this.hideScreen?.();
		this.term?.dispose();
		this.term = null;
	}
}
