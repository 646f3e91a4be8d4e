// Server passwords are never written to local storage in clear. Each one is sealed with
// AES-GCM (256-bit key, fresh 96-bit IV per seal) and stored as the versioned text
//   "tessel-secret:v1:" + base64(IV) + ":" + base64(ciphertext with its tag)
// The key is made by WebCrypto as non-extractable and kept in this profile's IndexedDB,
// so page scripts can use it but never read its bytes.
//
// What it protects against: the server list being read from the local-storage file, a
// copy of it, or the developer tools' storage view; a sealed text copied into another
// profile or machine does not open there; tampered ciphertext is detected.
// What it does not: anything running as this user can read the whole profile directory,
// key store included (WebKit keeps the key wrapped on disk, not behind a login secret);
// script running in the page can decrypt; the plain password lives in the page's memory
// while the list is loaded, and is sent to the native core with every remote command.

export const SEALED_PREFIX = 'tessel-secret:';
const V1 = /^tessel-secret:v1:([A-Za-z0-9+/]{16}):([A-Za-z0-9+/]+={0,2})$/;
const IV_BYTES = 12;

export interface KeyStore {
	load(): Promise<CryptoKey | undefined>;
	save(key: CryptoKey): Promise<void>;
}

export interface PasswordVault {
	seal(plain: string): Promise<string>;
	open(stored: string): Promise<string>;
}

/** A stored password that is still plain text reads as itself. */
export function isSealed(stored: string): boolean {
	return stored.startsWith(SEALED_PREFIX);
}

function toBase64(bytes: Uint8Array): string {
	let bin = '';
	for (const b of bytes) bin += String.fromCharCode(b);
	return btoa(bin);
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
	const bin = atob(text);
	const out = new Uint8Array(bin.length);
	for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
	return out;
}

export function createPasswordVault(keys: KeyStore, subtle: SubtleCrypto = globalThis.crypto?.subtle): PasswordVault {
	let key: Promise<CryptoKey> | null = null;

	function getKey(): Promise<CryptoKey> {
		key ??= (async () => {
			if (!subtle) throw new Error('WebCrypto is not available');
			const existing = await keys.load();
			if (existing) return existing;
			const made = (await subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, [
				'encrypt',
				'decrypt'
			])) as CryptoKey;
			await keys.save(made);
			return made;
		})();
		// A failed attempt (key store unavailable) is retried on the next call.
		key.catch(() => (key = null));
		return key;
	}

	return {
		async seal(plain) {
			const k = await getKey();
			const iv = globalThis.crypto.getRandomValues(new Uint8Array(IV_BYTES));
			const sealed = await subtle.encrypt({ name: 'AES-GCM', iv }, k, new TextEncoder().encode(plain));
			return `${SEALED_PREFIX}v1:${toBase64(iv)}:${toBase64(new Uint8Array(sealed))}`;
		},
		async open(stored) {
			if (!isSealed(stored)) return stored;
			const m = V1.exec(stored);
			if (!m) throw new Error('unknown protected password format');
			const k = await getKey();
			const plain = await subtle.decrypt({ name: 'AES-GCM', iv: fromBase64(m[1]) }, k, fromBase64(m[2]));
			return new TextDecoder().decode(plain);
		}
	};
}

export class MemoryKeyStore implements KeyStore {
	key: CryptoKey | undefined;
	async load() {
		return this.key;
	}
	async save(key: CryptoKey) {
		this.key = key;
	}
}

const DB_NAME = 'tessel';
const DB_STORE = 'keys';
const KEY_NAME = 'node-passwords';

function request<T>(req: IDBRequest<T>): Promise<T> {
	return new Promise((resolve, reject) => {
		req.onsuccess = () => resolve(req.result);
		req.onerror = () => reject(req.error);
	});
}

/** Keeps the CryptoKey object itself (structured clone) in the profile's IndexedDB. */
export class IndexedDbKeyStore implements KeyStore {
	private db: Promise<IDBDatabase> | null = null;

	private open(): Promise<IDBDatabase> {
		this.db ??= new Promise((resolve, reject) => {
			if (typeof indexedDB === 'undefined') return reject(new Error('IndexedDB is not available'));
			const req = indexedDB.open(DB_NAME, 1);
			req.onupgradeneeded = () => req.result.createObjectStore(DB_STORE);
			req.onsuccess = () => resolve(req.result);
			req.onerror = () => reject(req.error);
		});
		this.db.catch(() => (this.db = null));
		return this.db;
	}

	async load(): Promise<CryptoKey | undefined> {
		const db = await this.open();
		return request(db.transaction(DB_STORE, 'readonly').objectStore(DB_STORE).get(KEY_NAME));
	}

	async save(key: CryptoKey): Promise<void> {
		const db = await this.open();
		const tx = db.transaction(DB_STORE, 'readwrite');
		tx.objectStore(DB_STORE).put(key, KEY_NAME);
		await new Promise<void>((resolve, reject) => {
			tx.oncomplete = () => resolve();
			tx.onerror = tx.onabort = () => reject(tx.error);
		});
	}
}
