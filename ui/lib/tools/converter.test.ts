import { afterEach, describe, expect, it } from 'vitest';
import { setShell } from '$lib/bridge';
import { CONVERT_FORMATS, convertPicked, pickLocalFile } from './converter';

afterEach(() => setShell(null));

function deps(result: { ok: string } | { err: string }) {
	const log: string[] = [];
	return {
		log,
		deps: {
			convert: async (path: string, format: string) => {
				log.push(`convert ${path} ${format}`);
				if ('err' in result) throw result.err;
				return result.ok;
			},
			toast: {
				success: (m: string) => log.push(`success ${m}`),
				error: (m: string) => log.push(`error ${m}`),
				loading: (m: string) => (log.push(`loading ${m}`), 'h1'),
				dismiss: (h: string) => log.push(`dismiss ${h}`)
			},
			logError: (...a: unknown[]) => log.push(`console ${a.join(' ')}`)
		}
	};
}

describe('the converter', () => {
	it('offers the ten formats in their order', () => {
		expect(CONVERT_FORMATS).toEqual(['png', 'webp', 'jpg', 'pdf', 'docx', 'odt', 'ods', 'mp4', 'mp3', 'zip']);
	});

	it('converts the picked file under a loading notice that always goes away', async () => {
		const cases: [string | null, Parameters<typeof deps>[0], string[]][] = [
			[null, { ok: 'x' }, ['error Por favor selecciona un archivo primero']],
			[
				'/home/u/photo.png',
				{ ok: '/home/u/photo.png.jpg' },
				[
					'loading Convirtiendo archivo a JPG en el servidor remoto...',
					'convert /home/u/photo.png jpg',
					'success Conversión exitosa. Archivo guardado en: /home/u/photo.png.jpg',
					'dismiss h1'
				]
			],
			[
				'/home/u/photo.png',
				{ err: 'No such file' },
				[
					'loading Convirtiendo archivo a JPG en el servidor remoto...',
					'convert /home/u/photo.png jpg',
					'console Error en conversión: No such file',
					'error Error al convertir: No such file',
					'dismiss h1'
				]
			]
		];
		for (const [file, result, want] of cases) {
			const d = deps(result);
			await convertPicked(file, 'jpg', d.deps);
			expect(d.log, String(file) + JSON.stringify(result)).toEqual(want);
		}
	});

	it('asks the dialog plugin for one file and reads its answer', async () => {
		const cases: [unknown, string | null][] = [
			['/tmp/a.png', '/tmp/a.png'],
			[null, null],
			[['/tmp/b.png'], '/tmp/b.png'],
			['', null]
		];
		for (const [answer, want] of cases) {
			const calls: unknown[] = [];
			setShell({
				invoke: async (cmd, args) => (calls.push([cmd, args]), answer),
				listen: async () => () => {}
			});
			expect(await pickLocalFile()).toBe(want);
			expect(calls).toEqual([['plugin:dialog|open', { options: { multiple: false } }]]);
		}
	});
});
