import { describe, expect, it } from 'vitest';
import { QUICK_ACTIONS, runQuickAction, type ActionKey } from './actions';

const byKey = (k: ActionKey) => QUICK_ACTIONS.find((a) => a.key === k)!;

function world(opts: { confirm?: boolean; prompt?: string | null; answer?: string; reject?: string } = {}) {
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
			log.push(`run ${c}`);
			if (opts.reject !== undefined) throw opts.reject;
			return opts.answer ?? '';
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

	it('send their command only after their guard lets them', async () => {
		const cases: [ActionKey, Parameters<typeof world>[0], string[]][] = [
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
				'nginx',
				{ reject: 'nginx: [emerg] unexpected "}"' },
				['busy nginx true', 'run sudo nginx -t && sudo systemctl reload nginx', 'error Error al recargar Nginx. Verifica la sintaxis.', 'busy nginx false']
			],
			['apt', {}, ['busy apt true', 'run sudo apt-get update', 'success Repositorios APT actualizados.', 'busy apt false']],
			[
				'disk',
				{ answer: '12G libres de 40G\n' },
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
			]
		];
		for (const [key, opts, want] of cases) {
			const w = world(opts);
			await runQuickAction(byKey(key), w.deps);
			expect(w.log, key).toEqual(want);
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
