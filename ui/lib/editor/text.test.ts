import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from '$lib/files/base64';
import { decodeBase64Text, encodeTextBase64, languageFor, openText } from './text';
import { workerKind } from './workers';

const b64 = (...bytes: number[]) => bytesToBase64(new Uint8Array(bytes));

describe('file text', () => {
	it('decodes UTF-8, replaces invalid bytes, drops a byte-order mark, and says whether it was exact', () => {
		const cases: [string, string, boolean][] = [
			[b64(), '', true],
			[encodeTextBase64('ñandú €'), 'ñandú €', true],
			[b64(0xef, 0xbb, 0xbf, 0x61), 'a', true],
			[b64(0x61, 0xff, 0x62), 'a\ufffdb', false],
			[b64(0xe9, 0x74, 0xe9), '\ufffdt\ufffd', false],
			[b64(0xe2, 0x82), '\ufffd', false]
		];
		for (const [content, text, exact] of cases) {
			expect(openText(content), content).toEqual({ text, exact });
			expect(decodeBase64Text(content), content).toBe(text);
		}
		expect(() => openText('not base64!')).toThrow();
	});

	it('encodes text as UTF-8 Base64', () => {
		expect(encodeTextBase64('')).toBe('');
		expect(encodeTextBase64('hola\n')).toBe('aG9sYQo=');
		expect(encodeTextBase64('é')).toBe('w6k=');
		expect(encodeTextBase64('\ufffd')).toBe('77+9');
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
