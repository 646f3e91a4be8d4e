import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createPasswordVault, MemoryKeyStore } from '$lib/secrets/password-vault';
import { MemoryStorage } from '$lib/storage';
import { createNodesStore, NODES_KEY } from '$lib/stores/nodes';
import { deleteNode, emptyForm, filterNodes, formFromNode, matchesQuery, saveNode, type NodeForm, type SaveDeps } from './lobby';
import type { NodeRecord } from '$lib/stores/nodes';

const prod = { id: 'p', name: 'Servidor Producción', ip: 'Prod.Example.com', user: 'root', port: 22, password: 'x' };
const lab = { id: 'l', name: 'lab', ip: '192.168.1.20', user: 'u', port: 22, password: 'x' };

describe('search rule', () => {
	it('matches names ignoring case and addresses exactly as typed', () => {
		const cases: [string, string[]][] = [
			['', ['p', 'l']],
			['LAB', ['l']],
			['producción', ['p']],
			['SERVIDOR', ['p']],
			['192.168', ['l']],
			['Prod.Example', ['p']],
			['prod.example', []],
			['.20', ['l']],
			['zzz', []]
		];
		for (const [query, ids] of cases) expect(filterNodes([prod, lab], query).map((n) => n.id), query).toEqual(ids);
	});

	it('counts an absent name or address as empty', () => {
		expect(matchesQuery({ id: 'x' }, '')).toBe(true);
		expect(matchesQuery({ id: 'x' }, 'a')).toBe(false);
		expect(matchesQuery({ id: 'x', ip: '10.0.0.1' }, '10.0')).toBe(true);
	});
});

describe('dialog forms', () => {
	it('starts an added server as root on port 22', () => {
		expect(emptyForm()).toEqual({ name: '', ip: '', user: 'root', port: 22, password: '' });
	});

	it('edits a copy of the whole record, extra fields included', () => {
		const node = { ...prod, isGuest: true, extra: { deep: 1 } } as NodeRecord;
		const form = formFromNode(node);
		expect(form).toEqual(node);
		(form.extra as { deep: number }).deep = 2;
		expect((node.extra as { deep: number }).deep).toBe(1);
	});
});

function deps(answer: () => Promise<unknown>) {
	const calls: [string, Record<string, unknown>][] = [];
	const busy: boolean[] = [];
	const d = {
		invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
			calls.push([cmd, args]);
			return answer();
		}),
		nodes: { add: vi.fn(async () => {}), updateNode: vi.fn(async () => {}) },
		toast: { success: vi.fn(), error: vi.fn() },
		setBusy: (b: boolean) => busy.push(b)
	} satisfies SaveDeps;
	return { d, calls, busy };
}

const filled: NodeForm = { name: 'Web', ip: '127.0.0.1', user: 'tessel', port: 2222, password: 'pw' };

describe('saveNode', () => {
	it('refuses an incomplete form without calling the core', async () => {
		for (const field of ['name', 'ip', 'user', 'password']) {
			const { d, calls, busy } = deps(async () => true);
			expect(await saveNode({ ...filled, [field]: '' }, { mode: 'add' }, d)).toBe(false);
			expect(d.toast.error).toHaveBeenCalledWith('Por favor, completa todos los campos.');
			expect(calls).toEqual([]);
			expect(busy).toEqual([]);
		}
	});

	it('checks the credentials, then adds or updates the server', async () => {
		const add = deps(async () => true);
		expect(await saveNode(filled, { mode: 'add' }, add.d)).toBe(true);
		expect(add.calls).toEqual([['validate_ssh', { host: '127.0.0.1', port: 2222, user: 'tessel', pass: 'pw' }]]);
		expect(add.d.nodes.add).toHaveBeenCalledWith(filled);
		expect(add.d.toast.success).toHaveBeenCalledWith('Nodo validado y guardado');
		expect(add.busy).toEqual([true, false]);

		const edit = deps(async () => null);
		const form = { ...filled, id: 'abc', isGuest: true };
		expect(await saveNode(form, { mode: 'edit', id: 'abc' }, edit.d)).toBe(true);
		expect(edit.d.nodes.updateNode).toHaveBeenCalledWith('abc', form);
		expect(edit.d.nodes.add).not.toHaveBeenCalled();
		expect(edit.d.toast.success).toHaveBeenCalledWith('Nodo actualizado');
	});

	it('sends an emptied port as 0 and other ports as typed', async () => {
		for (const [port, sent] of [[null, 0], ['', 0], [22.5, 22.5], [70000, 70000]] as const) {
			const { d, calls } = deps(async () => true);
			await saveNode({ ...filled, port }, { mode: 'add' }, d);
			expect(calls[0][1].port).toBe(sent);
		}
	});

	it('shows a refusal unchanged and saves nothing', async () => {
		const { d, busy } = deps(() => Promise.reject('Authentication failed'));
		expect(await saveNode(filled, { mode: 'add' }, d)).toBe(false);
		expect(d.toast.error).toHaveBeenCalledWith('Authentication failed');
		expect(d.nodes.add).not.toHaveBeenCalled();
		expect(busy).toEqual([true, false]);
	});

	it('saves the values the check began with, even if the form changed meanwhile', async () => {
		let answer!: () => void;
		const { d } = deps(() => new Promise<void>((r) => (answer = r)));
		const form = { ...filled };
		const target: { mode: 'edit'; id: string } = { mode: 'edit', id: 'first' };
		const pending = saveNode(form, target, d);
		// The dialog was closed and reopened for another server.
		form.name = 'Otro';
		form.password = 'changed';
		target.id = 'second';
		answer();
		expect(await pending).toBe(true);
		expect(d.nodes.updateNode).toHaveBeenCalledWith('first', filled);
	});
});

describe('a server list that cannot be written', () => {
	// The real store over a storage that refuses every write after the first list is in.
	async function brokenStore() {
		const storage = new MemoryStorage({ [NODES_KEY]: JSON.stringify([{ id: 'abc', ...filled }]) });
		const toasts: string[] = [];
		const nodes = createNodesStore({
			storage,
			vault: createPasswordVault(new MemoryKeyStore()),
			onWriteError: (err) => toasts.push(`error:No se pudo guardar la lista de servidores: ${err}`)
		});
		await nodes.ready;
		storage.setItem = () => {
			throw 'QuotaExceededError';
		};
		const toast = { success: (m: unknown) => toasts.push(`success:${m}`), error: (m: unknown) => toasts.push(`error:${m}`) };
		return { nodes, toasts, toast };
	}

	it('shows the error toast and no success toast for an add, an edit or a delete', async () => {
		const cases: [string, (s: Awaited<ReturnType<typeof brokenStore>>) => Promise<unknown>][] = [
			['add', (s) => saveNode(filled, { mode: 'add' }, { invoke: async () => null, nodes: s.nodes, toast: s.toast, setBusy() {} })],
			['edit', (s) => saveNode({ ...filled, name: 'Otro' }, { mode: 'edit', id: 'abc' }, { invoke: async () => null, nodes: s.nodes, toast: s.toast, setBusy() {} })],
			['delete', (s) => deleteNode(get(s.nodes)[0], { nodes: s.nodes, toast: s.toast })]
		];
		for (const [what, act] of cases) {
			const s = await brokenStore();
			await act(s);
			expect(s.toasts, what).toEqual(['error:No se pudo guardar la lista de servidores: QuotaExceededError']);
		}
	});

	it('gives the success toasts once the list is written', async () => {
		const storage = new MemoryStorage();
		const nodes = createNodesStore({ storage, vault: createPasswordVault(new MemoryKeyStore()) });
		const toast = { success: vi.fn(), error: vi.fn() };
		await saveNode(filled, { mode: 'add' }, { invoke: async () => null, nodes, toast, setBusy() {} });
		await deleteNode(get(nodes)[0], { nodes, toast });
		expect(toast.success.mock.calls).toEqual([['Nodo validado y guardado'], ['Nodo eliminado correctamente']]);
		expect(storage.getItem(NODES_KEY)).toBe('[]');
	});
});
