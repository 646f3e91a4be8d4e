import { describe, expect, it } from 'vitest';
import { mediaDataUrl, mediaKind, mimeFor, videoErrorText } from './media';

describe('media viewer rules', () => {
	it('chooses the kind and the MIME type by extension', () => {
		const cases: [string, string, string][] = [
			['png', 'image', 'image/png'],
			['jpg', 'image', 'image/jpeg'],
			['jpeg', 'image', 'image/jpeg'],
			['gif', 'image', 'image/gif'],
			['webp', 'image', 'image/webp'],
			['svg', 'image', 'image/svg+xml'],
			['mp4', 'video', 'video/mp4'],
			['webm', 'video', 'video/webm'],
			['mov', 'video', 'video/mov'],
			['ico', 'other', 'application/octet-stream'],
			['mkv', 'other', 'application/octet-stream'],
			['', 'other', 'application/octet-stream']
		];
		for (const [ext, kind, mime] of cases) {
			expect(mediaKind(ext), ext).toBe(kind);
			expect(mimeFor(ext), ext).toBe(mime);
		}
	});

	it('puts the answer into the data address as it came, an empty one included', () => {
		expect(mediaDataUrl('png', 'iVBORw0KGgo=')).toBe('data:image/png;base64,iVBORw0KGgo=');
		expect(mediaDataUrl('png', '')).toBe('data:image/png;base64,');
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
