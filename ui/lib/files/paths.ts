// Path, name and size rules of the file browsers. Both sides use "/" only: on Linux a "\" is an
// ordinary character of a name, so a folder called `back\dir` is one step, not two. Paths are
// never normalised beyond these rules.

export interface DirEntry {
	name: string;
	is_dir: boolean;
	size: number;
}

export function sftpChildPath(current: string, name: string): string {
	if (current === '.') return name;
	if (current.endsWith('/')) return current + name;
	return `${current}/${name}`;
}

export function sftpCanGoUp(current: string): boolean {
	return current !== '.' && current !== '/';
}

/** The parent `goUp` lists, or null where it stays put. */
export function sftpParent(current: string): string | null {
	if (!sftpCanGoUp(current)) return null;
	const parts = current.split('/').filter((p) => p !== '');
	parts.pop();
	if (parts.length === 0) return '/';
	return current.startsWith('/') ? '/' + parts.join('/') : parts.join('/');
}

export function localChildPath(current: string, name: string): string {
	if (current === '/') return '/' + name;
	return `${current}/${name}`;
}

/** The control is disabled only at the root; at "." it stays enabled and does nothing. */
export function localCanGoUp(current: string): boolean {
	return current !== '/';
}

export function localParent(current: string): string | null {
	if (current === '.' || current === '/') return null;
	const parts = current.split('/').filter((p) => p !== '');
	parts.pop();
	if (parts.length === 0) return '/';
	return current.startsWith('/') ? '/' + parts.join('/') : parts.join('/');
}

export function baseName(path: string): string {
	const parts = path.split('/').filter((p) => p !== '');
	return parts.length ? parts[parts.length - 1] : path;
}

export function fileExtension(name: string): string {
	const dot = name.lastIndexOf('.');
	return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

const ICONS_BY_EXTENSION: [string, string[]][] = [
	['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'ico']],
	['film', ['mp4', 'webm', 'mov', 'avi', 'mkv']],
	['file-archive', ['zip', 'tar', 'gz', 'rar', '7z']],
	['file-braces', ['json']],
	['database', ['sql', 'db', 'sqlite']],
	['file-terminal', ['sh', 'bash', 'zsh']],
	['settings', ['yml', 'yaml', 'toml', 'ini', 'env']],
	['file-code', ['js', 'ts', 'svelte', 'rs', 'py', 'html', 'css', 'go', 'php']],
	['file-text', ['txt', 'md', 'csv']]
];

/** A Lucide icon name for a tile. */
export function entryIcon(entry: Pick<DirEntry, 'name' | 'is_dir'>): string {
	if (entry.is_dir) return 'folder';
	const ext = fileExtension(entry.name);
	return ICONS_BY_EXTENSION.find(([, exts]) => exts.includes(ext))?.[0] ?? 'file-type-corner';
}

const UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatSize(size: number): string {
	if (size === 0) return '0 B';
	// floor(log1024(size)) by comparison, so sizes just under a power of 1024 do not round up;
	// sizes of 1024 GB and more stay in GB, where the unit list ends.
	let i = 0;
	while (i < UNITS.length - 1 && size >= Math.pow(1024, i + 1)) i++;
	const value = Number((size / Math.pow(1024, i)).toFixed(1));
	return `${value} ${UNITS[i]}`;
}

const VIEWER_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp', 'mp4', 'webm', 'mov'];

export function openerFor(ext: string): 'viewer' | 'editor' {
	return VIEWER_EXTENSIONS.includes(ext) ? 'viewer' : 'editor';
}

/**
 * Names that more than one entry of a listing holds. The core hands names over as their bytes
 * (see names.ts), so two entries of one folder differ even where they are shown alike; a
 * listing that still holds a name twice (a server that sends it twice, or one that replaced
 * undecodable bytes itself) cannot tell which entry a path built from it reaches, so nothing
 * acts on it.
 */
export function repeatedNames(entries: readonly Pick<DirEntry, 'name'>[]): Set<string> {
	const seen = new Set<string>();
	const repeated = new Set<string>();
	for (const e of entries) (seen.has(e.name) ? repeated : seen).add(e.name);
	return repeated;
}

export function ambiguousNameText(name: string): string {
	return `Varias entradas se muestran como ${name}: no se puede saber cuál es, así que no se toca ninguna.`;
}
