// One terminal tab's session with the core: listen first, then start, forward typing only once
// the start command has answered, and close on destroy. Knows nothing of the widget.
import { acknowledge as bridgeAcknowledge, invoke as bridgeInvoke, listen as bridgeListen, type Unlisten } from '$lib/bridge';
import { toastStore } from '$lib/stores/toast';
import type { NodeRecord } from '$lib/stores/nodes';

export interface SessionKind {
	eventPrefix: string;
	startCmd: string;
	startArgs: Record<string, unknown>;
	writeCmd: string;
	resizeCmd: string;
	closeCmd: string;
	errorPrefix: string;
	errorToast: string;
}

export function sshSessionKind(node: Pick<NodeRecord, 'ip' | 'port' | 'user' | 'password'>): SessionKind {
	return {
		eventPrefix: 'ssh-data-',
		startCmd: 'connect_ssh',
		startArgs: { host: node.ip, port: Number(node.port), user: node.user, pass: node.password },
		writeCmd: 'write_ssh',
		resizeCmd: 'resize_ssh',
		closeCmd: 'close_ssh',
		errorPrefix: 'Error al conectar: ',
		errorToast: 'Fallo conexión SSH'
	};
}

export const localSessionKind: SessionKind = {
	eventPrefix: 'local-pty-data-',
	startCmd: 'start_local_pty',
	startArgs: {},
	writeCmd: 'write_local_pty',
	resizeCmd: 'resize_local_pty',
	closeCmd: 'close_local_pty',
	errorPrefix: 'Error al iniciar PTY Local: ',
	errorToast: 'Fallo Terminal Local'
};

export interface SessionDeps {
	invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
	listen: (event: string, handler: (e: { payload: unknown }) => void) => Promise<Unlisten>;
	toastError: (message: string) => void;
	/** Output taken in by the widget, in string lengths; the core holds the rest back. */
	acknowledge?: (event: string, units: number) => void;
}

const defaultDeps: SessionDeps = {
	invoke: bridgeInvoke,
	listen: bridgeListen,
	toastError: (m) => toastStore.error(m),
	acknowledge: bridgeAcknowledge
};

export type SessionState = 'idle' | 'starting' | 'ready' | 'failed' | 'closed';

/** A terminal's size in character cells, as the widget has it. */
export interface TerminalSize {
	cols: number;
	rows: number;
}

/** The error in red on lines of its own; the terminal moves down on "\n" without going back to the left. */
export function errorLine(prefix: string, error: unknown): string {
	const text = `${prefix}${String(error)}`.replace(/\r?\n/g, '\r\n');
	return `\r\n\x1b[31m${text}\x1b[0m\r\n`;
}

export class TerminalSession {
	state: SessionState = 'idle';
	private unlisten: Unlisten | null = null;
	// The size the core's terminal has (or will have once started), and the widget's latest.
	private sent: TerminalSize | null = null;
	private wanted: TerminalSize | null = null;

	constructor(
		private readonly kind: SessionKind,
		private readonly tabId: string,
		private readonly deps: SessionDeps = defaultDeps
	) {}

	/**
	 * Listens, then starts, the terminal at `size` when given. `output` receives every event
	 * payload and the error line.
	 */
	async start(output: (text: string) => void, size?: TerminalSize): Promise<SessionState> {
		if (this.state !== 'idle') return this.state;
		this.state = 'starting';
		try {
			const unlisten = await this.deps.listen(this.kind.eventPrefix + this.tabId, (e) => output(String(e.payload)));
			if (this.isClosed()) {
				unlisten();
				return this.state;
			}
			this.unlisten = unlisten;
			const sizeArgs = size ? { cols: size.cols, rows: size.rows } : {};
			if (size) this.sent = { ...size };
			await this.deps.invoke(this.kind.startCmd, { sessionId: this.tabId, ...this.kind.startArgs, ...sizeArgs });
		} catch (err) {
			if (this.isClosed()) return this.state;
			this.state = 'failed';
			output(errorLine(this.kind.errorPrefix, err));
			this.deps.toastError(this.kind.errorToast);
			return this.state;
		}
		if (!this.isClosed()) {
			this.state = 'ready';
			// The widget was refitted while the terminal was starting.
			if (this.wanted) this.resize(this.wanted);
		}
		return this.state;
	}

	/**
	 * The widget's new size, for the programs behind it (a window-change for SSH). Sent once the
	 * session is ready and only when it differs from what the core's terminal has; a size that
	 * comes while starting is sent once the start has answered. Not awaited.
	 */
	resize(size: TerminalSize): void {
		this.wanted = { cols: size.cols, rows: size.rows };
		if (this.state !== 'ready') return;
		if (this.sent && this.sent.cols === size.cols && this.sent.rows === size.rows) return;
		this.sent = { ...this.wanted };
		this.deps.invoke(this.kind.resizeCmd, { sessionId: this.tabId, cols: size.cols, rows: size.rows }).catch(() => {});
	}

	/** Typing, pastes and quick buttons: sent only while the session is ready, never awaited. */
	send(data: string): boolean {
		if (this.state !== 'ready') return false;
		this.deps.invoke(this.kind.writeCmd, { sessionId: this.tabId, data }).catch(() => {});
		return true;
	}

	/**
	 * The widget has taken in `units` of the output handed to `output`. Sent whatever the state:
	 * the core keeps the count of what it sent and stops sending while too much is outstanding.
	 */
	acknowledge(units: number): void {
		if (units > 0 && this.state !== 'closed') this.deps.acknowledge?.(this.kind.eventPrefix + this.tabId, units);
	}

	/**
	 * Stops listening and sends the close command at once, whatever the state. A session that
	 * was never started is not started later: nothing would ever close it.
	 */
	destroy(): void {
		if (this.state === 'closed') return;
		this.state = 'closed';
		try {
			this.unlisten?.();
		} catch {
			// The page is going away; nothing to report to.
		}
		this.unlisten = null;
		this.deps.invoke(this.kind.closeCmd, { sessionId: this.tabId }).catch(() => {});
	}

	private isClosed(): boolean {
		return this.state === 'closed';
	}
}
