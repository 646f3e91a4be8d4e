// The xterm.js widget and its fit add-on, loaded with their stylesheet when the first
// terminal tab mounts, and the option sets of the two terminal tabs.
import type { ITerminalOptions, Terminal } from '@xterm/xterm';
import type { FitAddon } from '@xterm/addon-fit';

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
}

let loading: Promise<WidgetModules> | null = null;

export function loadWidget(): Promise<WidgetModules> {
	loading ??= Promise.all([import('@xterm/xterm'), import('@xterm/addon-fit'), import('@xterm/xterm/css/xterm.css')]).then(
		([xterm, fit]) => ({ Terminal: xterm.Terminal, FitAddon: fit.FitAddon }),
		(err) => {
			loading = null;
			throw err;
		}
	);
	return loading;
}
