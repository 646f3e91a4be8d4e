import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen, setShell, type EventHandler, type NativeShell } from './bridge';

afterEach(() => {
	setShell(null);
	delete window.__TESSEL__;
});

describe('bridge', () => {
	it('passes command name and arguments to the shell and returns its answer', async () => {
		const calls: [string, unknown][] = [];
		setShell({
			invoke: async (cmd, args) => {
				calls.push([cmd, args]);
				return ['a', 'b'];
			},
			listen: async () => () => {}
		});
		await expect(invoke('local_list_dir', { path: '/tmp' })).resolves.toEqual(['a', 'b']);
		await expect(invoke('close_ssh')).resolves.toEqual(['a', 'b']);
		expect(calls).toEqual([
			['local_list_dir', { path: '/tmp' }],
			['close_ssh', {}]
		]);
	});

	it('rejects with plain text whatever the shell rejected with', async () => {
		const cases: [unknown, string][] = [
			['Authentication failed', 'Authentication failed'],
			[new Error('boom'), 'boom'],
			[42, '42']
		];
		for (const [thrown, text] of cases) {
			setShell({ invoke: () => Promise.reject(thrown), listen: () => Promise.reject(thrown) });
			await expect(invoke('x')).rejects.toBe(text);
			await expect(listen('e', () => {})).rejects.toBe(text);
		}
	});

	it('uses the injected window.__TESSEL__ when no shell was set', async () => {
		const handlers: EventHandler<any>[] = [];
		const injected: NativeShell = {
			invoke: async (cmd) => `ran ${cmd}`,
			listen: async (_event, handler) => {
				handlers.push(handler);
				return () => handlers.splice(handlers.indexOf(handler), 1);
			}
		};
		window.__TESSEL__ = injected;
		await expect(invoke('ping')).resolves.toBe('ran ping');

		const seen: unknown[] = [];
		const unlisten = await listen<string>('ssh-data-1', (e) => seen.push(e.payload));
		handlers.forEach((h) => h({ event: 'ssh-data-1', id: 1, payload: 'hi' }));
		unlisten();
		expect(handlers).toHaveLength(0);
		expect(seen).toEqual(['hi']);
	});

	it('rejects when there is no native shell at all', async () => {
		await expect(invoke('ping')).rejects.toBe('native shell unavailable');
	});
});
