import { describe, expect, it, vi } from 'vitest';
import { bytesToBase64 } from '$lib/files/base64';
import { EditorDocument, LINE_ENDINGS_CONFIRM, NOT_UTF8_CONFIRM, type FileAccess } from './document.svelte';
import { encodeTextBase64 } from './text';

function harness(content: string | (() => Promise<string>), answers: boolean[] = []) {
	const writes: string[] = [];
	const toasts: string[] = [];
	const asked: string[] = [];
	let failWrite: unknown = null;
	let held: Promise<void> | null = null;
	const file: FileAccess = {
		read: typeof content === 'string' ? async () => content : content,
		write: (c) => {
			writes.push(c);
			if (failWrite !== null) return Promise.reject(failWrite);
			return held ?? Promise.resolve();
		}
	};
	const doc = new EditorDocument(file, {
		toast: {
			success: (m) => toasts.push(`success:${m}`),
			error: (m) => toasts.push(`error:${m}`),
			info: (m) => toasts.push(`info:${m}`)
		},
		confirm: async (m) => {
			asked.push(m);
			return answers.shift() ?? false;
		}
	});
	return {
		doc,
		writes,
		toasts,
		asked,
		failNextWrites: (e: unknown) => (failWrite = e),
		/** Keeps writes pending until the returned function is called. */
		holdWrites() {
			let release!: () => void;
			held = new Promise<void>((r) => (release = r));
			return () => {
				held = null;
				release();
			};
		}
	};
}

describe('EditorDocument', () => {
	it('tracks unsaved changes against the saved text and saves one request at a time', async () => {
		const h = harness(encodeTextBase64(''));
		expect(await h.doc.load()).toBe('');
		expect(h.doc.loading).toBe(false);
		expect(h.doc.dirty).toBe(false);
		h.doc.changed('x');
		expect(h.doc.dirty).toBe(true);
		h.doc.changed('');
		expect(h.doc.dirty).toBe(false);

		h.doc.changed('nuevo');
		const release = h.holdWrites();
		const first = h.doc.save('nuevo');
		const second = h.doc.save('nuevo');
		expect(h.doc.saving).toBe(true);
		release();
		await Promise.all([first, second]);
		expect(h.writes).toEqual([encodeTextBase64('nuevo')]);
		expect(h.doc.dirty).toBe(false);
		expect(h.doc.saving).toBe(false);
		expect(h.toasts).toEqual(['success:Guardado correctamente']);
		expect(h.asked).toEqual([]);
	});

	it('keeps the changes marked unsaved after a failed save, and saves on the next try', async () => {
		const h = harness(encodeTextBase64('a'));
		await h.doc.load();
		h.doc.changed('ab');
		h.failNextWrites('Permission denied');
		await h.doc.save('ab');
		expect(h.doc.dirty).toBe(true);
		expect(h.doc.savedText).toBe('a');
		expect(h.toasts).toEqual(['error:Error al guardar: Permission denied']);
		h.failNextWrites(null);
		await h.doc.save('ab');
		expect(h.doc.dirty).toBe(false);
		expect(h.writes.length).toBe(2);
	});

	it('writes a file that is not UTF-8 back only when the user confirms', async () => {
		const latin1 = bytesToBase64(new Uint8Array([0x63, 0x61, 0x66, 0xe9, 0x0a]));
		const h = harness(latin1, [false, true]);
		expect(await h.doc.load()).toBe('caf\ufffd\n');
		expect(h.doc.loss).toBe('not-utf8');

		await h.doc.save('caf\ufffd\n');
		expect(h.asked).toEqual([NOT_UTF8_CONFIRM]);
		expect(h.writes).toEqual([]);
		expect(h.toasts).toEqual(['info:No se ha guardado: el archivo queda como estaba.']);
		expect(h.doc.saving).toBe(false);

		await h.doc.save('café\n');
		expect(h.writes).toEqual([encodeTextBase64('café\n')]);
		expect(h.doc.loss).toBe(null);

		await h.doc.save('café!\n');
		expect(h.asked.length).toBe(2);
		expect(h.writes.length).toBe(2);
	});

	it('asks before a save evens out mixed line endings, and keeps a byte-order mark', async () => {
		const cases = [
			{ what: 'mixed, refused', file: encodeTextBase64('a\r\nb\n'), answers: [false], asked: [LINE_ENDINGS_CONFIRM], saved: [] as string[], after: 'line-endings' },
			{ what: 'mixed, agreed', file: encodeTextBase64('a\r\nb\n'), answers: [true], asked: [LINE_ENDINGS_CONFIRM], saved: [encodeTextBase64('a\nb\n')], after: null },
			{ what: 'BOM', file: encodeTextBase64('a\r\nb\r\n', true), answers: [], asked: [], saved: [encodeTextBase64('a\nb\n', true)], after: null },
			{ what: 'BOM, mixed', file: encodeTextBase64('a\r\nb\n', true), answers: [true], asked: [LINE_ENDINGS_CONFIRM], saved: [encodeTextBase64('a\nb\n', true)], after: null }
		];
		for (const c of cases) {
			const h = harness(c.file, c.answers);
			await h.doc.load();
			await h.doc.save('a\nb\n');
			expect(h.asked, c.what).toEqual(c.asked);
			expect(h.writes, c.what).toEqual(c.saved);
			expect(h.doc.loss, c.what).toBe(c.after);
		}
	});

	it('reports a file that cannot be read or decoded and leaves the tab empty', async () => {
		const err = vi.spyOn(console, 'error').mockImplementation(() => {});
		const cases: [() => Promise<string>, RegExp][] = [
			[() => Promise.reject('File too large (>50MB) to open in editor.'), /^error:Error al abrir archivo: File too large/],
			[async () => '***', /^error:Error al abrir archivo: /]
		];
		for (const [read, toast] of cases) {
			const h = harness(read);
			await expect(h.doc.load()).rejects.toBeDefined();
			expect(h.doc.loading).toBe(false);
			expect(h.toasts.length).toBe(1);
			expect(h.toasts[0]).toMatch(toast);
		}
		expect(err.mock.calls.every((c) => c[0] === 'Monaco Editor Mount Error:')).toBe(true);
		err.mockRestore();
	});
});
