// Glue between one terminal tab, its widget and its session: creates the widget in the tab's
// area, starts the session, forwards typing once it is ready, refits on resizes, and tears
// everything down on destroy.
import type { ITerminalOptions, Terminal } from '@xterm/xterm';
import { BlinkHold } from './blink';
import { OutputFeed } from './feed';
import { controlKeyData, Fitter } from './keys';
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
	private readonly onContextMenu = (e: Event) => e.preventDefault();
	private area: HTMLElement | null = null;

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
		term.attachCustomKeyEventHandler((e) => {
			// Ctrl+2 and Ctrl+/ send what xterm sends; the widget itself sends nothing for them.
			const control = controlKeyData(e);
			if (control !== null) {
				e.preventDefault();
				if (e.type === 'keydown') this.session.send(control);
				return false;
			}
			return filter ? filter(e, term) : true;
		});
		// The web view's own text-field menu (cut, paste, emoji) has no place over a terminal, and
		// while it is open it takes the keystrokes meant for the shell.
		area.addEventListener('contextmenu', this.onContextMenu, true);
		this.area = area;
		const fit = new modules.FitAddon();
		term.loadAddon(fit);
		useServerWidths(term, modules);
		term.open(area);
		this.hideScreen = exposeScreen(area, term);
		this.term = term;
		this.fitter.attach(
			() => fit.fit(),
			() => area.clientWidth > 0 && area.clientHeight > 0
		);
		// The session starts at the widget's size when the tab is shown; every later change of
		// the widget's rows and columns is passed on.
		this.fitter.fitNow();
		term.onResize((size) => this.session.resize(size));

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
		const shown = this.fitter.active && area.clientWidth > 0 && area.clientHeight > 0;
		const state = await this.session.start((text) => feed.push(text), shown ? { cols: term.cols, rows: term.rows } : undefined);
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
		this.area?.removeEventListener('contextmenu', this.onContextMenu, true);
		this.fitter.dispose();
		this.blink?.dispose();
		this.pace?.dispose();
		this.session.destroy();
		this.hideScreen?.();
		this.term?.dispose();
		this.term = null;
	}
}
