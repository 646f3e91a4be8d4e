// The workspace's tab model: which tabs are open, in strip order, and which one is shown.
// Plain data (icons by Lucide name) so the rules can be tested without rendering.

export type TabType =
	| 'dashboard'
	| 'ssh'
	| 'local'
	| 'sftp'
	| 'files-local'
	| 'split-files'
	| 'tools'
	| 'notes'
	| 'docs'
	| 'plugins'
	| 'editor'
	| 'viewer';

export interface WorkspaceTab {
	id: string;
	type: TabType;
	title: string;
	icon: string;
	color: string;
	path?: string;
	ext?: string;
	isLocal?: boolean;
}

export interface LauncherEntry {
	type: TabType;
	name: string;
	icon: string;
	color: string;
}

export interface OpenFileRequest {
	path: string;
	name: string;
	type: 'editor' | 'viewer';
	ext: string;
	isLocal?: boolean;
}

export interface TabState {
	tabs: WorkspaceTab[];
	activeId: string;
}

export const DASHBOARD_ID = 'dashboard-main';
export const GUEST_INITIAL_ID = 'sftp-main';

const NORMAL_LAUNCHER: readonly LauncherEntry[] = [
	{ type: 'dashboard', name: 'Métricas', icon: 'activity', color: 'text-blue-400' },
	{ type: 'ssh', name: 'SSH', icon: 'terminal', color: 'text-blue-500' },
	{ type: 'local', name: 'Host', icon: 'monitor', color: 'text-green-500' },
	{ type: 'sftp', name: 'SFTP', icon: 'folder-sync', color: 'text-purple-400' },
	{ type: 'files-local', name: 'Archivos', icon: 'folder-open', color: 'text-orange-400' },
	{ type: 'split-files', name: 'Archivos 2x', icon: 'arrow-right-left', color: 'text-pink-400' },
	{ type: 'tools', name: 'Tools', icon: 'wrench', color: 'text-gray-300' },
	{ type: 'notes', name: 'Notas', icon: 'sticky-note', color: 'text-yellow-400' },
	{ type: 'docs', name: 'Docs', icon: 'book', color: 'text-teal-400' },
	{ type: 'plugins', name: 'Plugins', icon: 'blocks', color: 'text-yellow-400' }
];

const GUEST_LAUNCHER: readonly LauncherEntry[] = [
	{ type: 'sftp', name: 'Archivos', icon: 'folder-sync', color: 'text-purple-400' },
	{ type: 'notes', name: 'Notas', icon: 'sticky-note', color: 'text-yellow-400' },
	{ type: 'docs', name: 'Docs', icon: 'book', color: 'text-teal-400' }
];

/** Guest mode only for a record that itself says so; this program never sets the flag. */
export function isGuestNode(node: { isGuest?: unknown } | undefined): boolean {
	return node?.isGuest === true;
}

export function launcherEntries(guest: boolean): LauncherEntry[] {
	return (guest ? GUEST_LAUNCHER : NORMAL_LAUNCHER).map((e) => ({ ...e }));
}

export function initialTab(guest: boolean): WorkspaceTab {
	return guest
		? { id: GUEST_INITIAL_ID, type: 'sftp', title: 'Archivos', icon: 'folder-sync', color: 'text-purple-400' }
		: { id: DASHBOARD_ID, type: 'dashboard', title: 'Dashboard', icon: 'activity', color: 'text-blue-400' };
}

export function initialState(guest: boolean): TabState {
	const tab = initialTab(guest);
	return { tabs: [tab], activeId: tab.id };
}

export function isInitialTab(id: string): boolean {
	return id === DASHBOARD_ID || id === GUEST_INITIAL_ID;
}

/** Titles count the open tabs of the type, so they may repeat after a close. */
export function openTab(state: TabState, entry: LauncherEntry, newId: () => string): TabState {
	if (entry.type === 'dashboard') return { ...state, activeId: DASHBOARD_ID };
	const n = state.tabs.filter((t) => t.type === entry.type).length;
	const tab: WorkspaceTab = {
		id: newId(),
		type: entry.type,
		title: n === 0 ? entry.name : `${entry.name} ${n + 1}`,
		icon: entry.icon,
		color: entry.color
	};
	return { tabs: [...state.tabs, tab], activeId: tab.id };
}

export function openFileTab(state: TabState, req: OpenFileRequest, newId: () => string): TabState {
	const editor = req.type === 'editor';
	const tab: WorkspaceTab = {
		id: newId(),
		type: req.type,
		title: req.name,
		icon: editor ? 'file-code' : 'image',
		color: editor ? 'text-cyan-400' : 'text-pink-400',
		path: req.path,
		ext: req.ext,
		isLocal: req.isLocal ?? false
	};
	return { tabs: [...state.tabs, tab], activeId: tab.id };
}

export function closeTab(state: TabState, id: string, guest: boolean): TabState {
	const i = state.tabs.findIndex((t) => t.id === id);
	if (i < 0 || isInitialTab(id)) return state;
	const tabs = state.tabs.filter((_, k) => k !== i);
	if (state.activeId !== id) return { tabs, activeId: state.activeId };
	const neighbour = tabs[Math.max(i - 1, 0)];
	return { tabs, activeId: neighbour ? neighbour.id : initialTab(guest).id };
}

export function unsavedCloseQuestion(title: string): string {
	return `«${title}» tiene cambios sin guardar. Si cierras la pestaña se perderán.\n\n¿Cerrar de todos modos?`;
}

/** A tab holding unsaved changes closes only when the user agrees to lose them. */
export async function mayCloseTab(
	tab: Pick<WorkspaceTab, 'title'> | undefined,
	unsaved: boolean,
	confirm: (question: string) => Promise<boolean>
): Promise<boolean> {
	if (!tab || !unsaved) return true;
	return confirm(unsavedCloseQuestion(tab.title));
}

/**
 * Leaving the workspace (its Home link, any navigation away, closing the window) closes every
 * tab: each tab holding unsaved changes asks the question of its own close, in strip order, and
 * the first "no" keeps the workspace as it is.
 */
export async function mayLeaveWorkspace(
	tabs: readonly Pick<WorkspaceTab, 'id' | 'title'>[],
	unsaved: ReadonlySet<string>,
	confirm: (question: string) => Promise<boolean>
): Promise<boolean> {
	for (const tab of tabs) {
		if (!(await mayCloseTab(tab, unsaved.has(tab.id), confirm))) return false;
	}
	return true;
}
