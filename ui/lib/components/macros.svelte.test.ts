import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { MemoryStorage } from '$lib/storage';
import { MACROS_KEY, MacroShelf } from '$lib/terminal/macros';
import MacroPanel from './MacroPanel.svelte';

let mounted: Record<string, unknown>[] = [];
afterEach(() => {
	mounted.forEach((c) => unmount(c));
	mounted = [];
	document.body.innerHTML = '';
});

describe('MacroPanel over a stored list', () => {
	it('shows every button of a list with missing and repeated ids, each under its own id', () => {
		const stored = [
			{ id: 'dup', name: 'Uno', command: 'uno\n' },
			{ id: 'dup', name: 'Dos', command: 'dos\n' },
			{ name: 'Tres', command: 'tres\n' },
			{ id: '', name: 'Cuatro', command: 'cuatro\n', type: 'command' }
		];
		const storage = new MemoryStorage({ [MACROS_KEY]: JSON.stringify(stored) });
		const shelf = new MacroShelf(storage);
		mounted.push(
			mount(MacroPanel, {
				target: document.body,
				props: { macros: shelf.list, onRun: () => {}, onDelete: () => {}, onCreate: () => {} }
			})
		);
		flushSync();
		const shown = Array.from(document.querySelectorAll<HTMLElement>('.macro'));
		expect(shown.map((m) => m.querySelector('.macro-run')!.textContent!.trim())).toEqual(['Uno', 'Dos', 'Tres', 'Cuatro']);
		const ids = shown.map((m) => m.dataset.macroId!);
		expect(new Set(ids).size).toBe(4);
		expect(ids[0]).toBe('dup');
		expect(JSON.parse(storage.getItem(MACROS_KEY)!).map((m: { id: string }) => m.id)).toEqual(ids);
	});
});
