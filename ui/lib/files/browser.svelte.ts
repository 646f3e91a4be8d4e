// The state and actions of one file browser pane; the component only draws it.
import { shellConfirm } from '$lib/confirm';
import { toastStore } from '$lib/stores/toast';
import type { OpenFileRequest } from '$lib/workspace/tabs';
import { bytesToBase64 } from './base64';
import { parseDragPayload, type FileDragPayload } from './drag';
import type { BrowserFlavor } from './flavors';
import type { PaneGroup } from './pane-group';
import { ambiguousNameText, baseName, fileExtension, openerFor, repeatedNames, type DirEntry } from './paths';
import { clashingNames, replaceQuestion } from './replace';
import { batchToast, runBatch } from './upload-batch';

export interface BrowserDeps {
	toast: Pick<typeof toastStore, 'success' | 'error' | 'info'>;
	openFile: (request: OpenFileRequest) => void;
	log: (...args: unknown[]) => void;
	/** Resolves to the user's answer; the shell's confirm is asynchronous. */
	confirm: (question: string) => Promise<boolean>;
	/** The two-pane view this pane belongs to, if any: a transfer lists all its panes again. */
	group?: PaneGroup | null;
}

export interface ContextMenu {
	show: boolean;
	x: number;
	y: number;
	file: DirEntry | null;
}

/** One item of an upload batch: its name and how to put it into the pane. */
interface Upload {
	name: string;
	run: (target: string) => Promise<unknown>;
}

export class FileBrowserModel {
	path = $state('.');
	entries = $state.raw<DirEntry[]>([]);
	loading = $state(false);
	/** The last listing's failure, shown in an empty pane (which is not an empty folder); null after a listing. */
	listFailure = $state<string | null>(null);
	dragOver = $state(false);
	menu = $state<ContextMenu>({ show: false, x: 0, y: 0, file: null });
	deleteOpen = $state(false);
	renameOpen = $state(false);
	renameText = $state('');
	createOpen = $state(false);
	createKind = $state<'folder' | 'file'>('file');
	createName = $state('');

	constructor(
		readonly flavor: BrowserFlavor,
		private readonly deps: BrowserDeps = { toast: toastStore, openFile: () => {}, log: console.error, confirm: shellConfirm }
	) {}

	/** Names shown by more than one entry of the listing: no action may pick one of them. */
	readonly repeated = $derived(repeatedNames(this.entries));

	/** False, after telling the user, when the entry's name does not tell which entry it is. */
	private addressable(entry: DirEntry): boolean {
		if (!this.repeated.has(entry.name)) return true;
		this.deps.toast.error(ambiguousNameText(entry.name));
		return false;
	}

	get canGoUp(): boolean {
		return this.flavor.canGoUp(this.path);
	}

	private get mayEdit(): boolean {
		return this.flavor.hasNode || !this.flavor.needsNodeToEdit;
	}

	childPath(name: string): string {
		return this.flavor.childPath(this.path, name);
	}

	/** The first listing of a new pane (a remote pane only with a server). */
	async start(startPath: string): Promise<void> {
		this.path = startPath;
		if (this.mayEdit) await this.loadDir(startPath);
	}

	/**
	 * The number of the latest listing asked for. Listings may answer in any order (each is a
	 * login of its own); only the latest one's answer is shown, so the pane ends where the user
	 * last clicked, not where the slowest server answer leads.
	 */
	private latestListing = 0;

	async loadDir(path: string): Promise<void> {
		const listing = ++this.latestListing;
		this.loading = true;
		this.closeContextMenu();
		try {
			const entries = await this.flavor.list(path);
			if (listing !== this.latestListing) return;
			this.entries = Array.isArray(entries) ? entries : [];
			this.path = path;
			this.listFailure = null;
		} catch (err) {
			if (listing !== this.latestListing) return;
			this.listFailure = this.flavor.texts.listError + String(err);
			this.deps.toast.error(this.listFailure);
		} finally {
			if (listing === this.latestListing) this.loading = false;
		}
	}

	/**
	 * Lists `path` (links followed) and enters it when it is a folder. False only when the
	 * listing says the path is no folder, for the caller to open it as a file; a folder that
	 * could not be listed is told as any failed listing is.
	 */
	private async enterIfFolder(path: string): Promise<boolean> {
		const listing = ++this.latestListing;
		this.loading = true;
		try {
			const entries = await this.flavor.list(path);
			// A later click has the pane now.
			if (listing === this.latestListing) {
				this.entries = Array.isArray(entries) ? entries : [];
				this.path = path;
			}
			return true;
		} catch (err) {
			const text = String(err);
			// A file opens whatever was clicked since: it takes a tab, not the pane.
			if (this.flavor.notAFolder(text)) return false;
			if (listing === this.latestListing) this.deps.toast.error(this.flavor.texts.listError + text);
			return true;
		} finally {
			if (listing === this.latestListing) this.loading = false;
		}
	}

	reload(): Promise<void> {
		return this.loadDir(this.path);
	}

	async goUp(): Promise<void> {
		const parent = this.flavor.parent(this.path);
		if (parent !== null) await this.loadDir(parent);
	}

	async openEntry(entry: DirEntry): Promise<void> {
		this.closeContextMenu();
		if (!this.addressable(entry)) return;
		const path = this.childPath(entry.name);
		if (entry.is_dir) return this.loadDir(path);
		// A link lists as not a folder; one that leads to a folder is entered all the same.
		if (await this.enterIfFolder(path)) return;
		const ext = fileExtension(entry.name);
		const request: OpenFileRequest = { path, name: entry.name, type: openerFor(ext), ext };
		if (this.flavor.isLocal) request.isLocal = true;
		this.deps.openFile(request);
	}

	openContextMenu(x: number, y: number, file: DirEntry): void {
		this.menu = { show: true, x, y, file };
	}

	/** The entry stays remembered for the dialogs. */
	closeContextMenu(): void {
		if (this.menu.show) this.menu = { ...this.menu, show: false };
	}

	openCreate(kind: 'folder' | 'file'): void {
		this.createKind = kind;
		this.createName = '';
		this.createOpen = true;
	}

	openRename(): void {
		this.closeContextMenu();
		if (this.menu.file && !this.addressable(this.menu.file)) return;
		this.renameText = this.menu.file?.name ?? '';
		this.renameOpen = true;
	}

	openDelete(): void {
		this.closeContextMenu();
		if (this.menu.file && !this.addressable(this.menu.file)) return;
		this.deleteOpen = true;
	}

	async confirmCreate(): Promise<void> {
		if (this.createName === '' || !this.mayEdit) return;
		const path = this.childPath(this.createName);
		const folder = this.createKind === 'folder';
		try {
			if (folder) await this.flavor.createDir(path);
			else await this.flavor.writeFile(path, '');
			this.deps.toast.success(folder ? 'Carpeta creada' : 'Archivo creado');
			await this.reload();
		} catch (err) {
			this.deps.toast.error('Error al crear: ' + String(err));
		}
		this.createOpen = false;
	}

	async confirmRename(): Promise<void> {
		const file = this.menu.file;
		if (!file || this.renameText === '' || !this.mayEdit || !this.addressable(file)) return;
		if (this.renameText === file.name) {
			this.renameOpen = false;
			return;
		}
		try {
			await this.flavor.rename(this.childPath(file.name), this.childPath(this.renameText));
			this.deps.toast.success(this.flavor.texts.renamed);
			await this.reload();
		} catch (err) {
			this.deps.toast.error('Error al renombrar: ' + String(err));
		}
		this.renameOpen = false;
	}

	async confirmDelete(): Promise<void> {
		const file = this.menu.file;
		if (!file || !this.addressable(file)) return;
		try {
			await this.flavor.remove(this.childPath(file.name));
			this.deps.toast.success(this.flavor.texts.deleted);
			await this.reload();
		} catch (err) {
			this.deps.toast.error('Error al eliminar: ' + String(err));
		}
		this.deleteOpen = false;
	}

	/** The drag data of a tile; null (the drag is refused) for an entry its name cannot pick. */
	dragPayload(entry: DirEntry): string | null {
		if (!this.addressable(entry)) return null;
		const payload: FileDragPayload = {
			source: this.flavor.source,
			path: this.childPath(entry.name),
			isDir: entry.is_dir,
			name: entry.name
		};
		return JSON.stringify(payload);
	}

	/**
	 * A tile dropped from the other pane. True when the drop is handled here (transferred or
	 * tried, refused as a folder, or not wanted over a file of its name); false lets the drop go
	 * on to its files.
	 */
	async dropPayload(text: string): Promise<boolean> {
		let payload: FileDragPayload;
		try {
			payload = parseDragPayload(text);
		} catch (err) {
			this.deps.log('drop payload not understood:', err);
			return false;
		}
		if (payload.source !== this.flavor.other || !this.flavor.hasNode) return false;
		if (payload.isDir) {
			this.deps.toast.error('La transferencia de carpetas enteras no está soportada todavía.');
			return true;
		}
		if ((await this.namesToKeep([payload.name])).size > 0) return true;
		const target = this.childPath(payload.name);
		this.deps.toast.info(`Transfiriendo ${payload.name}...`);
		try {
			await this.flavor.transferIn(payload.path, target);
			this.deps.toast.success('Transferido: ' + payload.name);
		} catch (err) {
			this.deps.toast.error(`Error al transferir ${payload.name}: ${String(err)}`);
		}
		// Success or not, either side may have changed: a failed copy leaves its partial file.
		await (this.deps.group ? this.deps.group.reloadAll() : this.reload());
		return true;
	}

	/**
	 * The incoming names that would replace an entry of this folder and that the user chose to
	 * keep; one question covers them all.
	 */
	private async namesToKeep(names: readonly string[]): Promise<Set<string>> {
		const clashes = clashingNames(this.entries, names);
		if (clashes.length === 0 || (await this.deps.confirm(replaceQuestion(clashes)))) return new Set();
		return new Set(clashes);
	}

	/** Files dropped from the desktop, by their local paths. */
	uploadPaths(paths: string[]): Promise<void> {
		if (!this.flavor.hasNode && !this.flavor.isLocal) return Promise.resolve();
		return this.uploadAll(
			paths.map((p) => ({ name: baseName(p), run: (target) => this.flavor.uploadLocalPath(p, target) }))
		);
	}

	/** Files the drop event itself carries (a web view that hands them to the page). */
	uploadFiles(files: readonly File[]): Promise<void> {
		if (!this.flavor.hasNode && !this.flavor.isLocal) return Promise.resolve();
		return this.uploadAll(
			files.map((f) => ({
				name: f.name,
				run: async (target) => this.flavor.writeFile(target, bytesToBase64(new Uint8Array(await f.arrayBuffer())))
			}))
		);
	}

	/** One batch: a few files at a time, the folder listed again as they arrive, one toast. */
	private async uploadAll(all: Upload[]): Promise<void> {
		const keep = await this.namesToKeep(all.map((u) => u.name));
		const uploads = all.filter((u) => !keep.has(u.name));
		if (uploads.length === 0) return;
		const failures = await runBatch(
			uploads.map((u) => ({ name: u.name, run: () => u.run(this.childPath(u.name)) })),
			{ relist: () => this.reload() }
		);
		const toast = batchToast(uploads.length, failures, uploads[0].name);
		this.deps.toast[toast.type](toast.message);
		await this.reload();
	}
}
