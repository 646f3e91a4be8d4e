import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '$lib/storage';
import {
	builtInCatalogue,
	DRAFT_INCOMPLETE,
	emptyDraft,
	filterPlugins,
	isDraftIncomplete,
	NOT_YET_TEXT,
	publishedEntry,
	readInstalledWidgets,
	toggleWidget,
	WIDGETS_KEY
} from './plugins';

const titles = (list: { title: string }[]) => list.map((e) => e.title);

describe('catalogue filter', () => {
	it('combines the chip with a search over titles and author handles only', () => {
		const all = builtInCatalogue();
		const cases: [string, string, string[] | number][] = [
			['', 'All', 13],
			['', 'Server', []],
			['', 'Database', []],
			['', 'Security', []],
			['', 'Script', ['Auto-SSL Bot']],
			['', 'Widget', ['Weather & World Clock', 'DevNews Ticker', 'Crypto Tracker']],
			['SSL', 'All', ['Auto-SSL Bot']],
			['ssl', 'Tool', []],
			['@TESSEL_team', 'All', ['Neon Hacker Terminal', 'Weather & World Clock']],
			['nginx', 'All', []], // only in a description
			['widget', 'All', []], // a category
			['theme-neon', 'All', []] // an id
		];
		for (const [search, chip, expected] of cases) {
			const found = filterPlugins(all, search, chip);
			if (typeof expected === 'number') expect(found, `${search}/${chip}`).toHaveLength(expected);
			else expect(titles(found), `${search}/${chip}`).toEqual(expected);
		}
	});
});

describe('toggleWidget', () => {
	function deps(stored?: string) {
		const storage = new MemoryStorage(stored === undefined ? {} : { [WIDGETS_KEY]: stored });
		return { storage, toast: { success: vi.fn(), error: vi.fn() }, notify: vi.fn() };
	}
	const entry = (id: string) => {
		const found = builtInCatalogue().find((e) => e.id === id);
		if (!found) throw new Error(id);
		return found;
	};

	it('installs, then removes, a widget and tells the page each time', () => {
		const d = deps();
		expect(toggleWidget(entry('weather-clock'), [], d)).toEqual(['weather-clock']);
		expect(toggleWidget(entry('crypto-tracker'), ['weather-clock'], d)).toEqual(['weather-clock', 'crypto-tracker']);
		expect(d.storage.getItem(WIDGETS_KEY)).toBe('["weather-clock","crypto-tracker"]');
		expect(d.toast.success).toHaveBeenLastCalledWith('Widget "Crypto Tracker" inyectado en el Dashboard.');
		expect(toggleWidget(entry('crypto-tracker'), ['weather-clock', 'crypto-tracker'], d)).toEqual(['weather-clock']);
		expect(d.toast.success).toHaveBeenLastCalledWith('Widget "Crypto Tracker" desinstalado.');
		expect(JSON.parse(d.storage.getItem(WIDGETS_KEY) ?? '')).toEqual(['weather-clock']);
		expect(d.notify).toHaveBeenCalledTimes(3);
	});

	it('answers a non-widget entry with the coming-soon text only', () => {
		const d = deps('["x"]');
		expect(toggleWidget(entry('auto-ssl'), [], d)).toBeNull();
		expect(d.toast.error).toHaveBeenCalledWith(NOT_YET_TEXT);
		expect(d.storage.getItem(WIDGETS_KEY)).toBe('["x"]');
		expect(d.notify).not.toHaveBeenCalled();
	});

	it('reads a stored value that is not a list of ids as nothing installed, and replaces it', () => {
		for (const raw of ['{bad', '{"a":1}', '"crypto-tracker"', '7']) {
			const d = deps(raw);
			expect(readInstalledWidgets(d.storage), raw).toEqual([]);
			expect(toggleWidget(entry('crypto-tracker'), [], d)).toEqual(['crypto-tracker']);
		}
		expect(readInstalledWidgets(deps('["a",3,null,"b"]').storage)).toEqual(['a', 'b']);
	});

	it('lays each click of two open catalogues on the stored list, doing what the clicked button showed', () => {
		const d = deps();
		// Both tabs were opened with nothing installed.
		let first = toggleWidget(entry('weather-clock'), [], d) ?? [];
		let second = toggleWidget(entry('crypto-tracker'), [], d) ?? [];
		expect(second).toEqual(['weather-clock', 'crypto-tracker']);
		// "Instalar" on a widget the other tab installed meanwhile keeps it once.
		first = toggleWidget(entry('crypto-tracker'), first, d) ?? [];
		expect(first).toEqual(['weather-clock', 'crypto-tracker']);
		second = toggleWidget(entry('crypto-tracker'), second, d) ?? [];
		expect(second).toEqual(['weather-clock']);
		// "Remover" on a widget the other tab removed meanwhile leaves it out.
		expect(toggleWidget(entry('crypto-tracker'), first, d)).toEqual(['weather-clock']);
		expect(d.toast.success).toHaveBeenLastCalledWith('Widget "Crypto Tracker" desinstalado.');
		expect(readInstalledWidgets(d.storage)).toEqual(['weather-clock']);
	});
});

describe('packager', () => {
	it('requires title, author and description, spaces counting as filled', () => {
		expect(emptyDraft()).toEqual({ title: '', author: '@admin', category: 'Tool', path: '', desc: '' });
		expect(isDraftIncomplete(emptyDraft())).toBe(true);
		const full = { ...emptyDraft(), title: 'T', desc: 'D' };
		expect(isDraftIncomplete(full)).toBe(false);
		expect(isDraftIncomplete({ ...full, title: ' ', desc: '  ' })).toBe(false);
		for (const k of ['title', 'author', 'desc'] as const) expect(isDraftIncomplete({ ...full, [k]: '' }), k).toBe(true);
		expect(isDraftIncomplete({ ...full, path: '' })).toBe(false);
		expect(DRAFT_INCOMPLETE).toBe('Por favor completa los campos obligatorios.');
	});

	it('publishes a card whose look follows its category', () => {
		const draft = { title: 'Mi Tema', author: '@yo', category: 'Theme', path: '/home/u/p', desc: 'Bonito' };
		expect(publishedEntry(draft, 1700000000123)).toEqual({
			id: 'custom-1700000000123',
			title: 'Mi Tema',
			author: '@yo',
			category: 'Theme',
			icon: 'layout-template',
			color: 'text-pink-400',
			bg: 'bg-pink-500/10 border-pink-500/20',
			downloads: '0',
			rating: 5,
			desc: 'Bonito'
		});
		const looks = ['Tool', 'Integration', 'Widget', 'Server'].map((category) => publishedEntry({ ...draft, category }, 1).icon);
		expect(looks).toEqual(['database', 'bot', 'blocks', 'blocks']);
	});

	it('lets a published widget be installed like a built-in one', () => {
		const storage = new MemoryStorage();
		const custom = publishedEntry({ ...emptyDraft(), title: 'W', desc: 'd', category: 'Widget' }, 42);
		expect(toggleWidget(custom, [], { storage, toast: { success() {}, error() {} }, notify() {} })).toEqual(['custom-42']);
	});
});
