import { describe, expect, it } from 'vitest';
import {
	createPasswordVault,
	isSealed,
	LOCAL_KEY,
	MemoryKeyStore,
	NO_SECRET_SERVICE,
	WRAPPED_KEY,
	type SecretSource
} from './password-vault';

// A Secret Service's secret: 32 random bytes as base64, as the native side hands it.
function newSecret(): string {
	return btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(32))));
}
const withSecret = (secret: string): SecretSource => async () => secret;
const noService: SecretSource = async () => null;

describe('password vault', () => {
	for (const [mode, version, source] of [
		['without a Secret Service', 'v1', noService],
		['with a Secret Service', 'v2', withSecret(newSecret())]
	] as const) {
		it(`seals to a versioned text that opens back to the password (${mode})`, async () => {
			const vault = createPasswordVault(new MemoryKeyStore(), source);
			for (const plain of ['s3cret', '', 'contraseña ñ €', "it's \"quoted\"", 'x'.repeat(500)]) {
				const sealed = await vault.seal(plain);
				expect(sealed).toMatch(new RegExp(`^tessel-secret:${version}:[A-Za-z0-9+/]{16}:[A-Za-z0-9+/=]+$`));
				if (plain) expect(sealed).not.toContain(plain);
				expect(await vault.open(sealed)).toBe(plain);
			}
		});
	}

	it('uses a fresh IV for every seal', async () => {
		const vault = createPasswordVault(new MemoryKeyStore());
		const a = await vault.seal('same');
		const b = await vault.seal('same');
		expect(a).not.toBe(b);
		expect(a.split(':')[2]).not.toBe(b.split(':')[2]);
	});

	it('without a Secret Service keeps one non-extractable key in its key store and reuses it', async () => {
		const keys = new MemoryKeyStore();
		const sealed = await createPasswordVault(keys, noService).seal('pw');
		const key = keys.items.get(LOCAL_KEY) as CryptoKey;
		expect(key.extractable).toBe(false);
		expect(key.algorithm.name).toBe('AES-GCM');
		expect(keys.items.has(WRAPPED_KEY)).toBe(false);
		// A later page load (new vault, same profile) opens it.
		expect(await createPasswordVault(keys, noService).open(sealed)).toBe('pw');
		// Another profile does not.
		await expect(createPasswordVault(new MemoryKeyStore()).open(sealed)).rejects.toBeDefined();
	});

	it('with a Secret Service keeps only the wrapped key, which opens with that secret alone', async () => {
		const secret = newSecret();
		const keys = new MemoryKeyStore();
		const sealed = await createPasswordVault(keys, withSecret(secret)).seal('pw');
		expect([...keys.items.keys()]).toEqual([WRAPPED_KEY]);
		// The 256-bit key wrapped by AES-KW: 40 bytes.
		expect((keys.items.get(WRAPPED_KEY) as ArrayBuffer).byteLength).toBe(40);
		expect(await createPasswordVault(keys, withSecret(secret)).open(sealed)).toBe('pw');
		// The same profile copied, opened with another user's secret, without any, or while the
		// Secret Service refuses: nothing opens, and no weaker key is made in its place.
		const copies: [string, SecretSource][] = [
			['another secret', withSecret(newSecret())],
			['no Secret Service', noService],
			['a refusal', () => Promise.reject('locked')]
		];
		for (const [what, source] of copies) {
			const copy = new MemoryKeyStore();
			copy.items.set(WRAPPED_KEY, keys.items.get(WRAPPED_KEY));
			const vault = createPasswordVault(copy, source);
			await expect(vault.open(sealed), what).rejects.toBeDefined();
			await expect(vault.seal('new'), what).rejects.toBeDefined();
			expect(copy.items.has(LOCAL_KEY), what).toBe(false);
		}
		await expect(
			(async () => {
				const copy = new MemoryKeyStore();
				copy.items.set(WRAPPED_KEY, keys.items.get(WRAPPED_KEY));
				return createPasswordVault(copy, noService).open(sealed);
			})()
		).rejects.toThrow(NO_SECRET_SERVICE);
	});

	it('once a Secret Service runs, marks v1 and plain passwords stale, opens v1 and retires its key on request', async () => {
		const keys = new MemoryKeyStore();
		const before = createPasswordVault(keys, noService);
		const old = await before.seal('old-pw');
		expect(await before.stale(old)).toBe(false);
		expect(await before.stale('plain')).toBe(true);
		expect(await before.retire()).toBe(false);

		const after = createPasswordVault(keys, withSecret(newSecret()));
		expect(await after.open(old)).toBe('old-pw');
		expect(await after.stale(old)).toBe(true);
		expect(await after.stale('plain')).toBe(true);
		const resealed = await after.seal('old-pw');
		expect(resealed.startsWith('tessel-secret:v2:')).toBe(true);
		expect(await after.stale(resealed)).toBe(false);
		expect(await after.retire()).toBe(true);
		expect(keys.items.has(LOCAL_KEY)).toBe(false);
		expect(await after.retire()).toBe(false);
		await expect(after.open(old)).rejects.toBeDefined();
		expect(await after.open(resealed)).toBe('old-pw');
	});

	it('uses the v1 key while a running Secret Service refuses a profile that has no wrapped key yet', async () => {
		const keys = new MemoryKeyStore();
		const sealed = await createPasswordVault(keys, () => Promise.reject('dismissed')).seal('pw');
		expect(sealed.startsWith('tessel-secret:v1:')).toBe(true);
		expect(await createPasswordVault(keys, withSecret(newSecret())).open(sealed)).toBe('pw');
	});

	it('reads plain text as itself and refuses damaged or unknown sealed texts', async () => {
		const vault = createPasswordVault(new MemoryKeyStore());
		const sealed = await vault.seal('pw');
		expect(await vault.open('plain-password')).toBe('plain-password');
		expect(isSealed('plain-password')).toBe(false);
		const last = sealed.at(-3) === 'A' ? 'B' : 'A';
		const damaged = [
			sealed.slice(0, -3) + last + sealed.slice(-2),
			sealed.replace(':v1:', ':v2:'),
			sealed.replace(':v1:', ':v3:'),
			'tessel-secret:v1:short:AAAA',
			'tessel-secret:'
		];
		for (const text of damaged) await expect(vault.open(text), text).rejects.toBeDefined();
	});

	it('tries the key store and the Secret Service again after they failed', async () => {
		let failStore = true;
		let failSecret = true;
		const inner = new MemoryKeyStore();
		const keys = {
			load: (n: string) => (failStore ? Promise.reject(new Error('no db')) : inner.load(n)),
			save: (n: string, v: unknown) => inner.save(n, v),
			remove: (n: string) => inner.remove(n)
		};
		const secret = newSecret();
		const vault = createPasswordVault(keys, () => (failSecret ? Promise.reject('locked') : Promise.resolve(secret)));
		await expect(vault.seal('pw')).rejects.toThrow('no db');
		failStore = false;
		failSecret = false;
		const sealed = await vault.seal('pw');
		expect(sealed.startsWith('tessel-secret:v2:')).toBe(true);
		expect(await vault.open(sealed)).toBe('pw');
	});
});
