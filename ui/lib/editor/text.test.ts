import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from '$lib/files/base64';
import { decodeBase64Text, encodeTextBase64, languageFor, openText, type TextLoss } from './text';
import { workerKind } from './workers';

const b64 = (...bytes: number[]) => bytesToBase64(new Uint8Array(bytes));

describe('file text', () => {
	it('decodes UTF-8, replaces invalid bytes, takes a byte-order mark off, and says what a save would lose', () => {
		const text = (s: string) => encodeTextBase64(s);
		const cases: [string, string, boolean, TextLoss][] = [
			[b64(), '', false, null],
			[text('ñandú €'), 'ñandú €', false, null],
			[b64(0xef, 0xbb, 0xbf, 0x61), 'a', true, null],
			[b64(0xef, 0xbb, 0xbf), '', true, null],
			[b64(0xef, 0xbb, 0x61), '\ufffda', false, 'not-utf8'],
			[b64(0x61, 0xff, 0x62), 'a\ufffdb', false, 'not-utf8'],
			[b64(0xe9, 0x74, 0xe9), '\ufffdt\ufffd', false, 'not-utf8'],
			[b64(0xe2, 0x82), '\ufffd', false, 'not-utf8'],
			[text('a\nb\n'), 'a\nb\n', false, null],
			[text('a\r\nb\r\n'), 'a\r\nb\r\n', false, null],
			[text('a\r\nb\nc\n'), 'a\r\nb\nc\n', false, 'line-endings'],
			[text('a\rb'), 'a\rb', false, 'line-endings'],
			[text('a\r\nb\rc\r\n'), 'a\r\nb\rc\r\n', false, 'line-endings'],
			[b64(0xef, 0xbb, 0xbf, 0x61, 0x0d, 0x0a, 0x62, 0x0a), 'a\r\nb\n', true, 'line-endings']
		];
		for (const [content, want, bom, loss] of cases) {
			expect(openText(content), content).toEqual({ text: want, bom, loss });
			expect(decodeBase64Text(content), content).toBe(want);
		}
		expect(() => openText('not base64!')).toThrow();
	});

	it('encodes text as UTF-8 Base64, behind a byte-order mark when asked', () => {
		const cases: [string, boolean, string][] = [
			['', false, ''],
			['hola\n', false, 'aG9sYQo='],
			['é', false, 'w6k='],
			['\ufffd', false, '77+9'],
			['', true, b64(0xef, 0xbb, 0xbf)],
			['a\r\n', true, b64(0xef, 0xbb, 0xbf, 0x61, 0x0d, 0x0a)]
		];
		for (const [text, bom, want] of cases) expect(encodeTextBase64(text, bom), `${JSON.stringify(text)} ${bom}`).toBe(want);
	});
});

describe('languageFor', () => {
	it('maps the known extensions and gives plaintext otherwise', () => {
		const cases: [string, string][] = [
			['py', 'python'],
			['svelte', 'html'],
			['yml', 'yaml'],
			['yaml', 'yaml'],
			['sh', 'shell'],
			['rs', 'rust'],
			['ts', 'typescript'],
			['txt', 'plaintext'],
			['', 'plaintext'],
			['PY', 'plaintext'],
			['constructor', 'plaintext'],
			['toString', 'plaintext']
		];
		for (const [ext, lang] of cases) expect(languageFor(ext), ext).toBe(lang);
	});
});

describe('workerKind', () => {
	it('routes Monaco worker labels to the embedded workers', () => {
		const cases: [string, string][] = [
			['json', 'json'],
			['css', 'css'],
			['scss', 'css'],
			['less', 'css'],
			['html', 'html'],
			['handlebars', 'html'],
			['razor', 'html'],
			['typescript', 'typescript'],
			['javascript', 'typescript'],
			['editorWorkerService', 'editor'],
			['yaml', 'editor']
		];
		for (const [label, kind] of cases) expect(workerKind(label), label).toBe(kind);
	});
});
