import { describe, expect, it } from 'vitest';
import { errorLine, localSessionKind, sshSessionKind, TerminalSession, type SessionDeps } from './session';

// A scripted core: records every call, lets the test settle listen and the start command.
function fakeCore() {
	const calls: [string, Record<string, unknown>][] = [];
	const toasts: string[] = [];
	const handlers = new Map<string, (e: { payload: unknown }) => void>();
	let startSettle: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;
	let listenSettle: { resolve: () => void; reject: (e: unknown) => void } | null = null;
	let unlistened = 0;
	const acks: [string, number][] = [];
	const deps: SessionDeps = {
		acknowledge: (event, units) => acks.push([event, units]),
		invoke: (cmd, args) => {
			calls.push([cmd, args]);
			if (cmd === 'connect_ssh' || cmd === 'start_local_pty') {
				return new Promise((resolve, reject) => (startSettle = { resolve, reject }));
			}
			return Promise.resolve(null);
		},
		listen: (event, handler) =>
			new Promise((resolve, reject) => {
				listenSettle = {
					resolve: () => {
						handlers.set(event, handler);
						resolve(() => {
							unlistened++;
							handlers.delete(event);
						});
					},
					reject
				};
			}),
		toastError: (m) => toasts.push(m)
	};
	const tick = () => new Promise((r) => setTimeout(r, 0));
	return {
		deps,
		acks,
		calls,
		toasts,
		handlers,
		get unlistened() {
			return unlistened;
		},
		async grantListen() {
			await tick();
			listenSettle!.resolve();
			await tick();
		},
		async failListen(e: unknown) {
			await tick();
			listenSettle!.reject(e);
			await tick();
		},
		async answerStart(error?: unknown) {
			if (error === undefined) startSettle!.resolve(null);
			else startSettle!.reject(error);
			await tick();
		},
		names: () => calls.map(([c]) => c)
	};
}

const node = { ip: '10.0.0.5', port: '2222' as unknown as number, user: 'ana', password: 'pw' };

describe('TerminalSession', () => {
	it('listens before starting and forwards typing only after the start has answered', async () => {
		const core = fakeCore();
		const out: string[] = [];
		const s = new TerminalSession(sshSessionKind(node), 'tab-1', core.deps);
		const started = s.start((t) => out.push(t));
		expect(core.names()).toEqual([]);
		expect(s.send('early')).toBe(false);
		await core.grantListen();
		expect(core.calls).toEqual([['connect_ssh', { sessionId: 'tab-1', host: '10.0.0.5', port: 2222, user: 'ana', pass: 'pw' }]]);
		core.handlers.get('ssh-data-tab-1')!({ payload: 'login banner' });
		expect(s.send('typed while connecting')).toBe(false);
		await core.answerStart();
		expect(await started).toBe('ready');
		expect(s.send('ls\r')).toBe(true);
		expect(s.send('\u001b[A')).toBe(true);
		expect(core.calls.slice(1)).toEqual([
			['write_ssh', { sessionId: 'tab-1', data: 'ls\r' }],
			['write_ssh', { sessionId: 'tab-1', data: '\u001b[A' }]
		]);
		expect(out).toEqual(['login banner']);
	});

	it('writes the red error line and the toast when listening or starting fails, and never forwards', async () => {
		const cases = [
			{ kind: sshSessionKind(node), failAt: 'start', line: 'Error al conectar: Authentication failed', toast: 'Fallo conexión SSH' },
			{ kind: sshSessionKind(node), failAt: 'listen', line: 'Error al conectar: Authentication failed', toast: 'Fallo conexión SSH' },
			{ kind: localSessionKind, failAt: 'start', line: 'Error al iniciar PTY Local: Authentication failed', toast: 'Fallo Terminal Local' }
		];
		for (const c of cases) {
			const core = fakeCore();
			const out: string[] = [];
			const s = new TerminalSession(c.kind, 't', core.deps);
			const started = s.start((t) => out.push(t));
			if (c.failAt === 'listen') await core.failListen('Authentication failed');
			else {
				await core.grantListen();
				await core.answerStart('Authentication failed');
			}
			expect(await started).toBe('failed');
			expect(out).toEqual([`\r\n\x1b[31m${c.line}\x1b[0m\r\n`]);
			expect(core.toasts).toEqual([c.toast]);
			expect(s.send('x')).toBe(false);
			expect(core.names().filter((n) => n.startsWith('write'))).toEqual([]);
		}
	});

	it('closes at once on destroy, even while the start is pending, and stops listening', async () => {
		const core = fakeCore();
		const s = new TerminalSession(localSessionKind, 'tab-2', core.deps);
		const started = s.start(() => {});
		await core.grantListen();
		s.destroy();
		expect(core.names()).toEqual(['start_local_pty', 'close_local_pty']);
		expect(core.unlistened).toBe(1);
		await core.answerStart();
		expect(await started).toBe('closed');
		expect(s.send('late')).toBe(false);
		s.destroy();
		expect(core.names()).toEqual(['start_local_pty', 'close_local_pty']);
	});

	it('never starts a session for a tab destroyed before the start was sent', async () => {
		const core = fakeCore();
		const s = new TerminalSession(sshSessionKind(node), 'tab-3', core.deps);
		s.destroy();
		expect(await s.start(() => {})).toBe('closed');

		const core2 = fakeCore();
		const s2 = new TerminalSession(sshSessionKind(node), 'tab-4', core2.deps);
		const started = s2.start(() => {});
		s2.destroy();
		await core2.grantListen();
		expect(await started).toBe('closed');
		expect(core2.names()).toEqual(['close_ssh']);
		expect(core2.unlistened).toBe(1);
		expect(core2.toasts).toEqual([]);
	});

	it('acknowledges taken-in output under the session\'s event name, until it is closed', async () => {
		for (const [kind, event] of [
			[sshSessionKind(node), 'ssh-data-tab-5'],
			[localSessionKind, 'local-pty-data-tab-5']
		] as const) {
			const core = fakeCore();
			const s = new TerminalSession(kind, 'tab-5', core.deps);
			const started = s.start(() => {});
			await core.grantListen();
			s.acknowledge(4096);
			await core.answerStart();
			await started;
			s.acknowledge(0);
			s.acknowledge(10);
			s.destroy();
			s.acknowledge(7);
			expect(core.acks).toEqual([
				[event, 4096],
				[event, 10]
			]);
		}
	});

	it('starts at the widget\'s size and passes on each change once ready, never the same size twice', async () => {
		for (const [kind, start, resize] of [
			[sshSessionKind(node), 'connect_ssh', 'resize_ssh'],
			[localSessionKind, 'start_local_pty', 'resize_local_pty']
		] as const) {
			const core = fakeCore();
			const s = new TerminalSession(kind, 'tab-6', core.deps);
			const started = s.start(() => {}, { cols: 96, rows: 30 });
			await core.grantListen();
			expect(core.calls[0][0]).toBe(start);
			expect(core.calls[0][1]).toMatchObject({ sessionId: 'tab-6', cols: 96, rows: 30 });
			// Refits while the start is pending: only the last one goes, once it has answered.
			s.resize({ cols: 100, rows: 31 });
			s.resize({ cols: 120, rows: 40 });
			expect(core.names()).toEqual([start]);
			await core.answerStart();
			await started;
			s.resize({ cols: 120, rows: 40 });
			s.resize({ cols: 66, rows: 22 });
			expect(core.calls.slice(1)).toEqual([
				[resize, { sessionId: 'tab-6', cols: 120, rows: 40 }],
				[resize, { sessionId: 'tab-6', cols: 66, rows: 22 }]
			]);
			s.destroy();
			s.resize({ cols: 80, rows: 24 });
			expect(core.names().filter((n) => n === resize)).toHaveLength(2);
		}
	});

	it('sends no size at start when the tab was hidden, and the first refit after that', async () => {
		const core = fakeCore();
		const s = new TerminalSession(localSessionKind, 'tab-7', core.deps);
		const started = s.start(() => {});
		await core.grantListen();
		expect(core.calls[0][1]).toEqual({ sessionId: 'tab-7' });
		await core.answerStart();
		await started;
		s.resize({ cols: 80, rows: 24 });
		expect(core.calls.slice(1)).toEqual([['resize_local_pty', { sessionId: 'tab-7', cols: 80, rows: 24 }]]);
	});

	it('errorLine puts the message on a line of its own', () => {
		expect(errorLine('P: ', 'e')).toBe('\r\n\x1b[31mP: e\x1b[0m\r\n');
		// a server's words of several lines keep to the left edge (no staircase)
		expect(errorLine('P: ', 'first\nsecond\r\nthird')).toBe('\r\n\x1b[31mP: first\r\nsecond\r\nthird\x1b[0m\r\n');
	});
});
