import { describe, expect, it } from 'vitest';
import {
	closeTab,
	initialState,
	isGuestNode,
	launcherEntries,
	mayCloseTab,
	mayLeaveWorkspace,
	openFileTab,
	openTab,
	unsavedCloseQuestion,
	type LauncherEntry,
	type TabState
} from './tabs';

function ids() {
	let n = 0;
	return () => `t${++n}`;
}

const entry = (guest: boolean, type: string): LauncherEntry => {
	const found = launcherEntries(guest).find((e) => e.type === type);
	if (!found) throw new Error(type);
	return found;
};
const titles = (s: TabState) => s.tabs.map((t) => t.title);

describe('workspace tabs', () => {
	it('starts with the mode\'s initial tab alone and active', () => {
		expect(initialState(false)).toEqual({
			tabs: [{ id: 'dashboard-main', type: 'dashboard', title: 'Dashboard', icon: 'activity', color: 'text-blue-400' }],
			activeId: 'dashboard-main'
		});
		expect(initialState(true)).toEqual({
			tabs: [{ id: 'sftp-main', type: 'sftp', title: 'Archivos', icon: 'folder-sync', color: 'text-purple-400' }],
			activeId: 'sftp-main'
		});
	});

	it('offers the full launcher normally and three entries to guests', () => {
		expect(launcherEntries(false).map((e) => e.name)).toEqual([
			'Métricas', 'SSH', 'Host', 'SFTP', 'Archivos', 'Archivos 2x', 'Tools', 'Notas', 'Docs', 'Plugins'
		]);
		expect(launcherEntries(true).map((e) => [e.type, e.name])).toEqual([
			['sftp', 'Archivos'],
			['notes', 'Notas'],
			['docs', 'Docs']
		]);
		const cases: [unknown, boolean][] = [[true, true], [false, false], ['true', false], [1, false], [undefined, false]];
		for (const [flag, guest] of cases) expect(isGuestNode({ isGuest: flag }), String(flag)).toBe(guest);
		expect(isGuestNode(undefined)).toBe(false);
	});

	it('numbers titles by the open tabs of the type, so they can repeat', () => {
		const next = ids();
		const ssh = entry(false, 'ssh');
		let s = initialState(false);
		for (let i = 0; i < 3; i++) s = openTab(s, ssh, next);
		expect(titles(s)).toEqual(['Dashboard', 'SSH', 'SSH 2', 'SSH 3']);
		expect(s.activeId).toBe('t3');
		expect(s.tabs[1]).toEqual({ id: 't1', type: 'ssh', title: 'SSH', icon: 'terminal', color: 'text-blue-500' });

		s = closeTab(s, 't1', false);
		s = openTab(s, ssh, next);
		expect(titles(s)).toEqual(['Dashboard', 'SSH 2', 'SSH 3', 'SSH 3']);

		const guest = openTab(initialState(true), entry(true, 'sftp'), next);
		expect(titles(guest)).toEqual(['Archivos', 'Archivos 2']);
	});

	it('never opens a second dashboard; Métricas only activates it', () => {
		const next = ids();
		let s = openTab(initialState(false), entry(false, 'notes'), next);
		s = openTab(s, entry(false, 'dashboard'), next);
		expect(titles(s)).toEqual(['Dashboard', 'Notas']);
		expect(s.activeId).toBe('dashboard-main');
	});

	it('closes by id with the left neighbour taking over an active close', () => {
		const next = ids();
		const ssh = entry(false, 'ssh');
		let s = initialState(false);
		for (let i = 0; i < 3; i++) s = openTab(s, ssh, next); // t1 t2 t3, t3 active
		const cases: [string, string, string, string[]][] = [
			// [active before, closed, active after, ids after]
			['t3', 't3', 't2', ['dashboard-main', 't1', 't2']],
			['t1', 't1', 'dashboard-main', ['dashboard-main', 't2', 't3']],
			['t2', 't1', 't2', ['dashboard-main', 't2', 't3']],
			['t3', 'nope', 't3', ['dashboard-main', 't1', 't2', 't3']],
			['t1', 'dashboard-main', 't1', ['dashboard-main', 't1', 't2', 't3']]
		];
		for (const [active, closed, after, left] of cases) {
			const out = closeTab({ ...s, activeId: active }, closed, false);
			expect(out.activeId, `${active} ${closed}`).toBe(after);
			expect(out.tabs.map((t) => t.id)).toEqual(left);
		}
	});

	it('falls back to the initial id when the closed tab had no neighbour left', () => {
		const lone: TabState = { tabs: [{ id: 'x', type: 'notes', title: 'Notas', icon: 'sticky-note', color: '' }], activeId: 'x' };
		expect(closeTab(lone, 'x', false)).toEqual({ tabs: [], activeId: 'dashboard-main' });
		expect(closeTab(lone, 'x', true)).toEqual({ tabs: [], activeId: 'sftp-main' });
		const first: TabState = { ...lone, tabs: [...lone.tabs, { ...lone.tabs[0], id: 'y' }] };
		expect(closeTab(first, 'x', false).activeId).toBe('y');
	});

	it('opens a file in a new editor or viewer tab each time', () => {
		const next = ids();
		const req = { path: '/etc/nginx/nginx.conf', name: 'nginx.conf', type: 'editor' as const, ext: 'conf' };
		let s = openFileTab(initialState(false), req, next);
		s = openFileTab(s, req, next);
		s = openFileTab(s, { path: 'C:/a.png', name: 'a.png', type: 'viewer', ext: 'png', isLocal: true }, next);
		expect(s.tabs.slice(1)).toEqual([
			{ id: 't1', type: 'editor', title: 'nginx.conf', icon: 'file-code', color: 'text-cyan-400', path: req.path, ext: 'conf', isLocal: false },
			{ id: 't2', type: 'editor', title: 'nginx.conf', icon: 'file-code', color: 'text-cyan-400', path: req.path, ext: 'conf', isLocal: false },
			{ id: 't3', type: 'viewer', title: 'a.png', icon: 'image', color: 'text-pink-400', path: 'C:/a.png', ext: 'png', isLocal: true }
		]);
		expect(s.activeId).toBe('t3');
	});

	it('closes a tab with unsaved changes only when the user agrees', async () => {
		const cases: [boolean, boolean | null, boolean][] = [
			[false, null, true],
			[true, true, true],
			[true, false, false]
		];
		for (const [unsaved, answer, closes] of cases) {
			const asked: string[] = [];
			const confirm = async (q: string) => {
				asked.push(q);
				return answer === true;
			};
			expect(await mayCloseTab({ title: 'app.py' }, unsaved, confirm), `${unsaved} ${answer}`).toBe(closes);
			expect(asked, `${unsaved} ${answer}`).toEqual(answer === null ? [] : [unsavedCloseQuestion('app.py')]);
		}
		expect(unsavedCloseQuestion('app.py')).toMatch(/^«app\.py» tiene cambios sin guardar/);
	});

	it('leaves the workspace only when every tab with unsaved changes agrees, asking each in strip order', async () => {
		const tabs = [
			{ id: 'dashboard-main', title: 'Dashboard' },
			{ id: 'a', title: 'app.py' },
			{ id: 'b', title: 'notes.md' },
			{ id: 'c', title: 'main.rs' }
		];
		const cases: { what: string; unsaved: string[]; answers: boolean[]; leaves: boolean; asked: string[] }[] = [
			{ what: 'nothing unsaved', unsaved: [], answers: [], leaves: true, asked: [] },
			{ what: 'both agree', unsaved: ['c', 'a'], answers: [true, true], leaves: true, asked: ['app.py', 'main.rs'] },
			{ what: 'the first says no', unsaved: ['a', 'c'], answers: [false], leaves: false, asked: ['app.py'] },
			{ what: 'the second says no', unsaved: ['a', 'c'], answers: [true, false], leaves: false, asked: ['app.py', 'main.rs'] }
		];
		for (const c of cases) {
			const asked: string[] = [];
			const answers = [...c.answers];
			const confirm = async (q: string) => {
				asked.push(q);
				return answers.shift() ?? false;
			};
			expect(await mayLeaveWorkspace(tabs, new Set(c.unsaved), confirm), c.what).toBe(c.leaves);
			expect(asked, c.what).toEqual(c.asked.map(unsavedCloseQuestion));
		}
	});
});
