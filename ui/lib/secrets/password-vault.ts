// Server passwords are never written to local storage in clear. Each one is sealed with
// AES-GCM (256-bit key, fresh 96-bit IV per seal) and stored as the versioned text
//   "tessel-secret:" + version + ":" + base64(IV) + ":" + base64(ciphertext with its tag)
// The version names the key that sealed it:
//   v2: the sealing key kept in this profile's IndexedDB only wrapped (AES-KW) by a secret that
//       the desktop's Secret Service (GNOME Keyring, KWallet) keeps for this user. The profile
//       folder alone, copied by another user or kept in a backup, opens nothing.
//   v1: the profile's own key, kept as a non-extractable CryptoKey in its IndexedDB. WebKitGTK
//       stores such a key as it is, so it is only as private as the profile folder (0700, files
//       0600). Used only where no Secret Service runs; once one does, the v1 passwords are
//       sealed again with a v2 key and the v1 key is forgotten.
//
// What it does not protect against: anything running as this user while the Secret Service is
// unlocked; script running in the page, which can decrypt; the plain password lives in the
// page's memory while the list is loaded, and is sent to the native core with every remote
// command.

export const SEALED_PREFIX = 'tessel-secret:';
const SEALED = /^tessel-secret:(v[12]):([A-Za-z0-9+/]{16}):([A-Za-z0-9+/]+={0,2})$/;
const IV_BYTES = 12;

/** Where the keys live: IndexedDB in the program, memory in tests. */
export interface KeyStore {
	load(name: string): Promise<unknown>;
	save(name: string, value: unknown): Promise<void>;
	remove(name: string): Promise<void>;
}

/**
 * The Secret Service's secret for this user (base64), made there on first use; null where no
 * Secret Service runs. Rejects when one runs but would not give it (locked, refused).
 */
export type SecretSource = () => Promise<string | null>;

export const LOCAL_KEY = 'node-passwords';
export const WRAPPED_KEY = 'node-passwords-wrapped';

export const NO_SECRET_SERVICE =
	'the saved passwords are sealed with a key kept by the Secret Service, which is not available';

export interface PasswordVault {
	seal(plain: string): Promise<string>;
	open(stored: string): Promise<string>;
	/** Whether a stored password should be sealed again: plain, or sealed with a key being retired. */
	stale(stored: string): Promise<boolean>;
	/** Forgets the key being retired, once nothing stored needs it; answers whether there was one. */
	retire(): Promise<boolean>;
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

interface Keys {
	/** The key new seals use, and the version it writes. */
	version: 'v1' | 'v2';
	sealing: CryptoKey;
}

const GCM = { name: 'AES-GCM', length: 256 } as const;
const USES: KeyUsage[] = ['encrypt', 'decrypt'];

export function createPasswordVault(
	store: KeyStore,
	secret: SecretSource = async () => null,
	subtle: SubtleCrypto = globalThis.crypto?.subtle
): PasswordVault {
	let keys: Promise<Keys> | null = null;

	async function localKey(create: boolean): Promise<CryptoKey | undefined> {
		const kept = (await store.load(LOCAL_KEY)) as CryptoKey | undefined;
		if (kept || !create) return kept;
		const made = (await subtle.generateKey(GCM, false, USES)) as CryptoKey;
		await store.save(LOCAL_KEY, made);
		return made;
	}

	async function wrappedKey(secretText: string): Promise<CryptoKey> {
		const wrapping = await subtle.importKey('raw', fromBase64(secretText), 'AES-KW', false, ['wrapKey', 'unwrapKey']);
		const unwrap = (wrapped: BufferSource) => subtle.unwrapKey('raw', wrapped, wrapping, 'AES-KW', GCM, false, USES);
		const kept = (await store.load(WRAPPED_KEY)) as ArrayBuffer | undefined;
		if (kept) return unwrap(kept);
		// Made extractable only to be wrapped; the key in use is the non-extractable unwrapped one.
		const fresh = (await subtle.generateKey(GCM, true, USES)) as CryptoKey;
		const wrapped = await subtle.wrapKey('raw', fresh, wrapping, 'AES-KW');
		await store.save(WRAPPED_KEY, wrapped);
		return unwrap(wrapped);
	}

	function getKeys(): Promise<Keys> {
		keys ??= (async () => {
			if (!subtle) throw new Error('WebCrypto is not available');
			let secretText: string | null = null;
			let secretError: unknown = null;
			try {
				secretText = await secret();
			} catch (err) {
				secretError = err;
			}
			if (secretText) return { version: 'v2', sealing: await wrappedKey(secretText) };
			// A profile whose key the Secret Service wraps never falls back to a weaker key.
			if (await store.load(WRAPPED_KEY)) throw new Error(secretError ? String(secretError) : NO_SECRET_SERVICE);
			// A Secret Service that runs but refused this time (locked, dismissed): the v1 key is
			// used meanwhile and wrapped at a later start.
			return { version: 'v1', sealing: (await localKey(true)) as CryptoKey };
		})();
		// A failed attempt (key store or Secret Service unavailable) is retried on the next call.
		keys.catch(() => (keys = null));
		return keys;
	}

	return {
		async seal(plain) {
			const { version, sealing } = await getKeys();
			const iv = globalThis.crypto.getRandomValues(new Uint8Array(IV_BYTES));
			const sealed = await subtle.encrypt({ name: 'AES-GCM', iv }, sealing, new TextEncoder().encode(plain));
			return `${SEALED_PREFIX}${version}:${toBase64(iv)}:${toBase64(new Uint8Array(sealed))}`;
		},
		async open(stored) {
			if (!isSealed(stored)) return stored;
			const m = SEALED.exec(stored);
			if (!m) throw new Error('unknown protected password format');
			const { version, sealing } = await getKeys();
			let key: CryptoKey | undefined = sealing;
			if (m[1] !== version) {
				// A v2 password in a session without the Secret Service never reaches here (getKeys failed).
				key = m[1] === 'v1' ? await localKey(false) : undefined;
				if (!key) throw new Error(`no key for a ${m[1]} protected password`);
			}
			const plain = await subtle.decrypt({ name: 'AES-GCM', iv: fromBase64(m[2]) }, key, fromBase64(m[3]));
			return new TextDecoder().decode(plain);
		},
		async stale(stored) {
			if (!isSealed(stored)) return true;
			const { version } = await getKeys();
			return version === 'v2' && stored.startsWith(`${SEALED_PREFIX}v1:`);
		},
		async retire() {
			const { version } = await getKeys();
			if (version !== 'v2' || !(await store.load(LOCAL_KEY))) return false;
			await store.remove(LOCAL_KEY);
			return true;
		}
	};
}

export class MemoryKeyStore implements KeyStore {
	readonly items = new Map<string, unknown>();
	async load(name: string) {
		return this.items.get(name);
	}
	async save(name: string, value: unknown) {
		this.items.set(name, value);
	}
	async remove(name: string) {
		this.items.delete(name);
	}
}

const DB_NAME = 'tessel';
const DB_STORE = 'keys';

function request<T>(req: IDBRequest<T>): Promise<T> {
	return new Promise((resolve, reject) => {
		req.onsuccess = () => resolve(req.result);
		req.onerror = () => reject(req.error);
	});
}

/** Keeps CryptoKey objects and wrapped keys (structured clone) in the profile's IndexedDB. */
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

	async load(name: string): Promise<unknown> {
		const db = await this.open();
		return request(db.transaction(DB_STORE, 'readonly').objectStore(DB_STORE).get(name));
	}

	private async write(change: (store: IDBObjectStore) => void): Promise<void> {
		const db = await this.open();
		const tx = db.transaction(DB_STORE, 'readwrite');
		change(tx.objectStore(DB_STORE));
		await new Promise<void>((resolve, reject) => {
			tx.oncomplete = () => resolve();
			tx.onerror = tx.onabort = () => reject(tx.error);
		});
	}

	save(name: string, value: unknown): Promise<void> {
		return this.write((s) => s.put(value, name));
	}

	remove(name: string): Promise<void> {
		return this.write((s) => s.delete(name));
	}
}
