// The xterm.js widget, its fit and WebGL add-ons, loaded with their stylesheet when the first
// terminal tab mounts, and the option sets of the two terminal tabs.
import type { ITerminalOptions, Terminal } from '@xterm/xterm';
import type { FitAddon } from '@xterm/addon-fit';
import type { WebglAddon } from '@xterm/addon-webgl';

const FONT = 'JetBrains Mono, Menlo, monospace';

export const SSH_TERMINAL_OPTIONS: ITerminalOptions = {
	cursorBlink: true,
	fontFamily: FONT,
	fontSize: 14,
	theme: { background: '#030712', foreground: '#f3f4f6', cursor: '#3b82f6', selectionBackground: 'rgba(59, 130, 246, 0.4)' }
};

export const LOCAL_TERMINAL_OPTIONS: ITerminalOptions = {
	cursorBlink: true,
	fontFamily: FONT,
	fontSize: 14,
	theme: { background: '#030712', foreground: '#f3f4f6', cursor: '#22c55e' }
};

export interface WidgetModules {
	Terminal: typeof Terminal;
	FitAddon: typeof FitAddon;
	/** Null when the add-on failed to load: the default renderer draws. */
	WebglAddon: typeof WebglAddon | null;
}

let loading: Promise<WidgetModules> | null = null;

export function loadWidget(): Promise<WidgetModules> {
	loading ??= Promise.all([
		import('@xterm/xterm'),
		import('@xterm/addon-fit'),
		import('@xterm/addon-webgl').then(
			(m) => m.WebglAddon,
			() => null
		),
		import('@xterm/xterm/css/xterm.css')
	]).then(
		([xterm, fit, WebglAddon]) => ({ Terminal: xterm.Terminal, FitAddon: fit.FitAddon, WebglAddon }),
		(err) => {
			loading = null;
			throw err;
		}
	);
	return loading;
}

type WebglRenderer = Pick<WebglAddon, 'activate' | 'dispose' | 'onContextLoss'>;

/**
 * Draws an opened terminal with the WebGL renderer, which draws this program's floods faster
 * than the widget's default one. Where WebGL is missing the add-on throws as it loads and the
 * default renderer stays; if the context is lost later, disposing the add-on hands drawing back
 * to the default renderer. Answers whether WebGL draws.
 */
export function drawWithWebgl(term: Pick<Terminal, 'loadAddon'>, Addon: new () => WebglRenderer, onLost: () => void = () => {}): boolean {
	let addon: WebglRenderer | null = null;
	try {
		addon = new Addon();
		const taken = addon;
		taken.onContextLoss(() => {
			taken.dispose();
			onLost();
		});
		term.loadAddon(taken);
		return true;
	} catch {
		addon?.dispose();
		return false;
	}
}
