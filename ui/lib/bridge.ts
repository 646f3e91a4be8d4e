// The one way the pages reach the native core. The shell injects window.__TESSEL__ at
// document start; tests install their own shell with setShell().

export interface ShellEvent<T = unknown> {
	event: string;
	id: number;
	payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type Unlisten = () => void;

export interface NativeShell {
	invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
	listen(event: string, handler: EventHandler<any>): Promise<Unlisten>;
	acknowledge?(event: string, units: number): void;
	/** The page's answer to "may the window close?", asked by the shell when the user closes it. */
	setCloseGuard?(guard: (() => Promise<boolean>) | null): void;
}

let override: NativeShell | null = null;

/** Replaces the native shell (unit tests); `null` goes back to window.__TESSEL__. */
export function setShell(shell: NativeShell | null): void {
	override = shell;
}

function shell(): NativeShell {
	const found = override ?? (typeof window !== 'undefined' ? window.__TESSEL__ : undefined);
	if (!found) throw 'native shell unavailable';
	return found;
}

// The core rejects with a plain text; anything else (a thrown Error) is made one so
// that every caller can hand the rejection straight to a toast.
function asText(err: unknown): string {
	if (typeof err === 'string') return err;
	if (err instanceof Error) return err.message;
	return String(err);
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	try {
		return (await shell().invoke(cmd, args)) as T;
	} catch (err) {
		throw asText(err);
	}
}

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
	try {
		return await shell().listen(event, handler);
	} catch (err) {
		throw asText(err);
	}
}

/**
 * Tells the core that `units` (string lengths) of the event's text payloads have been taken in,
 * so that it may send more of a stream it holds back. Never throws: a page without the native
 * shell has nobody to tell.
 */
export function acknowledge(event: string, units: number): void {
	const found = override ?? (typeof window !== 'undefined' ? window.__TESSEL__ : undefined);
	found?.acknowledge?.(event, units);
}

/**
 * Sets what the shell asks before the window closes (null: nothing to ask). The window closes
 * only when the guard answers true; a page without the native shell has no window to guard.
 */
export function setCloseGuard(guard: (() => Promise<boolean>) | null): void {
	const found = override ?? (typeof window !== 'undefined' ? window.__TESSEL__ : undefined);
	found?.setCloseGuard?.(guard);
}
