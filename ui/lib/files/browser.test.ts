import { describe, expect, it } from 'vitest';
import { FileBrowserModel } from './browser.svelte';
import { localFlavor, sftpFlavor } from './flavors';
import { PaneGroup } from './pane-group';
import { replaceQuestion } from './replace';
import type { NodeRecord } from '$lib/stores/nodes';
import type { OpenFileRequest } from '$lib/workspace/tabs';
import type { DirEntry } from './paths';

const node: NodeRecord = { id: 'n1', name: 'web', ip: '10.1.1.1', port: 22, user: 'ops', password: 'pw' };
const conn = { host: '10.1.1.1', port: 22, user: 'ops', pass: 'pw' };

// A scripted core: each command answers what its handler says; every call is recorded.
type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

function fakeCore(handlers: Handlers = {}) {
	const calls: [string, Record<string, unknown>][] = [];
	const call = (async (cmd: string, args: Record<string, unknown> = {}) => {
		calls.push([cmd, args]);
		const h = handlers[cmd];
		if (!h) return null;
		return h(args);
	}) as <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
	return { calls, call, names: () => calls.map(([c]) => c) };
}

function harness(kind: 'sftp' | 'local', handlers: Handlers = {}, withNode = true, answers: boolean[] = []) {
	const core = fakeCore(handlers);
	const toasts: string[] = [];
	const opened: OpenFileRequest[] = [];
	const logged: unknown[][] = [];
	const asked: string[] = [];
	const flavor = kind === 'sftp' ? sftpFlavor(withNode ? node : null, core.call) : localFlavor(withNode ? node : null, core.call);
	const model = new FileBrowserModel(flavor, {
		toast: {
			success: (m) => toasts.push(`success:${m}`),
			error: (m) => toasts.push(`error:${m}`),
			info: (m) => toasts.push(`info:${m}`)
		},
		openFile: (r) => opened.push(r),
		log: (...a) => logged.push(a),
		confirm: async (q) => {
			asked.push(q);
			return answers.shift() ?? false;
		}
	});
	return { core, toasts, opened, logged, asked, model };
}

// What each side's core answers when asked to list a path that is a file.
const notAFolder = (kind: 'sftp' | 'local', path: string) =>
	kind === 'sftp' ? 'No such file: No such file' : `Directorio no existe o no es accesible: ${path}`;

// An answer the test hands out when it chooses.
function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

const listing: DirEntry[] = [
	{ name: 'docs', is_dir: true, size: 4096 },
	{ name: 'app.py', is_dir: false, size: 10 }
];

describe('FileBrowserModel listing', () => {
	it('keeps the previous tiles and path when a listing fails, and goes up from that path', async () => {
		let fail = false;
		const h = harness('sftp', {
			sftp_list_dir: () => {
				if (fail) throw 'No such file';
				return listing;
			}
		});
		await h.model.start('.');
		await h.model.openEntry(listing[0]);
		expect(h.model.path).toBe('docs');
		fail = true;
		await h.model.loadDir('docs/missing');
		expect(h.model.path).toBe('docs');
		expect(h.model.entries).toEqual(listing);
		expect(h.model.loading).toBe(false);
		expect(h.toasts).toEqual(['error:Error SFTP: No such file']);
		expect(h.model.listFailure).toBe('Error SFTP: No such file');
		fail = false;
		await h.model.goUp();
		expect(h.model.listFailure).toBeNull();
		expect(h.core.calls.map(([, a]) => a.path)).toEqual(['.', 'docs', 'docs/missing', '/']);
		expect(h.core.calls[0][1]).toEqual({ ...conn, path: '.' });
	});

	it('keeps the failure of a first listing for the empty pane to show, not an empty folder', async () => {
		const h = harness('sftp', {
			sftp_list_dir: () => {
				throw 'Bad message: the server sent a packet of 1466264675 bytes (limit 262144)';
			}
		});
		await h.model.start('.');
		expect(h.model.entries).toEqual([]);
		expect(h.model.listFailure).toBe('Error SFTP: Bad message: the server sent a packet of 1466264675 bytes (limit 262144)');
	});

	it('lists nothing without a server on the remote side, and always on the local side', async () => {
		const remote = harness('sftp', {}, false);
		await remote.model.start('.');
		expect(remote.core.calls).toEqual([]);
		const local = harness('local', { local_list_dir: () => [] }, false);
		await local.model.start('/home/me');
		expect(local.core.calls).toEqual([['local_list_dir', { path: '/home/me' }]]);
	});

	it('opens files in the viewer or the editor and marks local ones', async () => {
		for (const kind of ['sftp', 'local'] as const) {
			const h = harness(kind, { [`${kind}_list_dir`]: (a) => Promise.reject(notAFolder(kind, String(a.path))) });
			h.model.path = kind === 'sftp' ? '/srv' : '/home/me';
			await h.model.openEntry({ name: 'clip.MOV', is_dir: false, size: 1 });
			await h.model.openEntry({ name: 'clip.mkv', is_dir: false, size: 1 });
			const local = kind === 'local' ? { isLocal: true } : {};
			expect(h.opened).toEqual([
				{ path: `${h.model.path}/clip.MOV`, name: 'clip.MOV', type: 'viewer', ext: 'mov', ...local },
				{ path: `${h.model.path}/clip.mkv`, name: 'clip.mkv', type: 'editor', ext: 'mkv', ...local }
			]);
		}
	});

	// A link has the attributes of the link itself, so it lists as not a folder whatever it
	// leads to; the listing of its path, which follows it, tells.
	it('enters an entry that lists as a file when its path lists as a folder, and opens it otherwise', async () => {
		const inside: DirEntry[] = [{ name: 'index.html', is_dir: false, size: 5 }];
		const cases = [
			{ kind: 'sftp' as const, cwd: '/var', name: 'www', folder: true },
			{ kind: 'local' as const, cwd: '/home/me', name: 'current', folder: true },
			{ kind: 'sftp' as const, cwd: '/var', name: 'notes.txt', folder: false },
			{ kind: 'local' as const, cwd: '/home/me', name: 'notes.txt', folder: false }
		];
		for (const c of cases) {
			const target = `${c.cwd}/${c.name}`;
			const h = harness(c.kind, {
				[`${c.kind}_list_dir`]: (a) =>
					a.path === target && c.folder ? inside : Promise.reject(notAFolder(c.kind, String(a.path)))
			});
			h.model.path = c.cwd;
			await h.model.openEntry({ name: c.name, is_dir: false, size: 12 });
			const what = `${c.kind} ${c.name}`;
			expect(h.model.path, what).toBe(c.folder ? target : c.cwd);
			expect(h.model.entries, what).toEqual(c.folder ? inside : []);
			expect(h.opened.map((r) => r.path), what).toEqual(c.folder ? [] : [target]);
			expect(h.toasts, what).toEqual([]);
			expect(h.model.loading, what).toBe(false);
		}
	});
});

describe('FileBrowserModel listings that cross', () => {
	// Each listing is a login of its own, so a later click's answer can come first.
	it('shows where the last click leads, whatever order the answers come in', async () => {
		const cases = [
			{ what: 'the first answer comes last', first: 'ok', order: ['second', 'first'] },
			{ what: 'the first fails after the second answered', first: 'fail', order: ['second', 'first'] },
			{ what: 'the answers come in order', first: 'ok', order: ['first', 'second'] }
		];
		for (const c of cases) {
			const answers = new Map([
				['/a', deferred<DirEntry[]>()],
				['/b', deferred<DirEntry[]>()]
			]);
			const h = harness('sftp', { sftp_list_dir: (a) => answers.get(String(a.path))!.promise });
			h.model.path = '/';
			const first = h.model.loadDir('/a');
			const second = h.model.loadDir('/b');
			for (const which of c.order) {
				if (which === 'first') {
					if (c.first === 'ok') answers.get('/a')!.resolve([{ name: 'from-a', is_dir: false, size: 1 }]);
					else answers.get('/a')!.reject('Permission denied: Permission denied');
					await first;
					// The latest listing is still running while only the first has answered.
					if (c.order[0] === 'first') expect(h.model.loading, c.what).toBe(true);
				} else {
					answers.get('/b')!.resolve([{ name: 'from-b', is_dir: false, size: 1 }]);
					await second;
				}
			}
			expect(h.model.path, c.what).toBe('/b');
			expect(h.model.entries.map((e) => e.name), c.what).toEqual(['from-b']);
			expect(h.model.loading, c.what).toBe(false);
			expect(h.toasts, c.what).toEqual([]);
		}
	});

	it('a link entered and then a folder clicked ends in the folder', async () => {
		const link = deferred<DirEntry[]>();
		const h = harness('local', {
			local_list_dir: (a) => (a.path === '/home/me/link' ? link.promise : [{ name: 'in-docs', is_dir: false, size: 1 }])
		});
		h.model.path = '/home/me';
		const viaLink = h.model.openEntry({ name: 'link', is_dir: false, size: 9 });
		await h.model.openEntry({ name: 'docs', is_dir: true, size: 0 });
		link.resolve([{ name: 'in-link', is_dir: false, size: 1 }]);
		await viaLink;
		expect(h.model.path).toBe('/home/me/docs');
		expect(h.model.entries.map((e) => e.name)).toEqual(['in-docs']);
		expect(h.opened).toEqual([]);
	});

	// A link lists as not a folder; when the listing of what it leads to fails for another reason
	// than "no folder there", it is a folder that could not be listed, and is not opened as a file.
	it('tells a link whose listing fails and opens it as a file only when it is none', async () => {
		const cases = [
			{ kind: 'sftp' as const, error: 'Permission denied: Permission denied', opens: false },
			{ kind: 'sftp' as const, error: 'Inactivity timeout', opens: false },
			{ kind: 'sftp' as const, error: 'Failure: Failure', opens: true },
			{ kind: 'sftp' as const, error: 'No such file: No such file', opens: true },
			{ kind: 'local' as const, error: 'Permission denied (os error 13)', opens: false },
			{ kind: 'local' as const, error: 'Directorio no existe o no es accesible: /srv/link', opens: true }
		];
		for (const c of cases) {
			const h = harness(c.kind, { [`${c.kind}_list_dir`]: () => Promise.reject(c.error) });
			h.model.path = '/srv';
			h.model.entries = listing;
			await h.model.openEntry({ name: 'link', is_dir: false, size: 9 });
			const what = `${c.kind}: ${c.error}`;
			expect(h.opened.map((r) => r.path), what).toEqual(c.opens ? ['/srv/link'] : []);
			const prefix = c.kind === 'sftp' ? 'Error SFTP: ' : 'Error Local: ';
			expect(h.toasts, what).toEqual(c.opens ? [] : [`error:${prefix}${c.error}`]);
			expect(h.model.path, what).toBe('/srv');
			expect(h.model.entries, what).toEqual(listing);
			expect(h.model.loading, what).toBe(false);
		}
	});
});

describe('FileBrowserModel dialogs', () => {
	it('creates folders and empty files under the current path and reloads', async () => {
		const h = harness('local', { local_list_dir: () => [], local_create_dir: (a) => (a.path === '/t/bad' ? Promise.reject('EEXIST') : null) });
		h.model.path = '/t';
		h.model.openCreate('folder');
		await h.model.confirmCreate();
		expect(h.core.calls).toEqual([]);
		expect(h.model.createOpen).toBe(true);
		h.model.createName = 'new';
		await h.model.confirmCreate();
		h.model.openCreate('file');
		h.model.createName = 'a.txt';
		await h.model.confirmCreate();
		h.model.openCreate('folder');
		h.model.createName = 'bad';
		await h.model.confirmCreate();
		expect(h.core.calls).toEqual([
			['local_create_dir', { path: '/t/new' }],
			['local_list_dir', { path: '/t' }],
			['local_write_file', { path: '/t/a.txt', content: '' }],
			['local_list_dir', { path: '/t' }],
			['local_create_dir', { path: '/t/bad' }]
		]);
		expect(h.toasts).toEqual(['success:Carpeta creada', 'success:Archivo creado', 'error:Error al crear: EEXIST']);
		expect(h.model.createOpen).toBe(false);
	});

	it('renames within the current directory, skipping same and empty names', async () => {
		const h = harness('sftp', { sftp_list_dir: () => [], sftp_rename_file: (a) => (a.newPath === '/srv/x' ? Promise.reject('denied') : null) });
		h.model.path = '/srv';
		h.model.openContextMenu(1, 2, { name: 'old.txt', is_dir: false, size: 1 });
		h.model.openRename();
		expect(h.model.renameText).toBe('old.txt');
		await h.model.confirmRename();
		expect(h.model.renameOpen).toBe(false);
		h.model.openRename();
		h.model.renameText = '';
		await h.model.confirmRename();
		expect(h.model.renameOpen).toBe(true);
		h.model.renameText = 'new.txt';
		await h.model.confirmRename();
		h.model.openRename();
		h.model.renameText = 'x';
		await h.model.confirmRename();
		expect(h.core.calls.filter(([c]) => c === 'sftp_rename_file').map(([, a]) => [a.oldPath, a.newPath])).toEqual([
			['/srv/old.txt', '/srv/new.txt'],
			['/srv/old.txt', '/srv/x']
		]);
		expect(h.toasts).toEqual(['success:Renombrado correctamente', 'error:Error al renombrar: denied']);
	});

	it('deletes the remembered entry with each side\'s texts', async () => {
		const cases = [
			{ kind: 'sftp' as const, cmd: 'sftp_delete_file', ok: 'success:Eliminado correctamente' },
			{ kind: 'local' as const, cmd: 'local_delete_file', ok: 'success:Eliminado localmente' }
		];
		for (const c of cases) {
			let fail = false;
			const h = harness(c.kind, { [c.cmd]: () => (fail ? Promise.reject('busy') : null) });
			h.model.path = '/d';
			await h.model.confirmDelete();
			expect(h.core.calls).toEqual([]);
			h.model.openContextMenu(0, 0, { name: 'f', is_dir: false, size: 0 });
			h.model.closeContextMenu();
			h.model.openDelete();
			await h.model.confirmDelete();
			fail = true;
			await h.model.confirmDelete();
			expect(h.core.calls.filter(([n]) => n === c.cmd).map(([, a]) => a.path)).toEqual(['/d/f', '/d/f']);
			expect(h.toasts).toEqual([c.ok, 'error:Error al eliminar: busy']);
			expect(h.model.deleteOpen).toBe(false);
		}
	});
});

describe('FileBrowserModel drops', () => {
	const payload = (p: object) => JSON.stringify({ source: 'local', path: '/home/me/a.bin', isDir: false, name: 'a.bin', ...p });

	it('transfers a file from the other pane into the current directory and reloads', async () => {
		const h = harness('sftp', { sftp_list_dir: () => [] });
		h.model.path = 'docs';
		expect(await h.model.dropPayload(payload({}))).toBe(true);
		expect(h.core.calls).toEqual([
			['local_to_sftp', { ...conn, localPath: '/home/me/a.bin', remotePath: 'docs/a.bin' }],
			['sftp_list_dir', { ...conn, path: 'docs' }]
		]);
		expect(h.toasts).toEqual(['info:Transfiriendo a.bin...', 'success:Transferido: a.bin']);

		const local = harness('local', { local_list_dir: () => [] });
		local.model.path = '/tmp';
		await local.model.dropPayload(payload({ source: 'sftp', path: 'docs/r.txt', name: 'r.txt' }));
		expect(local.core.calls[0]).toEqual(['sftp_to_local', { ...conn, remotePath: 'docs/r.txt', localPath: '/tmp/r.txt' }]);
	});

	it('refuses folders, ignores its own tiles and logs what it cannot use', async () => {
		const h = harness('sftp', { sftp_list_dir: () => [] });
		expect(await h.model.dropPayload(payload({ isDir: true }))).toBe(true);
		expect(h.toasts).toEqual(['error:La transferencia de carpetas enteras no está soportada todavía.']);
		expect(await h.model.dropPayload(payload({ source: 'sftp' }))).toBe(false);
		expect(await h.model.dropPayload('{oops')).toBe(false);
		expect(await h.model.dropPayload('{"source":"local"}')).toBe(false);
		expect(h.core.calls).toEqual([]);
		expect(h.logged.map((l) => l[0])).toEqual(['drop payload not understood:', 'drop payload not understood:']);

		const noNode = harness('sftp', {}, false);
		expect(await noNode.model.dropPayload(payload({}))).toBe(false);
		expect(noNode.core.calls).toEqual([]);
	});

	it('tells a failed transfer in either direction and lists both panes of the view after any transfer', async () => {
		const cases = [
			{ into: 'sftp' as const, fail: true, cmd: 'local_to_sftp', error: 'Permission denied: /srv/ro' },
			{ into: 'local' as const, fail: true, cmd: 'sftp_to_local', error: 'No space left on device (os error 28)' },
			{ into: 'sftp' as const, fail: false, cmd: 'local_to_sftp', error: '' },
			{ into: 'local' as const, fail: false, cmd: 'sftp_to_local', error: '' }
		];
		for (const c of cases) {
			const reloads: string[] = [];
			const group = new PaneGroup();
			group.join(async () => void reloads.push('other pane'));
			const core = fakeCore({
				[c.cmd]: () => (c.fail ? Promise.reject(c.error) : null),
				[`${c.into}_list_dir`]: (a) => {
					reloads.push(`this pane ${a.path}`);
					return [];
				}
			});
			const toasts: string[] = [];
			const flavor = c.into === 'sftp' ? sftpFlavor(node, core.call) : localFlavor(node, core.call);
			const model = new FileBrowserModel(flavor, {
				toast: { success: (m) => toasts.push(`success:${m}`), error: (m) => toasts.push(`error:${m}`), info: () => {} },
				openFile: () => {},
				log: () => {},
				confirm: async () => false,
				group
			});
			group.join(() => model.reload());
			model.path = '/dst';
			const source = c.into === 'sftp' ? 'local' : 'sftp';
			expect(await model.dropPayload(payload({ source, name: 'big1g.bin' })), c.cmd).toBe(true);
			expect(toasts, c.cmd).toEqual([c.fail ? `error:Error al transferir big1g.bin: ${c.error}` : 'success:Transferido: big1g.bin']);
			expect(reloads.sort(), c.cmd).toEqual(['other pane', 'this pane /dst']);
		}
	});

	it('asks once before a drop replaces entries of the same name, and keeps them on "no"', async () => {
		const shown: DirEntry[] = [
			{ name: 'same.txt', is_dir: false, size: 3 },
			{ name: 'also.txt', is_dir: false, size: 3 }
		];
		const cases = [
			{ what: 'pane drop, no', answer: false, drop: ['same.txt'], pane: true, sent: [] as string[] },
			{ what: 'pane drop, yes', answer: true, drop: ['same.txt'], pane: true, sent: ['same.txt'] },
			{ what: 'pane drop, new name', answer: false, drop: ['new.txt'], pane: true, sent: ['new.txt'] },
			{ what: 'desktop drop, no', answer: false, drop: ['same.txt', 'new.txt', 'also.txt'], pane: false, sent: ['new.txt'] },
			{ what: 'desktop drop, yes', answer: true, drop: ['same.txt', 'new.txt', 'also.txt'], pane: false, sent: ['same.txt', 'new.txt', 'also.txt'] }
		];
		for (const c of cases) {
			const h = harness('sftp', { sftp_list_dir: () => shown }, true, [c.answer]);
			h.model.path = '/d';
			h.model.entries = shown;
			if (c.pane) await h.model.dropPayload(payload({ name: c.drop[0], path: `/home/me/${c.drop[0]}` }));
			else await h.model.uploadPaths(c.drop.map((n) => `/desk/${n}`));
			const clashes = c.drop.filter((n) => shown.some((e) => e.name === n));
			expect(h.asked, c.what).toEqual(clashes.length ? [replaceQuestion(clashes)] : []);
			expect(h.core.calls.filter(([n]) => n === 'local_to_sftp').map(([, a]) => a.remotePath), c.what).toEqual(c.sent.map((n) => `/d/${n}`));
		}
		expect(replaceQuestion(['same.txt'])).toBe('Ya existe «same.txt» en esta carpeta. ¿Quieres reemplazarlo?');
		expect(replaceQuestion(['a', 'b'])).toBe('Ya existen en esta carpeta: «a», «b». ¿Quieres reemplazarlos?');
	});

	it('uploads desktop files as one batch with one toast, and lists once at the end', async () => {
		const h = harness('sftp', {
			sftp_list_dir: () => [],
			local_to_sftp: (a) => (a.localPath === '/x/two.txt' ? Promise.reject('No space left') : null)
		});
		h.model.path = '/up';
		await h.model.uploadPaths(['/x/one.png', '/x/two.txt', '/y/three']);
		expect(h.core.calls.map(([c, a]) => `${c} ${a.localPath ?? ''} ${a.remotePath ?? a.path}`)).toEqual([
			'local_to_sftp /x/one.png /up/one.png',
			'local_to_sftp /x/two.txt /up/two.txt',
			'local_to_sftp /y/three /up/three',
			'sftp_list_dir  /up'
		]);
		expect(h.toasts).toEqual(['error:Subidos 2 de 3 archivos\nError subiendo two.txt: No space left']);
	});

	it('copies desktop files into a local pane through a read and a write', async () => {
		const h = harness('local', { local_read_file: () => 'AAE=', local_list_dir: () => [] }, false);
		h.model.path = '/dst';
		await h.model.uploadPaths(['/src/b.bin']);
		expect(h.core.calls).toEqual([
			['local_read_file', { path: '/src/b.bin' }],
			['local_write_file', { path: '/dst/b.bin', content: 'AAE=' }],
			['local_list_dir', { path: '/dst' }]
		]);
	});

	it('uploads the drop event\'s own files as Base64', async () => {
		const h = harness('sftp', { sftp_list_dir: () => [] });
		h.model.path = '.';
		await h.model.uploadFiles([new File([new Uint8Array([0, 255, 10])], 'raw.bin')]);
		expect(h.core.calls[0]).toEqual(['sftp_write_file', { ...conn, path: 'raw.bin', content: 'AP8K' }]);
		expect(h.toasts).toEqual(['success:Subido: raw.bin']);
	});

	it('drags a tile as its payload', () => {
		const h = harness('local');
		h.model.path = '/home/back\\dir';
		expect(JSON.parse(String(h.model.dragPayload({ name: 'me', is_dir: true, size: 0 })))).toEqual({
			source: 'local',
			path: '/home/back\\dir/me',
			isDir: true,
			name: 'me'
		});
	});
});

describe('FileBrowserModel entries that show the same name', () => {
	// caf\xe9.txt and caf\xe8.txt of a Latin-1 archive both list as "caf\uFFFD.txt"; the path
	// built from that name is neither of them, and may be a third file that really has it.
	const shown = 'caf\uFFFD.txt';
	const twins = [
		{ name: shown, is_dir: false, size: 3 },
		{ name: shown, is_dir: false, size: 4 },
		{ name: 'otro.txt', is_dir: false, size: 5 }
	];
	const refused = `error:Varias entradas se muestran como ${shown}: no se puede saber cuál es, así que no se toca ninguna.`;

	function withTwins() {
		const h = harness('sftp', { sftp_list_dir: () => twins });
		h.model.path = '/srv';
		h.model.entries = twins;
		return h;
	}

	it('refuses every action on either twin, with a toast, and sends nothing', async () => {
		const actions: [string, (h: ReturnType<typeof harness>, i: number) => unknown][] = [
			['open', (h, i) => h.model.openEntry(twins[i])],
			['drag', (h, i) => expect(h.model.dragPayload(twins[i])).toBeNull()],
			['rename dialog', (h, i) => {
				h.model.openContextMenu(1, 1, twins[i]);
				h.model.openRename();
				expect(h.model.renameOpen).toBe(false);
			}],
			['delete dialog', (h, i) => {
				h.model.openContextMenu(1, 1, twins[i]);
				h.model.openDelete();
				expect(h.model.deleteOpen).toBe(false);
			}],
			['rename', async (h, i) => {
				h.model.openContextMenu(1, 1, twins[i]);
				h.model.renameText = 'nuevo.txt';
				await h.model.confirmRename();
			}],
			['delete', async (h, i) => {
				h.model.openContextMenu(1, 1, twins[i]);
				await h.model.confirmDelete();
			}]
		];
		for (const [what, act] of actions) {
			for (const i of [0, 1]) {
				const h = withTwins();
				await act(h, i);
				expect(h.core.calls, `${what} ${i}`).toEqual([]);
				expect(h.opened, `${what} ${i}`).toEqual([]);
				expect(h.toasts, `${what} ${i}`).toEqual([refused]);
			}
		}
	});

	it('still acts on an entry whose name is shown once', async () => {
		const h = withTwins();
		h.model.openContextMenu(1, 1, twins[2]);
		await h.model.confirmDelete();
		expect(h.core.names()).toEqual(['sftp_delete_file', 'sftp_list_dir']);
		expect(h.core.calls[0][1].path).toBe('/srv/otro.txt');
	});
});

describe('FileBrowserModel names that are not UTF-8', () => {
	// How the core lists Stra\xDFe.txt and a folder caf\xE9 of a Latin-1 server: each byte that is
	// not UTF-8 as a lone surrogate, which the core reads back into the byte.
	const file = { name: 'Stra\uDCDFe.txt', is_dir: false, size: 3 };
	const folder = { name: 'caf\uDCE9', is_dir: true, size: 0 };

	function latin1(kind: 'sftp' | 'local' = 'sftp', answers: boolean[] = []) {
		const list = (a: Record<string, unknown>) => {
			if (String(a.path).endsWith('.txt')) throw 'Failure: not a folder';
			return [folder, file];
		};
		const h = harness(kind, { sftp_list_dir: list, local_list_dir: list }, true, answers);
		h.model.path = '/srv';
		h.model.entries = [folder, file];
		return h;
	}

	it('sends every command the raw name', async () => {
		const h = latin1();
		await h.model.openEntry(file);
		expect(h.opened).toEqual([{ path: '/srv/Stra\uDCDFe.txt', name: 'Stra\uDCDFe.txt', type: 'editor', ext: 'txt' }]);

		h.model.openContextMenu(1, 1, file);
		h.model.openRename();
		expect(h.model.renameText).toBe('Stra\uDCDFe.txt');
		h.model.renameText = 'Strasse.txt';
		await h.model.confirmRename();
		h.model.openContextMenu(1, 1, file);
		await h.model.confirmDelete();
		await h.model.openEntry(folder);
		h.model.createName = 'nueva';
		h.model.createKind = 'folder';
		await h.model.confirmCreate();
		expect(h.core.calls.map(([c, a]) => [c, a.path ?? [a.oldPath, a.newPath]])).toEqual([
			['sftp_list_dir', '/srv/Stra\uDCDFe.txt'],
			['sftp_rename_file', ['/srv/Stra\uDCDFe.txt', '/srv/Strasse.txt']],
			['sftp_list_dir', '/srv'],
			['sftp_delete_file', '/srv/Stra\uDCDFe.txt'],
			['sftp_list_dir', '/srv'],
			['sftp_list_dir', '/srv/caf\uDCE9'],
			['sftp_create_dir', '/srv/caf\uDCE9/nueva'],
			['sftp_list_dir', '/srv/caf\uDCE9']
		]);
		expect(h.toasts).toEqual(['success:Renombrado correctamente', 'success:Eliminado correctamente', 'success:Carpeta creada']);
	});

	// The texts hold the raw name; the toasts and the confirmation show it through displayName.
	it('drags the raw path and names it in the transfer texts', async () => {
		const from = latin1('local');
		const payload = String(from.model.dragPayload(file));
		expect(payload).toContain('Stra\\udcdfe.txt');
		const to = harness('sftp', { sftp_list_dir: () => [] });
		to.model.path = '/up';
		expect(await to.model.dropPayload(payload)).toBe(true);
		expect(to.core.calls[0]).toEqual([
			'local_to_sftp',
			{ ...conn, localPath: '/srv/Stra\uDCDFe.txt', remotePath: '/up/Stra\uDCDFe.txt' }
		]);
		expect(to.toasts).toEqual(['info:Transfiriendo Stra\uDCDFe.txt...', 'success:Transferido: Stra\uDCDFe.txt']);
	});

	it('asks before replacing it, and uploads a desktop file under its raw name', async () => {
		const h = latin1('sftp', [true]);
		await h.model.uploadPaths(['/home/me/Stra\uDCDFe.txt']);
		expect(h.asked).toEqual(['Ya existe «Stra\uDCDFe.txt» en esta carpeta. ¿Quieres reemplazarlo?']);
		expect(h.core.calls[0]).toEqual([
			'local_to_sftp',
			{ ...conn, localPath: '/home/me/Stra\uDCDFe.txt', remotePath: '/srv/Stra\uDCDFe.txt' }
		]);
		expect(h.toasts).toEqual(['success:Subido: Stra\uDCDFe.txt']);
	});
});
