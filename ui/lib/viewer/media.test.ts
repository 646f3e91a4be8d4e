import { describe, expect, it } from 'vitest';
import { mediaKind, videoErrorText } from './media';
import { closeMedia, openMedia } from './stream';

describe('media viewer rules', () => {
	it('chooses the kind by extension', () => {
		const cases: [string, string][] = [
			['png', 'image'],
			['jpg', 'image'],
			['jpeg', 'image'],
			['gif', 'image'],
			['webp', 'image'],
			['svg', 'image'],
			['mp4', 'video'],
			['webm', 'video'],
			['mov', 'video'],
			['ico', 'other'],
			['mkv', 'other'],
			['', 'other']
		];
		for (const [ext, kind] of cases) expect(mediaKind(ext), ext).toBe(kind);
	});

	it('says why a video cannot be played, from the media element\'s error', () => {
		const cases: [number | undefined, string, RegExp][] = [
			[4, '', /^No se puede reproducir: este equipo no puede reproducir este formato de vídeo/],
			[3, 'PIPELINE_ERROR_DECODE', /^No se puede reproducir: los datos del vídeo están dañados.* \(PIPELINE_ERROR_DECODE\)$/],
			[2, ' ', /^No se puede reproducir: no se pudieron leer los datos del vídeo\.$/],
			[undefined, '', /^No se puede reproducir: el visor no pudo reproducir el vídeo\.$/],
			[9, '', /^No se puede reproducir: el visor no pudo reproducir el vídeo\.$/]
		];
		for (const [code, message, want] of cases) expect(videoErrorText(code, message), `${code} ${message}`).toMatch(want);
	});
});

describe('opening the viewer\'s file', () => {
	const node = { ip: '10.0.0.5', port: 2222, user: 'ana', password: 'pw' };
	it('asks the side\'s command for an address and hands back its text or its failure', async () => {
		const calls: [string, Record<string, unknown>][] = [];
		const call = async <T,>(cmd: string, args: Record<string, unknown>): Promise<T> => {
			calls.push([cmd, args]);
			if (args.path === '/no') throw 'No such file or directory (os error 2)';
			return '/media/abc' as T;
		};
		expect(await openMedia(true, null, '/home/ana/v.webm', call)).toBe('/media/abc');
		expect(await openMedia(false, node, 'clips/v.webm', call)).toBe('/media/abc');
		await expect(openMedia(true, null, '/no', call)).rejects.toBe('No such file or directory (os error 2)');
		await expect(openMedia(false, null, 'v.webm', call)).rejects.toMatch(/servidor/);
		closeMedia('/media/abc', call);
		expect(calls).toEqual([
			['local_media_open', { path: '/home/ana/v.webm' }],
			['sftp_media_open', { host: '10.0.0.5', port: 2222, user: 'ana', pass: 'pw', path: 'clips/v.webm' }],
			['local_media_open', { path: '/no' }],
			['media_close', { url: '/media/abc' }]
		]);
	});
});
