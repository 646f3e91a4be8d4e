// File contents as editor text: Base64 in and out, UTF-8 in between.
import { base64ToBytes, bytesToBase64 } from '$lib/files/base64';

/** Invalid sequences become U+FFFD; a leading byte-order mark is dropped. */
export function decodeBase64Text(content: string): string {
	return new TextDecoder('utf-8').decode(base64ToBytes(content));
}

const BOM = [0xef, 0xbb, 0xbf];

/** UTF-8 Base64 of the text, behind a byte-order mark when `bom` is set. */
export function encodeTextBase64(text: string, bom = false): string {
	const body = new TextEncoder().encode(text);
	if (!bom) return bytesToBase64(body);
	const bytes = new Uint8Array(BOM.length + body.length);
	bytes.set(BOM);
	bytes.set(body, BOM.length);
	return bytesToBase64(bytes);
}

/**
 * What saving the editor's text would change in a file that was not touched: bytes that are
 * not UTF-8 (shown as U+FFFD), or line endings the editor cannot keep. It holds one end of line
 * for the whole text, LF or CRLF, so a file that mixes them, or has a CR on its own, comes back
 * with one kind.
 */
export type TextLoss = 'not-utf8' | 'line-endings' | null;

export interface OpenedText {
	text: string;
	/** The file starts with a UTF-8 byte-order mark, which the text does not hold. */
	bom: boolean;
	loss: TextLoss;
}

export function lineEndingsKept(text: string): boolean {
	const crlf = (text.match(/\r\n/g) ?? []).length;
	const lf = (text.match(/\n/g) ?? []).length - crlf;
	const cr = (text.match(/\r/g) ?? []).length - crlf;
	return cr === 0 && (crlf === 0 || lf === 0);
}

export function openText(content: string): OpenedText {
	const bytes = base64ToBytes(content);
	const bom = BOM.every((b, i) => bytes[i] === b);
	try {
		const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
		return { text, bom, loss: lineEndingsKept(text) ? null : 'line-endings' };
	} catch {
		return { text: new TextDecoder('utf-8').decode(bytes), bom, loss: 'not-utf8' };
	}
}

const LANGUAGES: Record<string, string> = {
	js: 'javascript',
	ts: 'typescript',
	html: 'html',
	css: 'css',
	json: 'json',
	rs: 'rust',
	py: 'python',
	md: 'markdown',
	sh: 'shell',
	yml: 'yaml',
	yaml: 'yaml',
	xml: 'xml',
	sql: 'sql',
	svelte: 'html'
};

export function languageFor(ext: string): string {
	return Object.hasOwn(LANGUAGES, ext) ? LANGUAGES[ext] : 'plaintext';
}
