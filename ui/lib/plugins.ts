import { readList, writeList, type KeyValueStorage } from '$lib/storage';

export interface PluginEntry {
	id: string;
	title: string;
	author: string;
	category: string;
	icon: string;
	color: string;
	bg: string;
	downloads: string;
	rating: number;
	desc: string;
}

export interface PluginDraft {
	title: string;
	author: string;
	category: string;
	path: string;
	desc: string;
}

export const WIDGETS_KEY = 'tessel_widgets';
export const FILTER_CHIPS = ['All', 'Server', 'Database', 'Security', 'Tool', 'Integration', 'Theme', 'Widget'] as const;
export const PACKAGER_CATEGORIES = FILTER_CHIPS.filter((c) => c !== 'All');
export const NOT_YET_TEXT = 'El Marketplace de plugins en la nube llegará en la próxima versión.';
export const DRAFT_INCOMPLETE = 'Por favor completa los campos obligatorios.';
export const PUBLISH_DELAY_MS = 2500;


const CATALOGUE: readonly PluginEntry[] = [
	{ id: 'theme-neon', title: 'Neon Hacker Terminal', author: '@tessel_team', category: 'Theme', icon: 'square-terminal', color: 'text-green-400', bg: 'bg-green-500/10 border-green-500/20', downloads: '12.4k', rating: 4.9, desc: 'Tema oscuro con colores neón de alto contraste y tipografía hacker para la terminal SSH.' },
	{ id: 'db-manager', title: 'MySQL Visual Manager', author: '@dbwizard', category: 'Tool', icon: 'database', color: 'text-blue-400', bg: 'bg-blue-500/10 border-blue-500/20', downloads: '8.2k', rating: 4.7, desc: 'Añade una pestaña para administrar bases de datos MySQL localmente sin instalar PhpMyAdmin.' },
	{ id: 'discord-bot', title: 'Discord Server Monitor', author: '@botsmith', category: 'Integration', icon: 'bot', color: 'text-indigo-400', bg: 'bg-indigo-500/10 border-indigo-500/20', downloads: '5.1k', rating: 4.8, desc: 'Envía alertas automáticas a tu servidor de Discord si el uso de CPU o RAM supera el 90%.' },
	{ id: 'glass-ui', title: 'Ultra Glass UI', author: '@pixelnova', category: 'Theme', icon: 'layout-template', color: 'text-pink-400', bg: 'bg-pink-500/10 border-pink-500/20', downloads: '3.3k', rating: 4.5, desc: 'Cambia todos los menús de Tessel a un diseño totalmente translúcido y con más desenfoque.' },
	{ id: 'auto-ssl', title: 'Auto-SSL Bot', author: '@certops', category: 'Script', icon: 'shield-check', color: 'text-emerald-400', bg: 'bg-emerald-500/10 border-emerald-500/20', downloads: '15.8k', rating: 5, desc: "Instala y renueva certificados SSL de Let's Encrypt automáticamente para todas las webs en Nginx." },
	{ id: 'redis-viz', title: 'Redis Visualizer', author: '@cachelord', category: 'Integration', icon: 'square-activity', color: 'text-red-400', bg: 'bg-red-500/10 border-red-500/20', downloads: '6.9k', rating: 4.6, desc: 'Conecta y muestra las métricas de tu caché en Redis (Hits, Misses, Memoria) en tiempo real.' },
	{ id: 'cyberpunk-term', title: 'Cyberpunk Terminal', author: '@nightcity', category: 'Theme', icon: 'square-terminal', color: 'text-yellow-400', bg: 'bg-yellow-500/10 border-yellow-500/20', downloads: '9.1k', rating: 4.8, desc: 'Un tema visual amarillo neón y cian oscuro inspirado en Night City para la consola SSH.' },
	{ id: 'db-backup-mgr', title: 'DB Backup Manager', author: '@dumpmaster', category: 'Tool', icon: 'database', color: 'text-orange-400', bg: 'bg-orange-500/10 border-orange-500/20', downloads: '22.3k', rating: 4.9, desc: 'Genera y descarga volcados (dumps) de bases de datos MariaDB y PostgreSQL con un solo clic.' },
	{ id: 'telegram-alert', title: 'Telegram Notifier', author: '@alertbot', category: 'Integration', icon: 'bot', color: 'text-sky-400', bg: 'bg-sky-500/10 border-sky-500/20', downloads: '18.5k', rating: 5, desc: 'Conecta Tessel con un bot de Telegram para recibir alertas si tu servidor se cae o sube de CPU.' },
	{ id: 'macos-theme', title: 'Mac OS Terminal', author: '@cupertino', category: 'Theme', icon: 'layout-template', color: 'text-gray-300', bg: 'bg-gray-400/10 border-gray-400/20', downloads: '11.2k', rating: 4.4, desc: 'Transforma la terminal SSH de Tessel para que luzca exactamente igual que la terminal nativa de macOS.' },
	{ id: 'weather-clock', title: 'Weather & World Clock', author: '@tessel_team', category: 'Widget', icon: 'globe', color: 'text-indigo-400', bg: 'bg-indigo-500/10 border-indigo-500/20', downloads: '33.1k', rating: 4.9, desc: 'Añade un widget espectacular a tu Dashboard con la hora y el clima en tiempo real del país que elijas.' },
	{ id: 'devnews-ticker', title: 'DevNews Ticker', author: '@hackerfeed', category: 'Widget', icon: 'layout-template', color: 'text-fuchsia-400', bg: 'bg-fuchsia-500/10 border-fuchsia-500/20', downloads: '15.6k', rating: 4.7, desc: 'Cinta de noticias en vivo para el Dashboard con los últimos titulares de ciberseguridad, IA y desarrollo.' },
	{ id: 'crypto-tracker', title: 'Crypto Tracker', author: '@satoshi_dev', category: 'Widget', icon: 'activity', color: 'text-emerald-400', bg: 'bg-emerald-500/10 border-emerald-500/20', downloads: '42.8k', rating: 5, desc: 'Widget minimalista para monitorizar en vivo el precio de Bitcoin, Ethereum y Solana directamente desde el panel principal.' }
];

/** A fresh copy of the built-in catalogue, made when a catalogue tab opens. */
export function builtInCatalogue(): PluginEntry[] {
	return CATALOGUE.map((e) => ({ ...e }));
}

export function emptyDraft(): PluginDraft {
	return { title: '', author: '@admin', category: 'Tool', path: '', desc: '' };
}

export function filterPlugins(list: readonly PluginEntry[], search: string, chip: string): PluginEntry[] {
	const q = search.toLowerCase();
	return list.filter(
		(e) =>
			(e.title.toLowerCase().includes(q) || e.author.toLowerCase().includes(q)) &&
			(chip === 'All' || e.category === chip)
	);
}

/** Installed widget ids; anything but a stored list of ids reads as none. */
export function readInstalledWidgets(storage: KeyValueStorage): string[] {
	return readList<unknown>(storage, WIDGETS_KEY).filter((id): id is string => typeof id === 'string');
}

export interface ToggleDeps {
	storage: KeyValueStorage;
	toast: { success(m: unknown): void; error(m: unknown): void };
	/** Lets a dashboard of the same page reload its widgets. */
	notify: () => void;
}

/**
 * Installs or removes a widget; returns the installed ids afterwards (null: not a widget).
 * `shown` is the list the tab draws its buttons from: the click removes a widget the tab
 * shows as installed and installs one it does not, while the change is laid on the stored
 * list, which another tab may have changed since.
 */
export function toggleWidget(entry: PluginEntry, shown: readonly string[], deps: ToggleDeps): string[] | null {
	if (entry.category !== 'Widget') {
		deps.toast.error(NOT_YET_TEXT);
		return null;
	}
	const installed = readInstalledWidgets(deps.storage);
	const present = shown.includes(entry.id);
	const next = present
		? installed.filter((id) => id !== entry.id)
		: installed.includes(entry.id)
			? installed
			: [...installed, entry.id];
	writeList(deps.storage, WIDGETS_KEY, next);
	deps.toast.success(`Widget "${entry.title}" ${present ? 'desinstalado.' : 'inyectado en el Dashboard.'}`);
	deps.notify();
	return next;
}

export function isDraftIncomplete(draft: PluginDraft): boolean {
	return draft.title === '' || draft.author === '' || draft.desc === '';
}

const PUBLISHED_LOOKS: Record<string, Pick<PluginEntry, 'icon' | 'color' | 'bg'>> = {
	Theme: { icon: 'layout-template', color: 'text-pink-400', bg: 'bg-pink-500/10 border-pink-500/20' },
	Tool: { icon: 'database', color: 'text-blue-400', bg: 'bg-blue-500/10 border-blue-500/20' },
	Integration: { icon: 'bot', color: 'text-indigo-400', bg: 'bg-indigo-500/10 border-indigo-500/20' }
};
const OTHER_LOOK = { icon: 'blocks', color: 'text-gray-400', bg: 'bg-gray-500/10 border-gray-500/20' };

export function publishedEntry(draft: PluginDraft, nowMs: number): PluginEntry {
	return {
		id: `custom-${nowMs}`,
		title: draft.title,
		author: draft.author,
		category: draft.category,
		...(PUBLISHED_LOOKS[draft.category] ?? OTHER_LOOK),
		downloads: '0',
		rating: 5,
		desc: draft.desc
	};
}
