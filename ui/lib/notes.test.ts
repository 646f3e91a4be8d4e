import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '$lib/storage';
import { isCustomColor, NOTE_PALETTE, NotesBook, pickerValue, placeholderClass } from './notes';

describe('note colours', () => {
	it('picks the placeholder class by the first hue word, purple otherwise', () => {
		const cases: [string, string][] = [
			['bg-yellow-200 text-yellow-900', 'placeholder-yellow-800'],
			['bg-green-200 text-green-900', 'placeholder-green-800'],
			['bg-blue-200 text-blue-900', 'placeholder-blue-800'],
			['bg-pink-200 text-pink-900', 'placeholder-pink-800'],
			['bg-purple-200 text-purple-900', 'placeholder-purple-800'],
			['bg-blue-200 text-yellow-900', 'placeholder-yellow-800'],
			['something else', 'placeholder-purple-800'],
			['#22aaFF', 'text-gray-900 placeholder-gray-700'],
			['#fff', 'placeholder-purple-800']
		];
		for (const [color, cls] of cases) expect(placeholderClass(color), color).toBe(cls);
	});

	it('takes only "#" and six hex digits as a custom colour', () => {
		const cases: [string, boolean][] = [
			['#a1b2c3', true],
			['#ABCDEF', true],
			['#abc', false],
			['#abcdefg', false],
			['red', false],
			['#12345g', false],
			['x#123456', false]
		];
		for (const [color, custom] of cases) expect(isCustomColor(color), color).toBe(custom);
		expect(pickerValue('#a1b2c3')).toBe('#a1b2c3');
		expect(pickerValue(NOTE_PALETTE[2])).toBe('#ffffff');
	});
});

describe('NotesBook', () => {
	const key = 'tessel_notes_n1';
	const stored = (s: MemoryStorage) => JSON.parse(s.getItem(key) ?? 'null');

	it('adds new notes at the front with a random palette colour and the creation time', () => {
		const storage = new MemoryStorage();
		const randoms = [0, 0.999999, 0.5];
		const book = new NotesBook(storage, 'n1', () => randoms.shift() ?? 0, () => new Date('2026-03-01T10:00:00Z'));
		book.add();
		book.add();
		book.add();
		expect(book.list.map((n) => n.color)).toEqual([NOTE_PALETTE[2], NOTE_PALETTE[4], NOTE_PALETTE[0]]);
		expect(book.list[0]).toMatchObject({ text: '', date: '2026-03-01T10:00:00.000Z' });
		expect(new Set(book.list.map((n) => n.id)).size).toBe(3);
		expect(stored(storage)).toEqual(book.list);
	});

	it('saves every text change, colour change and deletion', () => {
		const storage = new MemoryStorage();
		const book = new NotesBook(storage, 'n1');
		book.add();
		const [second, first] = [book.add()[0], book.list[1]];
		book.updateText(first.id, 'r');
		book.updateText(first.id, 'rm');
		expect(stored(storage)[1].text).toBe('rm');
		book.setColor(second.id, '#123abc');
		expect(stored(storage)[0].color).toBe('#123abc');
		book.delete(second.id);
		expect(stored(storage).map((n: { id: string }) => n.id)).toEqual([first.id]);
		// Later page load sees the same board.
		expect(new NotesBook(storage, 'n1').list).toEqual([{ ...first, text: 'rm' }]);
	});

	it('starts empty on a stored value that does not parse, and keeps it until the next save', () => {
		const storage = new MemoryStorage({ [key]: '{broken' });
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const book = new NotesBook(storage, 'n1');
		expect(book.list).toEqual([]);
		expect(error).toHaveBeenCalledWith('Error parsing notes:', expect.any(SyntaxError));
		error.mockRestore();
		expect(storage.getItem(key)).toBe('{broken');
		book.add();
		expect(stored(storage)).toHaveLength(1);
	});

	it('keeps one list per server', () => {
		const storage = new MemoryStorage();
		new NotesBook(storage, 'a').add();
		expect(new NotesBook(storage, 'b').list).toEqual([]);
		expect([...storage.items.keys()]).toEqual(['tessel_notes_a']);
	});
});
