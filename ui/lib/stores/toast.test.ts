import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createToastStore } from './toast';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const messages = (store: ReturnType<typeof createToastStore>) => get(store).map((t) => t.message);

describe('toastStore', () => {
	it('removes each timed toast 3000 ms after it appeared, in arrival order', () => {
		const store = createToastStore();
		store.success('uno');
		vi.advanceTimersByTime(400);
		store.error('dos');
		vi.advanceTimersByTime(400);
		store.info('tres');
		expect(get(store).map((t) => t.type)).toEqual(['success', 'error', 'info']);

		vi.advanceTimersByTime(2199);
		expect(messages(store)).toEqual(['uno', 'dos', 'tres']);
		vi.advanceTimersByTime(1);
		expect(messages(store)).toEqual(['dos', 'tres']);
		vi.advanceTimersByTime(400);
		expect(messages(store)).toEqual(['tres']);
		vi.advanceTimersByTime(400);
		expect(messages(store)).toEqual([]);
	});

	it('keeps a loading toast until its handle is dismissed', () => {
		const store = createToastStore();
		const handle = store.loading('Convirtiendo...');
		vi.advanceTimersByTime(60_000);
		expect(get(store)).toEqual([{ id: handle, type: 'loading', message: 'Convirtiendo...' }]);
		store.dismiss(handle);
		expect(get(store)).toEqual([]);
	});

	it('ignores a dismiss whose handle names no current toast', () => {
		const store = createToastStore();
		store.success('hecho');
		const before = get(store);
		let notified = 0;
		const stop = store.subscribe(() => notified++);
		store.dismiss('nothing');
		store.dismiss('');
		stop();
		expect(get(store)).toBe(before);
		expect(notified).toBe(1);
	});

	it('gives each toast a short base-36 id and shows any message as text', () => {
		const store = createToastStore();
		store.error(new Error('x'));
		store.info(7);
		const [a, b] = get(store);
		for (const t of [a, b]) expect(t.id).toMatch(/^[0-9a-z]{1,7}$/);
		expect(a.id).not.toBe(b.id);
		expect([a.message, b.message]).toEqual(['Error: x', '7']);
	});
});
