import { writable, type Readable } from 'svelte/store';
import { toastStore } from './toast';
import { makeIdsUnique, pageStorage, type KeyValueStorage } from '$lib/storage';
import { createPasswordVault, IndexedDbKeyStore, isSealed, type PasswordVault } from '$lib/secrets/password-vault';
import { invoke } from '$lib/bridge';

export const NODES_KEY = 'tessel_nodes';

/** One saved server. Records may carry further fields; they are kept as they are. */
export interface NodeRecord {
	id: string;
	name: string;
	ip: string;
	user: string;
	port: number;
	password: string;
	isGuest?: boolean;
	[extra: string]: unknown;
}

export type NodeFields = Omit<NodeRecord, 'id'> & { id?: string };

/**
 * Every change is published at once and then written; the promise of a change rejects when
 * its write failed (after `onWriteError` has been told), so a caller never reports it saved.
 */
export interface NodesStore extends Readable<NodeRecord[]> {
	/** Settles once the stored list has been read and its passwords opened. */
	readonly ready: Promise<void>;
	add(fields: NodeFields): Promise<void>;
	updateNode(id: string, fields: Partial<NodeRecord>): Promise<void>;
	remove(id: string): Promise<void>;
	set(list: NodeRecord[]): Promise<void>;
}

export interface NodesStoreOptions {
	storage?: KeyValueStorage;
	vault?: PasswordVault;
	/** Told about a list that could not be written; the list on screen is kept. */
	onWriteError?: (err: unknown) => void;
	/**
	 * Asked, once the stored list no longer holds a password in clear or sealed with a retired
	 * key, to wipe the storage's leftovers of the old value (free pages, write-ahead log).
	 * `value` is the list as written, which the storage holds once the write has landed.
	 */
	scrub?: (key: string, value: string) => Promise<unknown>;
}

export function newNodeId(): string {
	return Math.random().toString(36).substring(2, 11);
}

function parseStored(raw: string | null): Record<string, unknown>[] {
	if (raw === null) return [];
	try {
		const value = JSON.parse(raw);
		return Array.isArray(value) ? value.filter((r) => r !== null && typeof r === 'object') : [];
	} catch {
		return [];
	}
}

export function createNodesStore(options: NodesStoreOptions = {}): NodesStore {
	const storage = options.storage ?? pageStorage();
	const vault =
		options.vault ??
		createPasswordVault(new IndexedDbKeyStore(), () => invoke<string | null>('plugin:vault|secret'));
	const onWriteError = options.onWriteError ?? ((err) => console.error('Error saving servers:', err));
	const scrub = options.scrub ?? ((key, value) => invoke('plugin:vault|scrub', { key, value }));

	let list: NodeRecord[] = [];
	const { subscribe, set: publish } = writable<NodeRecord[]>(list);

	// Sealed passwords that could not be opened (key store lost or damaged text): the record
	// is handed out without a password, and the sealed text is written back untouched until
	// the user gives the server a new one.
	const unreadable = new WeakMap<NodeRecord, string>();

	// Whether the stored value still holds a password in clear or under a retired key: the next
	// write replaces it, and then its leftovers in the storage files are wiped.
	let leftovers = false;
	let lastWritten = '';

	async function retireAndScrub(): Promise<void> {
		const retired = await vault.retire().catch((err) => {
			console.error('Error forgetting the retired password key:', err);
			return false;
		});
		if (!leftovers && !retired) return;
		leftovers = false;
		await scrub(NODES_KEY, lastWritten).catch((err) => console.error('Error wiping the old server list:', err));
	}

	const ready = (async () => {
		const raw = storage.getItem(NODES_KEY);
		lastWritten = raw ?? '[]';
		const stored = parseStored(raw);
		const passwords = stored.map((r) => r.password).filter((p): p is string => typeof p === 'string' && p !== '');
		const stale = await Promise.all(passwords.map((p) => vault.stale(p).catch(() => false)));
		leftovers = stale.some(Boolean);
		// Passwords sealed with a key that is being retired are sealed again now, so that the
		// key can go; a password still in clear waits for the next write, as any change does.
		const rekey = passwords.some((p, i) => stale[i] && isSealed(p));
		list = await Promise.all(
			stored.map(async (raw) => {
				const record = { ...raw } as NodeRecord;
				if (typeof raw.password === 'string' && isSealed(raw.password)) {
					try {
						record.password = await vault.open(raw.password);
					} catch (err) {
						console.error('Error reading a saved password:', err);
						record.password = '';
						unreadable.set(record, raw.password);
					}
				}
				return record;
			})
		);
		// The lobby draws and deletes servers by id, and a workspace is opened by it: a record
		// whose id is missing or repeats another's gets a new one, stored at once so that the
		// next start finds the same.
		const renamed = makeIdsUnique(list, newNodeId);
		publish(list);
		if (renamed || rekey) void persist(list).catch(() => {});
		else if (!leftovers && passwords.length > 0) void retireAndScrub();
	})();

	async function storedForm(record: NodeRecord): Promise<Record<string, unknown>> {
		const kept = unreadable.get(record);
		if (kept !== undefined && record.password === '') return { ...record, password: kept };
		if (typeof record.password !== 'string' || record.password === '') return { ...record };
		return { ...record, password: await vault.seal(record.password) };
	}

	// Writes run one after another so the last change is the one left in storage; a failed
	// write does not stop the ones after it.
	let writes: Promise<void> = Promise.resolve();
	function persist(snapshot: NodeRecord[]): Promise<void> {
		const write = writes.then(async () => {
			const sealed = await Promise.all(snapshot.map(storedForm));
			const text = JSON.stringify(sealed);
			storage.setItem(NODES_KEY, text);
			lastWritten = text;
			if (sealed.every((r) => typeof r.password !== 'string' || r.password === '' || isSealed(r.password)))
				void retireAndScrub();
		});
		writes = write.catch(onWriteError);
		return write;
	}

	// A change made before the stored list is in lands on top of it, not instead of it.
	async function change(next: (current: NodeRecord[]) => NodeRecord[]): Promise<void> {
		await ready;
		list = next(list);
		makeIdsUnique(list, newNodeId);
		publish(list);
		await persist(list);
	}

	function carryUnreadable(from: NodeRecord, to: NodeRecord): NodeRecord {
		const kept = unreadable.get(from);
		if (kept !== undefined) unreadable.set(to, kept);
		return to;
	}

	return {
		subscribe,
		ready,
		// The new record's id is made unique against the list by change().
		add: (fields) => change((cur) => [...cur, { ...fields, id: '' } as NodeRecord]),
		updateNode: (id, fields) =>
			change((cur) => cur.map((r) => (r.id === id ? carryUnreadable(r, { ...r, ...fields }) : r))),
		remove: (id) => change((cur) => cur.filter((r) => r.id !== id)),
		set: (next) => change(() => [...next])
	};
}

export const nodesStore = createNodesStore({
	onWriteError: (err) => toastStore.error(`No se pudo guardar la lista de servidores: ${err instanceof Error ? err.message : err}`)
});
