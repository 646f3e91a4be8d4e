import type { NodeFields, NodeRecord, NodesStore } from '$lib/stores/nodes';

/** The add/edit dialog's fields; in edit mode a copy of the whole record. */
export interface NodeForm {
	name: string;
	ip: string;
	user: string;
	port: number | null | '';
	password: string;
	[extra: string]: unknown;
}

export type SaveTarget = { mode: 'add' } | { mode: 'edit'; id: string };

/** Name case-insensitively; address exactly as typed. */
export function matchesQuery(node: Partial<NodeRecord>, query: string): boolean {
	const name = String(node.name ?? '').toLowerCase();
	const ip = String(node.ip ?? '');
	return name.includes(query.toLowerCase()) || ip.includes(query);
}

export function filterNodes<T extends Partial<NodeRecord>>(nodes: readonly T[], query: string): T[] {
	return nodes.filter((n) => matchesQuery(n, query));
}

export function emptyForm(): NodeForm {
	return { name: '', ip: '', user: 'root', port: 22, password: '' };
}

export function formFromNode(node: NodeRecord): NodeForm {
	return structuredClone({ ...node });
}

export function isIncomplete(form: NodeForm): boolean {
	return !form.name || !form.ip || !form.user || !form.password;
}

/** An emptied number field gives 0. */
export function portNumber(port: NodeForm['port']): number {
	return port === null || port === '' || port === undefined ? 0 : Number(port);
}

export interface SaveDeps {
	invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
	nodes: Pick<NodesStore, 'add' | 'updateNode'>;
	toast: { success(m: unknown): void; error(m: unknown): void };
	setBusy: (busy: boolean) => void;
}

/**
 * Checks the credentials with the core and saves the server. Works on the form as it was
 * when the check began, whatever the dialog shows by the time the answer comes.
 * Returns true when the check passed and the change is in the list (the dialog closes); the
 * success toast comes only once the list has been written, since the store has already
 * reported a failed write with its own error toast.
 */
export async function saveNode(form: NodeForm, target: SaveTarget, deps: SaveDeps): Promise<boolean> {
	if (isIncomplete(form)) {
		deps.toast.error('Por favor, completa todos los campos.');
		return false;
	}
	deps.setBusy(true);
	const values = structuredClone({ ...form });
	const fixedTarget = { ...target };
	try {
		try {
			await deps.invoke('validate_ssh', {
				host: values.ip,
				port: portNumber(values.port),
				user: values.user,
				pass: values.password
			});
		} catch (err) {
			deps.toast.error(err);
			return false;
		}
		const edit = fixedTarget.mode === 'edit';
		try {
			if (fixedTarget.mode === 'edit') await deps.nodes.updateNode(fixedTarget.id, values as Partial<NodeRecord>);
			else await deps.nodes.add(values as NodeFields);
		} catch {
			return true;
		}
		deps.toast.success(edit ? 'Nodo actualizado' : 'Nodo validado y guardado');
		return true;
	} finally {
		deps.setBusy(false);
	}
}

/** Removes the server; the success toast only once the list has been written. */
export async function deleteNode(node: NodeRecord, deps: { nodes: Pick<NodesStore, 'remove'>; toast: { success(m: unknown): void } }): Promise<void> {
	try {
		await deps.nodes.remove(node.id);
	} catch {
		return;
	}
	deps.toast.success('Nodo eliminado correctamente');
}
