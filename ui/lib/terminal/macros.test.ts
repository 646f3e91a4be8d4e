import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '$lib/storage';
import { MACROS_KEY, MacroShelf, macroFromDraft, macroInput, SPECIAL_KEYS, type MacroDraft, type SshMacro } from './macros';

const fixedId = () => 'id-1';
const draft = (d: Partial<MacroDraft>): MacroDraft => ({ type: 'command', name: 'n', command: '', key: '', ...d });

describe('macroFromDraft', () => {
	it('stores commands with exactly one final line feed and keys as their one character', () => {
		const cases: [Partial<MacroDraft>, Partial<SshMacro>][] = [
			[{ command: 'uptime' }, { command: 'uptime\n', type: 'command' }],
			[{ command: 'uptime\n' }, { command: 'uptime\n', type: 'command' }],
			[{ command: 'a\nb' }, { command: 'a\nb\n', type: 'command' }],
			[{ command: ' ls ' }, { command: ' ls \n', type: 'command' }],
			[{ type: 'key', key: '\u000c' }, { command: '\u000c', type: 'key' }],
			[{ type: 'key', key: '\u0003', command: 'leftover' }, { command: '\u0003', type: 'key' }]
		];
		for (const [input, expected] of cases) {
			expect(macroFromDraft(draft(input), fixedId), JSON.stringify(input)).toEqual({ id: 'id-1', name: 'n', ...expected });
		}
	});

	it('refuses incomplete drafts', () => {
		const cases: Partial<MacroDraft>[] = [
			{ name: '', command: 'ls' },
			{ name: '  \t', command: 'ls' },
			{ command: '' },
			{ command: ' \n ' },
			{ type: 'key', key: '' },
			{ type: 'key', key: 'x' }
		];
		for (const input of cases) expect(macroFromDraft(draft(input), fixedId), JSON.stringify(input)).toBeNull();
	});

	it('offers the five special keys as single control characters', () => {
		expect(SPECIAL_KEYS.map((k) => k.char.codePointAt(0))).toEqual([3, 4, 0x1a, 0x0c, 0x1b]);
		expect(SPECIAL_KEYS.every((k) => k.char.length === 1)).toBe(true);
	});
});

describe('macroInput', () => {
	it('adds a line feed only to records without a type', () => {
		const cases: [Partial<SshMacro>, string][] = [
			[{ command: 'ls' }, 'ls\n'],
			[{ command: 'ls\n' }, 'ls\n'],
			[{ command: 'ls', type: 'command' }, 'ls'],
			[{ command: '\u000c', type: 'key' }, '\u000c'],
			[{ command: undefined }, '\n']
		];
		for (const [record, sent] of cases) {
			expect(macroInput({ id: 'x', name: 'x', ...record } as SshMacro), JSON.stringify(record)).toBe(sent);
		}
	});
});

describe('MacroShelf', () => {
	it('reads a missing, damaged or non-list value as an empty list', () => {
		const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
		for (const raw of [null, '{not json', '{"a":1}', '"text"']) {
			const storage = new MemoryStorage(raw === null ? {} : { [MACROS_KEY]: raw });
			expect(new MacroShelf(storage).list, String(raw)).toEqual([]);
		}
		expect(logged).toHaveBeenCalledTimes(1);
		logged.mockRestore();
	});

	it('appends in creation order and writes the whole list after each change', () => {
		const stored: SshMacro = { id: 'old', name: 'Old', command: 'whoami' };
		const storage = new MemoryStorage({ [MACROS_KEY]: JSON.stringify([stored]) });
		let n = 0;
		const shelf = new MacroShelf(storage, () => `new-${++n}`);
		shelf.add(draft({ name: 'Reiniciar', command: 'systemctl restart nginx' }));
		shelf.add(draft({ name: 'Limpiar', type: 'key', key: '\u000c' }));
		expect(JSON.parse(storage.getItem(MACROS_KEY)!)).toEqual([
			stored,
			{ id: 'new-1', name: 'Reiniciar', command: 'systemctl restart nginx\n', type: 'command' },
			{ id: 'new-2', name: 'Limpiar', command: '\u000c', type: 'key' }
		]);
		expect(shelf.add(draft({ name: '' }))).toBeNull();
		shelf.remove('new-1');
		expect(JSON.parse(storage.getItem(MACROS_KEY)!).map((m: SshMacro) => m.id)).toEqual(['old', 'new-2']);
	});

	it('gives missing and repeated ids fresh ones on read and writes them back', () => {
		const cases: [unknown[], string[]][] = [
			[[{ id: 'a' }, { id: 'a' }, { id: 'b' }], ['a', 'new-1', 'b']],
			[[{ name: 'sin id' }, { id: '' }, { id: 7 }], ['new-1', 'new-2', 'new-3']],
			// A fresh id that happens to be taken further on is not handed out twice.
			[[{ id: 'x' }, { id: 'x' }, { id: 'new-1' }], ['x', 'new-2', 'new-1']]
		];
		for (const [stored, ids] of cases) {
			const records = stored.map((r) => ({ name: 'n', command: 'ls\n', ...(r as object) }));
			const storage = new MemoryStorage({ [MACROS_KEY]: JSON.stringify(records) });
			let n = 0;
			const shelf = new MacroShelf(storage, () => `new-${++n}`);
			expect(shelf.list.map((m) => m.id), JSON.stringify(stored)).toEqual(ids);
			expect(JSON.parse(storage.getItem(MACROS_KEY)!).map((m: SshMacro) => m.id), JSON.stringify(stored)).toEqual(ids);
			// The next read finds the same ids and changes nothing.
			expect(new MacroShelf(storage, () => 'never').list.map((m) => m.id)).toEqual(ids);
		}
	});

	it('leaves a list whose ids are sound as it was stored', () => {
		const raw = JSON.stringify([{ id: 'a', name: 'A', command: 'a' }, { id: 'b', name: 'B', command: 'b' }]);
		const storage = new MemoryStorage({ [MACROS_KEY]: raw });
		const written = vi.spyOn(storage, 'setItem');
		expect(new MacroShelf(storage).list.map((m) => m.id)).toEqual(['a', 'b']);
		expect(written).not.toHaveBeenCalled();
	});

	it('lets the last of two open tabs win in storage', () => {
		const storage = new MemoryStorage();
		const a = new MacroShelf(storage, () => 'a');
		const b = new MacroShelf(storage, () => 'b');
		a.add(draft({ name: 'A', command: 'a' }));
		b.add(draft({ name: 'B', command: 'b' }));
		expect(JSON.parse(storage.getItem(MACROS_KEY)!).map((m: SshMacro) => m.id)).toEqual(['b']);
	});
});
