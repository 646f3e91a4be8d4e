// The xterm.js widget with its fit and Unicode 11 add-ons, loaded with their stylesheet when
// the first terminal tab mounts, and the option sets of the two terminal tabs.
import type { ITerminalOptions, Terminal } from '@xterm/xterm';
import type { FitAddon } from '@xterm/addon-fit';
import type { Unicode11Addon } from '@xterm/addon-unicode11';

const FONT = 'JetBrains Mono, Menlo, monospace';

// The widget's width tables are Unicode 6's, where an emoji takes one cell; servers' C libraries
// count two. The Unicode 11 tables (switched on through the widget's proposed API) agree with
// them, so columns line up and full-screen programs leave no gaps.
export const UNICODE_VERSION = '11';

export const SSH_TERMINAL_OPTIONS: ITerminalOptions = {
	allowProposedApi: true,
	cursorBlink: true,
	fontFamily: FONT,
	fontSize: 14,
	theme: { background: '#030712', foreground: '#f3f4f6', cursor: '#3b82f6', selectionBackground: 'rgba(59, 130, 246, 0.4)' }
};

export const LOCAL_TERMINAL_OPTIONS: ITerminalOptions = {
	allowProposedApi: true,
	cursorBlink: true,
	fontFamily: FONT,
	fontSize: 14,
	theme: { background: '#030712', foreground: '#f3f4f6', cursor: '#22c55e' }
};

export interface WidgetModules {
	Terminal: typeof Terminal;
	FitAddon: typeof FitAddon;
	Unicode11Addon: typeof Unicode11Addon;
}

let loading: Promise<WidgetModules> | null = null;

export function loadWidget(): Promise<WidgetModules> {
	loading ??= Promise.all([
		import('@xterm/xterm'),
		import('@xterm/addon-fit'),
		import('@xterm/addon-unicode11'),
		import('@xterm/xterm/css/xterm.css')
	]).then(
		([xterm, fit, unicode11]) => ({ Terminal: xterm.Terminal, FitAddon: fit.FitAddon, Unicode11Addon: unicode11.Unicode11Addon }),
		(err) => {
			loading = null;
			throw err;
		}
	);
	return loading;
}

/** Widths as the server counts them: the Unicode 11 tables, for both kinds of tab. */
export function useServerWidths(term: Terminal, modules: WidgetModules): void {
	term.loadAddon(new modules.Unicode11Addon());
	term.unicode.activeVersion = UNICODE_VERSION;
}
