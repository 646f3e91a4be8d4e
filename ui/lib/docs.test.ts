import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '$lib/storage';
import { CHEATSHEETS, cheatsheetKey, createCopier, GUIDES, SnippetBook, snippetsKey } from './docs';

describe('cheat sheets and guides', () => {
	it('hold eleven groups with 47 commands and three guides', () => {
		expect(CHEATSHEETS).toHaveLength(11);
		expect(CHEATSHEETS.reduce((n, c) => n + c.items.length, 0)).toBe(47);
		expect(CHEATSHEETS.map((c) => c.category)).toContain('Docker Básicos');
		expect(CHEATSHEETS.map((c) => c.category)).toContain('Docker Básico');
		expect(cheatsheetKey('UFW (Firewall)', 0)).toBe('cmd-UFW (Firewall)-0');
		const fail2ban = GUIDES.find((g) => g.key === 'cmd-fail2ban');
		expect([fail2ban?.shown, fail2ban?.copied]).toEqual(['sudo apt install fail2ban', 'sudo apt install fail2ban -y']);
		expect(GUIDES.map((g) => g.image)).toEqual([
			'/images/cyber_firewall.png',
			'/images/cyber_fail2ban.png',
			'/images/cyber_rootkit.png'
		]);
	});
});

describe('SnippetBook', () => {
	it('keys snippets by server, or "global" without one', () => {
		expect(snippetsKey('abc')).toBe('tessel_snippets_abc');
		expect(snippetsKey(undefined)).toBe('tessel_snippets_global');
		expect(snippetsKey('')).toBe('tessel_snippets_global');
	});

	it('saves name and code as typed, newest first, and refuses blank ones', () => {
		const storage = new MemoryStorage();
		const book = new SnippetBook(storage, 'n', () => new Date('2026-01-02T03:04:05Z'));
		const cases: [string, string, boolean][] = [
			['   ', 'ls', false],
			['nombre', ' \n\t', false],
			['', '', false],
			[' Nginx ', 'server {\n}', true],
			['dos', 'echo 2', true]
		];
		for (const [name, code, saved] of cases) expect(book.add(name, code), JSON.stringify([name, code])).toBe(saved);
		const stored = JSON.parse(storage.getItem('tessel_snippets_n') ?? '[]');
		expect(stored.map((s: { name: string }) => s.name)).toEqual(['dos', ' Nginx ']);
		expect(stored[1]).toEqual({ id: expect.any(String), name: ' Nginx ', code: 'server {\n}', date: '2026-01-02T03:04:05.000Z' });

		book.delete(stored[0].id);
		expect(new SnippetBook(storage, 'n').list.map((s) => s.name)).toEqual([' Nginx ']);
	});

	it('reads an unparsable value as empty with a console line', () => {
		const storage = new MemoryStorage({ tessel_snippets_n: '[{' });
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		expect(new SnippetBook(storage, 'n').list).toEqual([]);
		expect(error).toHaveBeenCalledWith('Error parsing snippets:', expect.any(SyntaxError));
		error.mockRestore();
	});
});

describe('copy mark', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	it('marks the copied item for 2000 ms; each copy\'s timer clears the mark', async () => {
		const marks: (string | null)[] = [];
		const written: string[] = [];
		const onSuccess = vi.fn();
		const copy = createCopier({ writeText: async (t) => void written.push(t), onSuccess, onMark: (k) => marks.push(k) });

		await copy('pm2 list', 'cmd-PM2 (Node.js)-0');
		vi.advanceTimersByTime(1500);
		await copy('df -h', 'cmd-Linux Essentials-1');
		expect(marks).toEqual(['cmd-PM2 (Node.js)-0', 'cmd-Linux Essentials-1']);
		vi.advanceTimersByTime(500);
		expect(marks.at(-1)).toBeNull();
		vi.advanceTimersByTime(1500);
		expect(marks).toEqual(['cmd-PM2 (Node.js)-0', 'cmd-Linux Essentials-1', null, null]);
		expect(written).toEqual(['pm2 list', 'df -h']);
		expect(onSuccess).toHaveBeenCalledTimes(2);
	});

	it('does nothing on screen when the clipboard write fails', async () => {
		const onMark = vi.fn();
		const onSuccess = vi.fn();
		const copy = createCopier({ writeText: () => Promise.reject(new Error('denied')), onSuccess, onMark });
		expect(await copy('x', 'k')).toBe(false);
		vi.advanceTimersByTime(5000);
		expect(onMark).not.toHaveBeenCalled();
		expect(onSuccess).not.toHaveBeenCalled();
	});
});
