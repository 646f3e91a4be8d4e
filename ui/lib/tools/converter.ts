// The converter card: pick a local file, convert it on the server, bring the result home.
import { invoke } from '$lib/bridge';
import { connectionFields, type ServerFields } from '$lib/files/connection';

export const CONVERT_FORMATS = ['png', 'webp', 'jpg', 'pdf', 'docx', 'odt', 'ods', 'mp4', 'mp3', 'zip'] as const;
export type ConvertFormat = (typeof CONVERT_FORMATS)[number];

export const NO_FILE_PICKED = 'Por favor selecciona un archivo primero';

/** The dialog plugin's file-open dialog for one file: the chosen path, or null when cancelled. */
export async function pickLocalFile(): Promise<string | null> {
	const chosen = await invoke<string | string[] | null>('plugin:dialog|open', { options: { multiple: false } });
	if (Array.isArray(chosen)) return chosen[0] ?? null;
	return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

export interface ConvertDeps {
	convert: (localPath: string, format: ConvertFormat) => Promise<string>;
	toast: { success(m: string): void; error(m: string): void; loading(m: string): string; dismiss(h: string): void };
	logError: (...args: unknown[]) => void;
}

export function remoteConvert(node: ServerFields) {
	return (localPath: string, format: ConvertFormat) => invoke<string>('remote_convert_file', { ...connectionFields(node), localPath, format });
}

/** Converts the picked file; answers the result's local path, or null when nothing came back. */
export async function convertPicked(file: string | null, format: ConvertFormat, deps: ConvertDeps): Promise<string | null> {
	if (!file) {
		deps.toast.error(NO_FILE_PICKED);
		return null;
	}
	const upper = format.toUpperCase();
	const handle = deps.toast.loading(`Convirtiendo archivo a ${upper} en el servidor remoto...`);
	try {
		const result = await deps.convert(file, format);
		deps.toast.success(`Conversión exitosa. Archivo guardado en: ${result}`);
		return result;
	} catch (err) {
		deps.logError('Error en conversión:', err);
		deps.toast.error(`Error al convertir: ${err}`);
		return null;
	} finally {
		deps.toast.dismiss(handle);
	}
}
