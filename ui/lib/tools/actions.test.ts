import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { QUICK_ACTIONS, runQuickAction, type ActionKey } from './actions';
import { withExitStatus } from './exit-status';

const byKey = (k: ActionKey) => QUICK_ACTIONS.find((a) => a.key === k)!;

// Every command really runs in a shell, wrapped as it is sent, over a prelude that stands in
// for the server: `sudo` is always a function there (by default one that only says what it was
// asked), so nothing here can touch this machine.
const RECORDING_SUDO = 'sudo() { printf "[sudo %s]\\n" "$*"; }';
const SUDO_WANTS_PASSWORD =
	'sudo() { echo "sudo: a terminal is required to read the password; either use the -S option to read from standard input or configure an askpass helper" >&2; echo "sudo: a password is required" >&2; return 1; }';
const NGINX_BROKEN =
	'sudo() { if [ "$1" = nginx ]; then echo \'nginx: [emerg] unexpected "}" in /etc/nginx/sites-enabled/app:12\' >&2; return 1; fi; printf "[sudo %s]\\n" "$*"; }';
// no sudo at all: the shell finds no such program
const NO_SUDO = 'PATH=/nonexistent';
const DF = 'df() { printf "Filesystem Size Used Avail Use%% Mounted on\\n/dev/sda1 40G 28G 12G 70%% /\\n"; }';

interface World {
	confirm?: boolean;
	prompt?: string | null;
	/** Shell lines run before the command, standing in for the server. */
	server?: string;
	/** An answer given as it is, without running anything (a connection that ended early). */
	answer?: string;
	reject?: string;
}

function world(opts: World = {}) {
	const log: string[] = [];
	const deps = {
		confirm: async (q: string) => {
			log.push(`confirm ${q}`);
			// the question stays open until the user answers, as the native dialog does
			await new Promise((r) => setTimeout(r, 5));
			return opts.confirm ?? false;
		},
		prompt: (t: string) => (log.push(`prompt ${t}`), opts.prompt ?? null),
		runRemote: async (c: string) => {
			// The text is what the server's sh runs; the server stand-in's functions are defined
			// ahead of it (the delivery itself is tried under real login shells in
			// exit-status.test.ts).
			const script = c;
			const inner = /^echo __tessel_started\n\(\n([\s\S]*)\n\) 2>&1\n/.exec(script);
			expect(c, 'the command is sent with its exit status').toBe(withExitStatus(inner?.[1] ?? ''));
			log.push(`run ${inner![1]}`);
			if (opts.reject !== undefined) throw opts.reject;
			if (opts.answer !== undefined) return opts.answer;
			return execFileSync('bash', ['-c', `${opts.server ?? RECORDING_SUDO}\n${script}`], { encoding: 'utf8' });
		},
		toast: { success: (m: string) => log.push(`success ${m}`), error: (m: string) => log.push(`error ${m}`) },
		setBusy: (k: ActionKey, b: boolean) => log.push(`busy ${k} ${b}`)
	};
	return { log, deps };
}

describe('quick actions', () => {
	it('are the seven buttons in their order', () => {
		expect(QUICK_ACTIONS.map((a) => a.label)).toEqual([
			'Limpiar RAM',
			'Recargar NGINX',
			'Limpiar Docker',
			'Update APT',
			'Limpiar Logs',
			'Estado Disco',
			'Reiniciar Servidor Completamente'
		]);
	});

	it('send their command only after their guard lets them, and report a success only when it succeeded', async () => {
		const cases: [ActionKey, World, string[]][] = [
			[
				'ram',
				{ confirm: true },
				[
					'confirm ¿Limpiar caché de memoria RAM? Esto es seguro pero vaciará pagecache, dentries y inodes.',
					'busy ram true',
					'run sudo sync; sudo sysctl -w vm.drop_caches=3',
					'success Memoria RAM limpiada con éxito.',
					'busy ram false'
				]
			],
			[
				'ram',
				{ confirm: true, server: NO_SUDO },
				[
					'confirm ¿Limpiar caché de memoria RAM? Esto es seguro pero vaciará pagecache, dentries y inodes.',
					'busy ram true',
					'run sudo sync; sudo sysctl -w vm.drop_caches=3',
					'error Error al limpiar RAM: bash: line 4: sudo: command not found',
					'busy ram false'
				]
			],
			['docker', { confirm: false }, ['confirm ¿Limpiar contenedores detenidos y recursos sin uso de Docker?']],
			[
				'logs',
				{ confirm: true, reject: 'Connection lost' },
				[
					'confirm ¿Borrar logs del sistema (journalctl) antiguos para liberar espacio? (Se conservarán los últimos 3 días).',
					'busy logs true',
					'run sudo journalctl --vacuum-time=3d',
					'error Error al limpiar logs: Connection lost',
					'busy logs false'
				]
			],
			[
				'logs',
				{ confirm: true, server: 'sudo() { return 3; }' },
				[
					'confirm ¿Borrar logs del sistema (journalctl) antiguos para liberar espacio? (Se conservarán los últimos 3 días).',
					'busy logs true',
					'run sudo journalctl --vacuum-time=3d',
					'error Error al limpiar logs: el comando terminó con el estado 3',
					'busy logs false'
				]
			],
			[
				'nginx',
				{ reject: 'Connection lost' },
				['busy nginx true', 'run sudo nginx -t && sudo systemctl reload nginx', 'error Error al recargar Nginx. Verifica la sintaxis.', 'busy nginx false']
			],
			[
				'nginx',
				{ server: NGINX_BROKEN },
				['busy nginx true', 'run sudo nginx -t && sudo systemctl reload nginx', 'error Error al recargar Nginx. Verifica la sintaxis.', 'busy nginx false']
			],
			['nginx', {}, ['busy nginx true', 'run sudo nginx -t && sudo systemctl reload nginx', 'success Nginx verificado y recargado con éxito.', 'busy nginx false']],
			['apt', {}, ['busy apt true', 'run sudo apt-get update', 'success Repositorios APT actualizados.', 'busy apt false']],
			[
				'apt',
				{ server: SUDO_WANTS_PASSWORD },
				['busy apt true', 'run sudo apt-get update', 'error Error al actualizar repositorios: sudo: a password is required', 'busy apt false']
			],
			[
				'apt',
				// the connection ended (five quiet seconds, say) before the command did
				{ answer: '__tessel_started\nHit:1 http://deb.debian.org/debian bookworm InRelease\n' },
				[
					'busy apt true',
					'run sudo apt-get update',
					'error Error al actualizar repositorios: la conexión terminó antes de que el comando acabara',
					'busy apt false'
				]
			],
			[
				'disk',
				{ server: `${RECORDING_SUDO}\n${DF}` },
				[
					'busy disk true',
					`run df -h / | tail -n 1 | awk '{print $4 " libres de " $2}'`,
					'success Espacio en Disco (Raíz): 12G libres de 40G',
					'busy disk false'
				]
			],
			[
				'reboot',
				{ prompt: 'REINICIAR', reject: 'Connection lost' },
				[
					'prompt PELIGRO: Vas a REINICIAR el servidor por completo. Escribe REINICIAR para confirmar:',
					'busy reboot true',
					'run sudo reboot',
					'error Comando enviado, posible desconexión: Connection lost',
					'busy reboot false'
				]
			],
			[
				'ram',
				// an account that allows SFTP only (ForceCommand internal-sftp) runs nothing
				{ confirm: true, answer: 'This service allows sftp connections only.\n' },
				[
					'confirm ¿Limpiar caché de memoria RAM? Esto es seguro pero vaciará pagecache, dentries y inodes.',
					'busy ram true',
					'run sudo sync; sudo sysctl -w vm.drop_caches=3',
					'error Error al limpiar RAM: This service allows sftp connections only.',
					'busy ram false'
				]
			],
			[
				'disk',
				// a forced command that says nothing
				{ answer: '' },
				[
					'busy disk true',
					`run df -h / | tail -n 1 | awk '{print $4 " libres de " $2}'`,
					'error Error al leer el disco: el servidor no ejecutó el comando',
					'busy disk false'
				]
			],
			[
				'disk',
				// a login shell that greets: its words are not the answer
				{ server: `echo Welcome to the server\n${DF}` },
				[
					'busy disk true',
					`run df -h / | tail -n 1 | awk '{print $4 " libres de " $2}'`,
					'success Espacio en Disco (Raíz): 12G libres de 40G',
					'busy disk false'
				]
			],
			[
				'reboot',
				{ prompt: 'REINICIAR', answer: '__tessel_started\n' },
				[
					'prompt PELIGRO: Vas a REINICIAR el servidor por completo. Escribe REINICIAR para confirmar:',
					'busy reboot true',
					'run sudo reboot',
					'error Comando enviado, posible desconexión: la conexión terminó antes de que el comando acabara',
					'busy reboot false'
				]
			]
		];
		for (const [key, opts, want] of cases) {
			const w = world(opts);
			await runQuickAction(byKey(key), w.deps);
			expect(w.log, `${key} ${JSON.stringify(opts)}`).toEqual(want);
		}
	});

	it('cancel the reboot unless REINICIAR is typed exactly', async () => {
		for (const typed of ['reiniciar', ' REINICIAR', 'REINICIAR ', '', null]) {
			const w = world({ prompt: typed });
			expect(await runQuickAction(byKey('reboot'), w.deps)).toBe(false);
			expect(w.log.slice(1), String(typed)).toEqual(['error Reinicio cancelado.']);
		}
		const w = world({ prompt: 'REINICIAR' });
		await runQuickAction(byKey('reboot'), w.deps);
		expect(w.log).toContain('success Servidor reiniciando... Perderás la conexión momentáneamente.');
	});

	it('take only a true answer as a confirmation', async () => {
		for (const answer of [false, undefined, 'yes', 1]) {
			const w = world();
			w.deps.confirm = async () => answer as never;
			expect(await runQuickAction(byKey('ram'), w.deps)).toBe(false);
			expect(w.log).toEqual([]);
		}
	});
});
