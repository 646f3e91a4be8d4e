// The viewer's file is not read into the page: the core opens it and gives back an address on
// the program's own scheme, from which the web view reads what it shows, the parts a video
// seeks to included, as it needs them. The address names an opened file by an unguessable
// token, never by its path, and is given back when the tab closes.
import { invoke } from '$lib/bridge';
import { connectionFields, type ServerFields } from '$lib/files/connection';

type Invoke = <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;

/** The address to show the file at; rejected with the command's text when it cannot be opened. */
export async function openMedia(isLocal: boolean, node: ServerFields | null | undefined, path: string, call: Invoke = invoke): Promise<string> {
	if (isLocal) return call<string>('local_media_open', { path });
	if (!node) throw 'No hay servidor para leer el archivo remoto.';
	return call<string>('sftp_media_open', { ...connectionFields(node), path });
}

/** Lets the opened file go; a failure only goes to the console, the tab is closing anyway. */
export function closeMedia(url: string, call: Invoke = invoke): void {
	call('media_close', { url }).catch((err) => console.error('media not let go:', err));
}
