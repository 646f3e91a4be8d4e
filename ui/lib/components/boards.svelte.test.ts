import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import type { NodeRecord } from '$lib/stores/nodes';
import DocsPanel from './DocsPanel.svelte';
import NotesBoard from './NotesBoard.svelte';

const node = { id: 'n1', name: 'Prod', ip: '10.0.0.1', user: 'root', port: 22, password: 'pw' } as NodeRecord;
const notesKey = 'tessel_notes_n1';
const snippetsKey = 'tessel_snippets_n1';
let mounted: Record<string, unknown>[] = [];

afterEach(() => {
	mounted.forEach((c) => unmount(c));
	mounted = [];
	document.body.innerHTML = '';
	localStorage.clear();
});

function open(component: typeof NotesBoard | typeof DocsPanel): HTMLElement {
	const target = document.body.appendChild(document.createElement('div'));
	mounted.push(mount(component as never, { target, props: { node, active: true } }));
	flushSync();
	return target;
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');
const texts = (root: HTMLElement) => [...root.querySelectorAll<HTMLTextAreaElement>('textarea.note-text')].map((t) => t.value);
const type = (area: HTMLTextAreaElement, value: string) => {
	area.value = value;
	area.dispatchEvent(new Event('input', { bubbles: true }));
};

describe('NotesBoard over what storage holds', () => {
	it('shows every note, those with a repeated id or without a colour included, and deletes only the one clicked', () => {
		localStorage.setItem(
			notesKey,
			JSON.stringify([
				{ id: 'x', text: 'uno', color: 'bg-green-200 text-green-900', date: '2026-01-01T00:00:00Z' },
				{ id: 'x', text: 'dos', date: '2026-01-02T00:00:00Z' },
				{ id: 'y', text: 'tres', color: 42, date: '2026-01-03T00:00:00Z' },
				{ text: 'cuatro', color: null }
			])
		);
		const board = open(NotesBoard);
		expect(texts(board)).toEqual(['uno', 'dos', 'tres', 'cuatro']);
		const cards = [...board.querySelectorAll<HTMLElement>('.note-card')];
		// A note without a text colour is drawn in the default one.
		expect(cards[1].className).toContain('bg-yellow-200 text-yellow-900');
		expect(cards[2].className).toContain('bg-yellow-200 text-yellow-900');
		expect(new Set(cards.map((c) => c.dataset.noteId)).size).toBe(4);

		cards[1].querySelector<HTMLButtonElement>('.btn-delete-note')!.click();
		flushSync();
		expect(texts(board)).toEqual(['uno', 'tres', 'cuatro']);
		expect(stored(notesKey).map((n: { text: string }) => n.text)).toEqual(['uno', 'tres', 'cuatro']);
		expect(stored(notesKey)[0]).toMatchObject({ id: 'x', color: 'bg-green-200 text-green-900' });
	});

	it('keeps the changes of two boards of one server open at once', () => {
		const first = open(NotesBoard);
		const second = open(NotesBoard);
		first.querySelector<HTMLButtonElement>('.btn-first-note')!.click();
		flushSync();
		type(first.querySelector('textarea.note-text')!, 'de la primera');
		second.querySelector<HTMLButtonElement>('.btn-first-note')!.click();
		flushSync();
		type(second.querySelector('textarea.note-text')!, 'de la segunda');
		expect(stored(notesKey).map((n: { text: string }) => n.text)).toEqual(['de la segunda', 'de la primera']);
		// The second board drew the first one's note beside its own.
		expect(texts(second)).toEqual(['de la segunda', 'de la primera']);
		// A colour change on the first board keeps the second one's note and text.
		first.querySelectorAll<HTMLButtonElement>('.note-dot')[2].click();
		flushSync();
		expect(stored(notesKey).map((n: { text: string }) => n.text)).toEqual(['de la segunda', 'de la primera']);
		expect(texts(first)).toEqual(['de la segunda', 'de la primera']);
		expect(stored(notesKey)[1].color).toBe('bg-blue-200 text-blue-900');
	});
});

describe('DocsPanel snippets over what storage holds', () => {
	const saveSnippet = (root: HTMLElement, name: string, code: string) => {
		const nameField = root.querySelector<HTMLInputElement>('input[placeholder="Ej. Nginx Config Producción"]')!;
		nameField.value = name;
		nameField.dispatchEvent(new Event('input', { bubbles: true }));
		const codeField = root.querySelector<HTMLTextAreaElement>('textarea[placeholder="Pega tu código aquí..."]')!;
		codeField.value = code;
		codeField.dispatchEvent(new Event('input', { bubbles: true }));
		[...root.querySelectorAll('button')].find((b) => b.textContent?.includes('Guardar Snippet'))!.click();
		flushSync();
	};
	const names = () => stored(snippetsKey).map((s: { name: string }) => s.name);

	it('shows snippets with a repeated id and deletes only the one clicked', () => {
		localStorage.setItem(
			snippetsKey,
			JSON.stringify([
				{ id: 's', name: 'uno', code: 'ls', date: '' },
				{ id: 's', name: 'dos', code: 'pwd', date: '' }
			])
		);
		const docs = open(DocsPanel);
		const deletes = docs.querySelectorAll<HTMLButtonElement>('button[title="Eliminar"]');
		expect(deletes).toHaveLength(2);
		deletes[1].click();
		flushSync();
		expect(names()).toEqual(['uno']);
		expect(docs.querySelectorAll('button[title="Eliminar"]')).toHaveLength(1);
	});

	it('keeps the snippets of two docs tabs of one server open at once', () => {
		const first = open(DocsPanel);
		const second = open(DocsPanel);
		saveSnippet(first, 'a', 'echo a');
		saveSnippet(second, 'b', 'echo b');
		expect(names()).toEqual(['b', 'a']);
		second.querySelectorAll<HTMLButtonElement>('button[title="Eliminar"]')[0].click();
		flushSync();
		saveSnippet(first, 'c', 'echo c');
		expect(names()).toEqual(['c', 'a']);
	});
});
