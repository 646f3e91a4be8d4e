import { describe, expect, it } from 'vitest';
import { batchToast, runBatch, type BatchItem } from './upload-batch';

// Items that finish when the test says, so the order of events is the test's.
function gated(names: string[], fails: string[] = []) {
	const started: string[] = [];
	const release = new Map<string, () => void>();
	const items: BatchItem[] = names.map((name) => ({
		name,
		run: () => {
			started.push(name);
			return new Promise<void>((resolve, reject) => {
				release.set(name, () => (fails.includes(name) ? reject(`${name} refused`) : resolve()));
			});
		}
	}));
	const finish = async (name: string) => {
		release.get(name)!();
		// Lets the batch's own continuations run.
		for (let i = 0; i < 5; i++) await Promise.resolve();
	};
	return { items, started, finish };
}

describe('runBatch', () => {
	it('keeps at most atOnce files under way, starts them in drop order, and answers failures in drop order', async () => {
		const g = gated(['a', 'b', 'c', 'd', 'e'], ['d', 'b']);
		const done = runBatch(g.items, { atOnce: 2 });
		expect(g.started).toEqual(['a', 'b']);
		await g.finish('b');
		expect(g.started).toEqual(['a', 'b', 'c']);
		await g.finish('c');
		await g.finish('d');
		expect(g.started).toEqual(['a', 'b', 'c', 'd', 'e']);
		await g.finish('e');
		await g.finish('a');
		expect(await done).toEqual([
			{ name: 'b', error: 'b refused' },
			{ name: 'd', error: 'd refused' }
		]);
	});

	it('lists the folder again as files arrive, at most once per interval and never twice at once', async () => {
		let clock = 0;
		const relists: number[] = [];
		let endRelist: () => void = () => {};
		const g = gated(['a', 'b', 'c', 'd']);
		const done = runBatch(g.items, {
			atOnce: 4,
			relistEveryMs: 1000,
			now: () => clock,
			relist: () => {
				relists.push(clock);
				return new Promise<void>((r) => (endRelist = r));
			}
		});
		await g.finish('a'); // too soon after the start
		clock = 1500;
		await g.finish('b'); // lists
		clock = 3000;
		await g.finish('c'); // the listing before is still under way
		expect(relists).toEqual([1500]);
		endRelist();
		await Promise.resolve();
		clock = 3200;
		await g.finish('d'); // the interval counts from the last listing's start
		expect(relists).toEqual([1500, 3200]);
		endRelist();
		expect(await done).toEqual([]);
	});

	it('waits for a listing under way before it answers', async () => {
		let clock = 0;
		let endRelist: () => void = () => {};
		const g = gated(['a']);
		const done = runBatch(g.items, {
			now: () => clock,
			relist: () => new Promise<void>((r) => (endRelist = r))
		});
		clock = 5000;
		await g.finish('a');
		let settled = false;
		void done.then(() => (settled = true));
		for (let i = 0; i < 5; i++) await Promise.resolve();
		expect(settled).toBe(false);
		endRelist();
		await done;
	});
});

describe('batchToast', () => {
	it.each([
		{ total: 1, failures: [], single: 'a.txt', type: 'success', message: 'Subido: a.txt' },
		{ total: 1, failures: [{ name: 'a.txt', error: 'Failure: Failure' }], single: 'a.txt', type: 'error', message: 'Error subiendo a.txt: Failure: Failure' },
		{ total: 2000, failures: [], single: 'n1', type: 'success', message: 'Subidos 2000 archivos' },
		{
			total: 3,
			failures: [{ name: 'b', error: 'x' }],
			single: 'a',
			type: 'error',
			message: 'Subidos 2 de 3 archivos\nError subiendo b: x'
		},
		{
			total: 10,
			failures: ['a', 'b', 'c', 'd'].map((name) => ({ name, error: 'e' })),
			single: 'a',
			type: 'error',
			message: 'Subidos 6 de 10 archivos\nError subiendo a: e\nError subiendo b: e\nError subiendo c: e\ny 1 error más'
		},
		{
			total: 10,
			failures: ['a', 'b', 'c', 'd', 'e'].map((name) => ({ name, error: 'e' })),
			single: 'a',
			type: 'error',
			message: 'Subidos 5 de 10 archivos\nError subiendo a: e\nError subiendo b: e\nError subiendo c: e\ny 2 errores más'
		}
	])('$total files, $failures.length failed: $message', ({ total, failures, single, type, message }) => {
		expect(batchToast(total, failures, single)).toEqual({ type, message });
	});
});
