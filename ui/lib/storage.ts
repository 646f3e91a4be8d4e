// Page-side persistence: one JSON value per "tessel_" key in the web view's local storage.
// Lists are written back whole; tests hand in a MemoryStorage.

export interface KeyValueStorage {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
	removeItem(key: string): void;
}

export class MemoryStorage implements KeyValueStorage {
	readonly items = new Map<string, string>();

	constructor(initial: Record<string, string> = {}) {
		for (const [k, v] of Object.entries(initial)) this.items.set(k, v);
	}
	getItem(key: string): string | null {
		return this.items.has(key) ? (this.items.get(key) as string) : null;
	}
	setItem(key: string, value: string): void {
		this.items.set(key, String(value));
	}
	removeItem(key: string): void {
		this.items.delete(key);
	}
}

/** The web view's local storage, or a throwaway memory store where there is none. */
export function pageStorage(): KeyValueStorage {
	try {
		if (typeof localStorage !== 'undefined' && localStorage) return localStorage;
	} catch {
		// Storage access can throw when the profile forbids it.
	}
	return new MemoryStorage();
}

/**
 * Reads a stored JSON list. A missing value is an empty list; so is one that does not
 * parse (reported through `onParseError`) or that parses to something other than an array.
 */
export function readList<T>(storage: KeyValueStorage, key: string, onParseError?: (err: unknown) => void): T[] {
	const raw = storage.getItem(key);
	if (raw === null) return [];
	let value: unknown;
	try {
		value = JSON.parse(raw);
	} catch (err) {
		onParseError?.(err);
		return [];
	}
	return Array.isArray(value) ? (value as T[]) : [];
}

export function writeList<T>(storage: KeyValueStorage, key: string, list: readonly T[]): void {
	storage.setItem(key, JSON.stringify(list));
}

/**
 * Gives every record an id that no other record of the list has: a missing, empty or
 * repeated id is replaced by a fresh one (the first holder of an id keeps it). Lists are
 * drawn keyed by id and edited by id, so a repeat would blank the list or hit two records.
 * Answers whether any id changed.
 */
export function makeIdsUnique(list: { id?: unknown }[], fresh: () => string): boolean {
	const taken = new Set(list.map((r) => r.id).filter((id): id is string => typeof id === 'string' && id !== ''));
	const seen = new Set<string>();
	let changed = false;
	for (const record of list) {
		const kept = record.id;
		if (typeof kept === 'string' && kept !== '' && !seen.has(kept)) {
			seen.add(kept);
			continue;
		}
		let id: string;
		do id = fresh();
		while (id === '' || taken.has(id));
		taken.add(id);
		seen.add(id);
		record.id = id;
		changed = true;
	}
	return changed;
}

/** A random UUID; falls back to getRandomValues where randomUUID is missing. */
export function newUuid(c: Pick<Crypto, 'getRandomValues'> & Partial<Pick<Crypto, 'randomUUID'>> = globalThis.crypto): string {
	if (typeof c?.randomUUID === 'function') return c.randomUUID();
	const b = c.getRandomValues(new Uint8Array(16));
	b[6] = (b[6] & 0x0f) | 0x40;
	b[8] = (b[8] & 0x3f) | 0x80;
	const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
	return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
