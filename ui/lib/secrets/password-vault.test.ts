import { describe, expect, it } from 'vitest';
import { createPasswordVault, isSealed, MemoryKeyStore } from './password-vault';

describe('password vault', () => {
	it('seals to a versioned text that opens back to the password', async () => {
		const vault = createPasswordVault(new MemoryKeyStore());
		for (const plain of ['s3cret', '', 'contraseña ñ €', "it's \"quoted\"", 'x'.repeat(500)]) {
			const sealed = await vault.seal(plain);
			expect(sealed).toMatch(/^tessel-secret:v1:[A-Za-z0-9+/]{16}:[A-Za-z0-9+/=]+$/);
			if (plain) expect(sealed).not.toContain(plain);
			expect(await vault.open(sealed)).toBe(plain);
		}
	});

	it('uses a fresh IV for every seal', async () => {
		const vault = createPasswordVault(new MemoryKeyStore());
		const a = await vault.seal('same');
		const b = await vault.seal('same');
		expect(a).not.toBe(b);
		expect(a.split(':')[2]).not.toBe(b.split(':')[2]);
	});

	it('keeps one non-extractable key in its key store and reuses it', async () => {
		const keys = new MemoryKeyStore();
		const sealed = await createPasswordVault(keys).seal('pw');
		expect(keys.key?.extractable).toBe(false);
		expect(keys.key?.algorithm.name).toBe('AES-GCM');
		// A later page load (new vault, same profile) opens it.
		expect(await createPasswordVault(keys).open(sealed)).toBe('pw');
		// Another profile does not.
		await expect(createPasswordVault(new MemoryKeyStore()).open(sealed)).rejects.toBeDefined();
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
			'tessel-secret:v1:short:AAAA',
			'tessel-secret:'
		];
		for (const text of damaged) await expect(vault.open(text), text).rejects.toBeDefined();
	});

	it('tries the key store again after it failed', async () => {
		let fail = true;
		const inner = new MemoryKeyStore();
		const keys = {
			load: () => (fail ? Promise.reject(new Error('no db')) : inner.load()),
			save: (k: CryptoKey) => inner.save(k)
		};
		const vault = createPasswordVault(keys);
		await expect(vault.seal('pw')).rejects.toThrow('no db');
		fail = false;
		expect(await vault.open(await vault.seal('pw'))).toBe('pw');
	});
});
