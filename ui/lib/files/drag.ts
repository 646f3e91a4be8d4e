// The data of a tile dragged out of a browser, carried as JSON under "application/json".
import type { BrowserSource } from './flavors';

export const DRAG_TYPE = 'application/json';

export interface FileDragPayload {
	source: BrowserSource;
	path: string;
	isDir: boolean;
	name: string;
}

/** Throws on text that is not a payload of ours. */
export function parseDragPayload(text: string): FileDragPayload {
	const value = JSON.parse(text);
	if (
		!value ||
		typeof value !== 'object' ||
		(value.source !== 'sftp' && value.source !== 'local') ||
		typeof value.path !== 'string' ||
		typeof value.name !== 'string' ||
		typeof value.isDir !== 'boolean'
	) {
		throw new Error('not a file drag payload: ' + text);
	}
	return { source: value.source, path: value.path, isDir: value.isDir, name: value.name };
}
