// The viewer's file is not read into the page as text: the core opens it and gives back an
// address on the program's own scheme, from which the web view reads what it shows as it needs
// it. The address names an opened file by an unguessable token, never by its path, and is given
// back when the tab closes.
import { invoke } from '$lib/bridge';
import { connectionFields, type ServerFields } from '$lib/files/connection';
import { formatSize } from '$lib/files/paths';

type Invoke = <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;

/** The address to show the file at; rejected with the command's text when it cannot be opened. */
export async function openMedia(isLocal: boolean, node: ServerFields | null | undefined, path: string, call: Invoke = invoke): Promise<string> {
	if (isLocal) return call<string>('local_media_open', { path });
	if (!node) throw 'No hay servidor para leer el archivo remoto.';
	return call<string>('sftp_media_open', { ...connectionFields(node), path });
}

/**
 * The web view's media engine reads only its own kinds of address, not the program's scheme: a
 * video is fetched from it whole into a blob, which the engine plays from memory. So videos are
 * shown up to this size, and a larger one is told instead of filling the machine's memory.
 */
export const VIDEO_LIMIT_BYTES = 64 * 1024 * 1024;

export function videoTooLargeText(size: number): string {
	return `Vídeo demasiado grande para el visor: ${formatSize(size)} (reproduce vídeos de hasta ${formatSize(VIDEO_LIMIT_BYTES)}).`;
}

/** The size of the file at a media address, from the answer to a request for its first byte. */
export async function mediaSize(url: string, get: typeof fetch = fetch): Promise<number> {
	const response = await get(url, { headers: { Range: 'bytes=0-0' } });
	const range = response.headers.get('content-range') ?? '';
	await response.arrayBuffer();
	const total = /\/(\d+)$/.exec(range);
	if (total) return Number(total[1]);
	return Number(response.headers.get('content-length') ?? 0);
}

/** A blob address of a video's bytes, or the text that tells why it is not shown. */
export async function videoAddress(url: string, get: typeof fetch = fetch): Promise<{ src: string } | { error: string }> {
	const size = await mediaSize(url, get);
	if (size > VIDEO_LIMIT_BYTES) return { error: videoTooLargeText(size) };
	const response = await get(url);
	if (!response.ok) throw 'No se pudo leer el vídeo (' + response.status + ')';
	return { src: URL.createObjectURL(await response.blob()) };
}

/** Lets the opened file go; a failure only goes to the console, the tab is closing anyway. */
export function closeMedia(url: string, call: Invoke = invoke): void {
	call('media_close', { url }).catch((err) => console.error('media not let go:', err));
}
