import { describe, expect, it } from 'vitest';
import { mediaDataUrl, mediaKind, mimeFor } from './media';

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
});
