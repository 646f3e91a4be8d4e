// File contents as editor text: Base64 in and out, UTF-8 in between.
import { base64ToBytes, bytesToBase64 } from '$lib/files/base64';

/** Invalid sequences become U+FFFD; a leading byte-order mark is dropped. */
export function decodeBase64Text(content: string): string {
	return new TextDecoder('utf-8').decode(base64ToBytes(content));
}

export function encodeTextBase64(text: string): string {
	return bytesToBase64(new TextEncoder().encode(text));
}

export interface OpenedText {
	text: string;
	/** False when the bytes are not UTF-8: saving the text would not give them back. */
	exact: boolean;
}

export function openText(content: string): OpenedText {
	const bytes = base64ToBytes(content);
	try {
		return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), exact: true };
	} catch {
		return { text: new TextDecoder('utf-8').decode(bytes), exact: false };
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
