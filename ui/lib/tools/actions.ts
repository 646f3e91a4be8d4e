// The seven quick administration actions of the tools tab and the guard each one has.
import { failureReason, readExitStatus, succeeded, withExitStatus } from './exit-status';

export type ActionKey = 'ram' | 'nginx' | 'docker' | 'apt' | 'logs' | 'disk' | 'reboot';

export type Guard =
	| { kind: 'none' }
	| { kind: 'ask'; question: string }
	/** The user must type `word` exactly; anything else shows `refused`. */
	| { kind: 'typed'; prompt: string; word: string; refused: string };

export interface QuickAction {
	key: ActionKey;
	label: string;
	guard: Guard;
	command: string;
	success: (answer: string) => string;
	failure: (error: string) => string;
}

export const QUICK_ACTIONS: readonly QuickAction[] = [
	{
		key: 'ram',
		label: 'Limpiar RAM',
		guard: { kind: 'ask', question: '¿Limpiar caché de memoria RAM? Esto es seguro pero vaciará pagecache, dentries y inodes.' },
		command: 'sudo sync; sudo sysctl -w vm.drop_caches=3',
		success: () => 'Memoria RAM limpiada con éxito.',
		failure: (e) => `Error al limpiar RAM: ${e}`
	},
	{
		key: 'nginx',
		label: 'Recargar NGINX',
		guard: { kind: 'none' },
		command: 'sudo nginx -t && sudo systemctl reload nginx',
		success: () => 'Nginx verificado y recargado con éxito.',
		failure: () => 'Error al recargar Nginx. Verifica la sintaxis.'
	},
	{
		key: 'docker',
		label: 'Limpiar Docker',
		guard: { kind: 'ask', question: '¿Limpiar contenedores detenidos y recursos sin uso de Docker?' },
		command: 'sudo docker system prune -f',
		success: () => 'Limpieza de Docker completada.',
		failure: (e) => `Error en Docker: ${e}`
	},
	{
		key: 'apt',
		label: 'Update APT',
		guard: { kind: 'none' },
		command: 'sudo apt-get update',
		success: () => 'Repositorios APT actualizados.',
		failure: (e) => `Error al actualizar repositorios: ${e}`
	},
	{
		key: 'logs',
		label: 'Limpiar Logs',
		guard: {
			kind: 'ask',
			question: '¿Borrar logs del sistema (journalctl) antiguos para liberar espacio? (Se conservarán los últimos 3 días).'
		},
		command: 'sudo journalctl --vacuum-time=3d',
		success: () => 'Logs antiguos eliminados con éxito.',
		failure: (e) => `Error al limpiar logs: ${e}`
	},
	{
		key: 'disk',
		label: 'Estado Disco',
		guard: { kind: 'none' },
		command: `df -h / | tail -n 1 | awk '{print $4 " libres de " $2}'`,
		success: (answer) => `Espacio en Disco (Raíz): ${answer.trim()}`,
		failure: (e) => `Error al leer el disco: ${e}`
	},
	{
		key: 'reboot',
		label: 'Reiniciar Servidor Completamente',
		guard: {
			kind: 'typed',
			prompt: 'PELIGRO: Vas a REINICIAR el servidor por completo. Escribe REINICIAR para confirmar:',
			word: 'REINICIAR',
			refused: 'Reinicio cancelado.'
		},
		command: 'sudo reboot',
		success: () => 'Servidor reiniciando... Perderás la conexión momentáneamente.',
		failure: (e) => `Comando enviado, posible desconexión: ${e}`
	}
];

export interface ActionDeps {
	/** The shell's confirmation dialog answers asynchronously; a plain browser's at once. */
	confirm: (question: string) => boolean | Promise<boolean>;
	prompt: (text: string) => string | null;
	runRemote: (command: string) => Promise<string>;
	toast: { success(m: string): void; error(m: string): void };
	setBusy: (key: ActionKey, busy: boolean) => void;
}

/** Runs one action: its guard first, then the command; answers whether the command was sent. */
export async function runQuickAction(action: QuickAction, deps: ActionDeps): Promise<boolean> {
	const guard = action.guard;
	if (guard.kind === 'ask') {
		if ((await deps.confirm(guard.question)) !== true) return false;
	} else if (guard.kind === 'typed') {
		if (deps.prompt(guard.prompt) !== guard.word) {
			deps.toast.error(guard.refused);
			return false;
		}
	}
	deps.setBusy(action.key, true);
	try {
		// The server answers whatever the command printed; only its exit status tells a success.
		const outcome = readExitStatus(await deps.runRemote(withExitStatus(action.command)));
		if (succeeded(outcome)) deps.toast.success(action.success(outcome.output));
		else deps.toast.error(action.failure(failureReason(outcome)));
	} catch (err) {
		deps.toast.error(action.failure(String(err)));
	} finally {
		deps.setBusy(action.key, false);
	}
	return true;
}
