import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { MemoryStorage } from '$lib/storage';
import { createPasswordVault, LOCAL_KEY, MemoryKeyStore, type SecretSource } from '$lib/secrets/password-vault';
import { createNodesStore, NODES_KEY, type NodeRecord } from './nodes';

function setup(stored?: string, secret?: SecretSource) {
	const storage = new MemoryStorage(stored === undefined ? {} : { [NODES_KEY]: stored });
	const keys = new MemoryKeyStore();
	const vault = createPasswordVault(keys, secret);
	const scrub = vi.fn(async (_key: string, _value: string) => null);
	const make = () => createNodesStore({ storage, vault, scrub });
	return { storage, keys, vault, scrub, make };
}

// Settles the store's own writes and the wipe that may follow them.
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

const stored = (storage: MemoryStorage) => JSON.parse(storage.getItem(NODES_KEY) ?? 'null');
const server = { name: 'Prod', ip: '10.0.0.5', user: 'root', port: 22, password: 'hunter2' };

describe('nodesStore', () => {
	it('reads missing, unparsable and non-list values as an empty list without writing', async () => {
		for (const raw of [undefined, '', '{oops', '{"id":"a"}', '42', 'null']) {
			const { storage, make } = setup(raw);
			const store = make();
			await store.ready;
			expect(get(store), String(raw)).toEqual([]);
			expect(storage.getItem(NODES_KEY)).toBe(raw ?? null);
		}
	});

	it('adds records with a fresh short id and stores no password in clear', async () => {
		const { storage, vault, make } = setup();
		const store = make();
		await store.add(server);
		await store.add({ ...server, name: 'Dev', password: 'otra clave' });
		const [a, b] = get(store);
		expect(a).toEqual({ id: a.id, ...server });
		expect(a.id).toMatch(/^[0-9a-z]{1,9}$/);
		expect(b.id).not.toBe(a.id);

		const raw = storage.getItem(NODES_KEY) ?? '';
		expect(raw).not.toContain('hunter2');
		expect(raw).not.toContain('otra clave');
		const saved = stored(storage);
		expect(saved.map((r: NodeRecord) => r.name)).toEqual(['Prod', 'Dev']);
		expect(await vault.open(saved[0].password)).toBe('hunter2');
		expect({ ...saved[0], password: 'x' }).toEqual({ ...a, password: 'x' });
	});

	it('reads its own list back in a later page load with the plain passwords', async () => {
		const { storage, make } = setup();
		const first = make();
		await first.add(server);
		const later = make();
		await later.ready;
		expect(get(later)).toEqual(get(first));
		expect(storage.getItem(NODES_KEY)).not.toContain('hunter2');
	});

	it('uses a plain stored password as it is and protects it at the next write', async () => {
		const legacy = [
			{ id: 'old1', name: 'Legacy', ip: 'h', user: 'u', port: 2222, password: 'plain-pw', isGuest: true, note: 'x' }
		];
		const { storage, vault, scrub, make } = setup(JSON.stringify(legacy));
		const store = make();
		await store.ready;
		await settled();
		expect(get(store)).toEqual(legacy);
		expect(storage.getItem(NODES_KEY)).toContain('plain-pw');
		expect(scrub).not.toHaveBeenCalled();

		await store.add(server);
		await settled();
		const saved = stored(storage);
		expect(JSON.stringify(saved)).not.toContain('plain-pw');
		expect(await vault.open(saved[0].password)).toBe('plain-pw');
		expect(saved[0]).toMatchObject({ id: 'old1', isGuest: true, note: 'x', port: 2222 });
		// The old value's leftovers are wiped once, after the write that replaced it.
		expect(scrub.mock.calls).toEqual([[NODES_KEY, storage.getItem(NODES_KEY)]]);
		await store.add({ ...server, name: 'Otro' });
		await settled();
		expect(scrub).toHaveBeenCalledTimes(1);
	});

	it('seals passwords again with the wrapped key once a Secret Service runs, then forgets the old key', async () => {
		const { storage, keys, make } = setup();
		const before = make();
		await before.add(server);
		expect(stored(storage)[0].password).toMatch(/^tessel-secret:v1:/);
		expect(keys.items.has(LOCAL_KEY)).toBe(true);

		const secret = btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(32))));
		const scrub = vi.fn(async () => null);
		const vault = createPasswordVault(keys, async () => secret);
		const after = createNodesStore({ storage, vault, scrub });
		await after.ready;
		expect(get(after)).toEqual(get(before));
		await vi.waitFor(() => expect(scrub).toHaveBeenCalledTimes(1));
		const saved = stored(storage);
		expect(saved[0].password).toMatch(/^tessel-secret:v2:/);
		expect(keys.items.has(LOCAL_KEY)).toBe(false);
		expect(scrub.mock.calls).toEqual([[NODES_KEY, storage.getItem(NODES_KEY)]]);

		// The next start reads the list with the wrapped key alone and writes nothing.
		const again = createNodesStore({ storage, vault: createPasswordVault(keys, async () => secret), scrub });
		await again.ready;
		await settled();
		expect(get(again)).toEqual(get(before));
		expect(stored(storage)).toEqual(saved);
		expect(scrub).toHaveBeenCalledTimes(1);
	});

	it('updates by id, keeping the id and fields not given, and removes by id', async () => {
		const { storage, make } = setup();
		const store = make();
		await store.set([
			{ id: 'a', ...server, isGuest: true, extra: 1 },
			{ id: 'b', ...server, name: 'B' },
			{ id: 'a', ...server, name: 'twin' }
		]);
		// The second "a" was given an id of its own, so neither change reaches it.
		const twin = get(store)[2].id;
		expect(twin).not.toBe('a');
		await store.updateNode('a', { name: 'Renamed', port: 2200 });
		expect(get(store).map((r) => [r.id, r.name, r.port, r.isGuest, r.extra])).toEqual([
			['a', 'Renamed', 2200, true, 1],
			['b', 'B', 22, undefined, undefined],
			[twin, 'twin', 22, undefined, undefined]
		]);
		await store.updateNode('missing', { name: 'nobody' });
		expect(get(store).map((r) => r.name)).toEqual(['Renamed', 'B', 'twin']);

		await store.remove('a');
		await store.remove(twin);
		expect(get(store).map((r) => r.id)).toEqual(['b']);
		expect(stored(storage).map((r: NodeRecord) => r.id)).toEqual(['b']);
		await store.remove('b');
		expect(get(store)).toEqual([]);
		expect(stored(storage)).toEqual([]);
	});

	it('keeps a password it cannot open, untouched, until the server gets a new one', async () => {
		const { storage, make } = setup();
		await make().add(server);
		const sealed = stored(storage)[0].password;

		// Same local storage, lost key store.
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const store = createNodesStore({ storage, vault: createPasswordVault(new MemoryKeyStore()), scrub: async () => null });
		await store.ready;
		expect(error).toHaveBeenCalled();
		error.mockRestore();
		const [node] = get(store);
		expect(node.password).toBe('');

		await store.updateNode(node.id, { name: 'Renamed' });
		expect(stored(storage)[0]).toMatchObject({ name: 'Renamed', password: sealed });
		await store.updateNode(node.id, { password: 'nueva' });
		expect(stored(storage)[0].password).not.toBe(sealed);
		expect(JSON.stringify(stored(storage))).not.toContain('nueva');
	});

	it('writes changes in order and reports a write that failed', async () => {
		const { storage, vault } = setup();
		const onWriteError = vi.fn();
		let broken = false;
		const flaky = {
			...vault,
			seal: (p: string) => (broken ? Promise.reject(new Error('no key')) : vault.seal(p))
		};
		const store = createNodesStore({ storage, vault: flaky, onWriteError, scrub: async () => null });
		await Promise.all([store.add({ ...server, name: '1' }), store.add({ ...server, name: '2' }), store.remove('x')]);
		expect(stored(storage).map((r: NodeRecord) => r.name)).toEqual(['1', '2']);

		broken = true;
		await expect(store.add({ ...server, name: '3' })).rejects.toThrow('no key');
		expect(onWriteError).toHaveBeenCalledTimes(1);
		// Nothing in clear reached storage; the list on screen keeps the change.
		expect(stored(storage).map((r: NodeRecord) => r.name)).toEqual(['1', '2']);
		expect(get(store).map((r) => r.name)).toEqual(['1', '2', '3']);
		// A failed write does not hold up the next one.
		broken = false;
		await store.remove(get(store)[0].id);
		expect(stored(storage).map((r: NodeRecord) => r.name)).toEqual(['2', '3']);
	});

	it('gives a record whose id is missing or repeated a new one, stored at once, so each can be removed alone', async () => {
		const records = [
			{ ...server, id: 'dup', name: 'A' },
			{ ...server, id: 'dup', name: 'B' },
			{ ...server, name: 'C' },
			{ ...server, id: '', name: 'D' },
			{ ...server, id: 7, name: 'E' },
			{ ...server, id: 'ok', name: 'F' }
		];
		const { storage, make } = setup(JSON.stringify(records));
		const store = make();
		await store.ready;
		const ids = get(store).map((r) => r.id);
		expect(ids[0]).toBe('dup');
		expect(ids[5]).toBe('ok');
		expect(new Set(ids).size).toBe(6);
		for (const id of ids) expect(id).toMatch(/^[0-9a-z]{1,9}$/);
		await vi.waitFor(() => expect(stored(storage).map((r: NodeRecord) => r.id)).toEqual(ids));
		// The next start reads the same ids.
		const again = make();
		await again.ready;
		expect(get(again).map((r) => r.id)).toEqual(ids);

		await store.remove(ids[1]);
		expect(get(store).map((r) => r.name)).toEqual(['A', 'C', 'D', 'E', 'F']);
		await store.updateNode('dup', { name: 'A2' });
		expect(stored(storage).map((r: NodeRecord) => r.name)).toEqual(['A2', 'C', 'D', 'E', 'F']);
	});

	it('never hands out an id the list already has, nor takes one from the added fields', async () => {
		const { make } = setup(JSON.stringify([{ ...server, id: 'taken' }]));
		const store = make();
		const random = vi.spyOn(Math, 'random');
		// 'taken' in base 36 after "0.", then a fresh one.
		random.mockReturnValueOnce(parseInt('taken', 36) / 36 ** 5).mockReturnValueOnce(0.5);
		await store.add({ ...server, id: 'taken', name: 'Nuevo' });
		random.mockRestore();
		const ids = get(store).map((r) => r.id);
		expect(ids[0]).toBe('taken');
		expect(ids[1]).not.toBe('taken');
		expect(ids[1]).not.toBe('');
	});
});
