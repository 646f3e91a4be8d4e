// What differs between the remote and the local file browser: commands, path rules and texts.
import { invoke } from '$lib/bridge';
import type { NodeRecord } from '$lib/stores/nodes';
import { connectionFields } from './connection';
import {
	localCanGoUp,
	localChildPath,
	localParent,
	sftpCanGoUp,
	sftpChildPath,
	sftpParent,
	type DirEntry
} from './paths';

export type BrowserSource = 'sftp' | 'local';

export interface BrowserTexts {
	listError: string;
	loading: string;
	dropOverlay: string;
	renamed: string;
	deleted: string;
	renameTitle: string;
	deleteTitle: string;
	deleteConfirm: string;
}

export interface BrowserFlavor {
	source: BrowserSource;
	/** The pane whose drags this one accepts. */
	other: BrowserSource;
	isLocal: boolean;
	/** Remote browsers list, create and rename only with a server; transfers always need one. */
	needsNodeToEdit: boolean;
	hasNode: boolean;
	texts: BrowserTexts;
	childPath(current: string, name: string): string;
	parent(current: string): string | null;
	canGoUp(current: string): boolean;
	list(path: string): Promise<DirEntry[]>;
	/**
	 * Whether a failed listing's text says that the path is no folder (a file, or nothing there),
	 * rather than a folder that could not be listed (refused, the connection lost).
	 */
	notAFolder(error: string): boolean;
	/** The whole file, as the editor and the viewer open it. */
	readFile(path: string): Promise<string>;
	createDir(path: string): Promise<unknown>;
	writeFile(path: string, content: string): Promise<unknown>;
	rename(oldPath: string, newPath: string): Promise<unknown>;
	remove(path: string): Promise<unknown>;
	/** Copies a file of the other pane (its path there) to `target` in this one. */
	transferIn(sourcePath: string, target: string): Promise<unknown>;
	/** Copies a file dropped from the desktop (a local path) to `target` in this pane. */
	uploadLocalPath(localPath: string, target: string): Promise<unknown>;
}

type Invoke = typeof invoke;
type BrowserNode = NodeRecord | null | undefined;

/** The server's fields for a remote command; none without a server. */
const connectionOf = (node: BrowserNode) => (node ? connectionFields(node) : {});

export function sftpFlavor(node: BrowserNode, call: Invoke = invoke): BrowserFlavor {
	const conn = () => connectionOf(node);
	return {
		source: 'sftp',
		other: 'local',
		isLocal: false,
		needsNodeToEdit: true,
		hasNode: !!node,
		texts: {
			listError: 'Error SFTP: ',
			loading: 'Cargando directorio remoto...',
			dropOverlay: 'Suelta los archivos aquí para subirlos por SFTP',
			renamed: 'Renombrado correctamente',
			deleted: 'Eliminado correctamente',
			renameTitle: 'Renombrar SFTP',
			deleteTitle: 'Eliminar archivo',
			deleteConfirm: 'Eliminar'
		},
		childPath: sftpChildPath,
		parent: sftpParent,
		canGoUp: sftpCanGoUp,
		list: (path) => call<DirEntry[]>('sftp_list_dir', { ...conn(), path }),
		// OpenSSH's server answers a file's or a missing path's listing "No such file"; servers
		// that tell no reason answer a bare "Failure".
		notAFolder: (error) => error.startsWith('No such file') || error.startsWith('Failure'),
		readFile: (path) => call<string>('sftp_read_file', { ...conn(), path }),
		createDir: (path) => call('sftp_create_dir', { ...conn(), path }),
		writeFile: (path, content) => call('sftp_write_file', { ...conn(), path, content }),
		rename: (oldPath, newPath) => call('sftp_rename_file', { ...conn(), oldPath, newPath }),
		remove: (path) => call('sftp_delete_file', { ...conn(), path }),
		transferIn: (localPath, remotePath) => call('local_to_sftp', { ...conn(), localPath, remotePath }),
		// Straight from the disk to the server: no size limit and no copy in the page.
		uploadLocalPath: (localPath, remotePath) => call('local_to_sftp', { ...conn(), localPath, remotePath })
	};
}

export function localFlavor(node: BrowserNode, call: Invoke = invoke): BrowserFlavor {
	const conn = () => connectionOf(node);
	return {
		source: 'local',
		other: 'sftp',
		isLocal: true,
		needsNodeToEdit: false,
		hasNode: !!node,
		texts: {
			listError: 'Error Local: ',
			loading: 'Cargando directorio local...',
			dropOverlay: 'Suelta los archivos aquí para subirlos a Local',
			renamed: 'Renombrado localmente',
			deleted: 'Eliminado localmente',
			renameTitle: 'Renombrar Local',
			deleteTitle: 'Eliminar Archivo (Local)',
			deleteConfirm: 'Sí, eliminar'
		},
		childPath: localChildPath,
		parent: localParent,
		canGoUp: localCanGoUp,
		list: (path) => call<DirEntry[]>('local_list_dir', { path }),
		// The core's own answer for a path that is not a directory or does not exist.
		notAFolder: (error) => error.startsWith('Directorio no existe o no es accesible: '),
		readFile: (path) => call<string>('local_read_file', { path }),
		createDir: (path) => call('local_create_dir', { path }),
		writeFile: (path, content) => call('local_write_file', { path, content }),
		rename: (oldPath, newPath) => call('local_rename_file', { oldPath, newPath }),
		remove: (path) => call('local_delete_file', { path }),
		transferIn: (remotePath, localPath) => call('sftp_to_local', { ...conn(), remotePath, localPath }),
		// The core has no local copy command: the file goes through the page. The core reads
		// a file of the last desktop drop whole, past the editor's limit.
		uploadLocalPath: async (localPath, target) => {
			const content = await call<string>('local_read_file', { path: localPath });
			await call('local_write_file', { path: target, content });
		}
	};
}

/** Each side's flavour by its name. */
export function browserFlavor(source: BrowserSource, node: BrowserNode, call: Invoke = invoke): BrowserFlavor {
	return source === 'local' ? localFlavor(node, call) : sftpFlavor(node, call);
}

/** Reads a whole file of either side, as the editor and the viewer open it. */
export function readTabFile(isLocal: boolean, node: BrowserNode, path: string, call: Invoke = invoke): Promise<string> {
	return browserFlavor(isLocal ? 'local' : 'sftp', node, call).readFile(path);
}

/** Saves the editor's text to a file of either side. */
export function writeTabFile(isLocal: boolean, node: BrowserNode, path: string, content: string, call: Invoke = invoke) {
	return browserFlavor(isLocal ? 'local' : 'sftp', node, call).writeFile(path, content);
}

/** Where a browser opens: the remote one in the login directory, the local one at home. */
export function browserStartPath(source: BrowserSource, call: Invoke = invoke): string | Promise<string> {
	return source === 'local' ? localStartPath(call) : '.';
}

/** The local browser starts in the user's home directory, or "/" when the shell cannot say. */
export async function localStartPath(call: Invoke = invoke): Promise<string> {
	try {
		const home = await call<string>('plugin:path|resolve_directory', { directory: 'Home' });
		if (typeof home === 'string' && home !== '') return home;
	} catch (err) {
		console.error('home directory unavailable:', err);
	}
	return '/';
}
