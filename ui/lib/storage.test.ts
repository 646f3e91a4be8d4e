import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage, newUuid, readList, writeList } from './storage';

describe('readList', () => {
	it('reads stored lists and treats anything else as an empty list', () => {
		const cases: [string | null, unknown[], boolean][] = [
			[null, [], false],
			['[1,{"a":2}]', [1, { a: 2 }], false],
			['[]', [], false],
			['{"a":1}', [], false],
			['"text"', [], false],
			['null', [], false],
			['not json', [], true],
			['', [], true]
		];
		for (const [raw, expected, reportsError] of cases) {
			const storage = new MemoryStorage(raw === null ? {} : { k: raw });
			const onError = vi.fn();
			expect(readList(storage, 'k', onError), String(raw)).toEqual(expected);
			expect(onError).toHaveBeenCalledTimes(reportsError ? 1 : 0);
			// Reading never rewrites what is stored.
			expect(storage.getItem('k')).toBe(raw);
		}
	});

	it('round-trips what writeList stored', () => {
		const storage = new MemoryStorage();
		writeList(storage, 'tessel_x', [{ id: 'a', text: 'ñ "q"' }]);
		expect(readList(storage, 'tessel_x')).toEqual([{ id: 'a', text: 'ñ "q"' }]);
	});
});

describe('newUuid', () => {
	it('makes version 4 UUIDs with or without crypto.randomUUID', () => {
		const shape = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
		const withoutRandomUuid: Pick<Crypto, 'getRandomValues'> = { getRandomValues: (a) => crypto.getRandomValues(a) };
		for (const make of [() => newUuid(), () => newUuid(withoutRandomUuid)]) {
			const a = make();
			expect(a).toMatch(shape);
			expect(make()).not.toBe(a);
		}
	});
});
