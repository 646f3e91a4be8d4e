// One editor tab's file: read once, saved on request, one save at a time, with the
// unsaved-changes flag measured against the text last read or saved.
import { shellConfirm } from '$lib/confirm';
import { toastStore } from '$lib/stores/toast';
import { encodeTextBase64, openText, type TextLoss } from './text';

export interface FileAccess {
	read(): Promise<string>;
	write(content: string): Promise<unknown>;
}

export interface DocumentDeps {
	toast: Pick<typeof toastStore, 'success' | 'error' | 'info'>;
	/** Resolves to the user's answer; the shell's confirm is asynchronous. */
	confirm: (message: string) => Promise<boolean>;
}

export const NOT_UTF8_NOTICE =
	'Este archivo no es texto UTF-8: los bytes no válidos se muestran como «�» y guardarlo los sustituiría.';

export const NOT_UTF8_CONFIRM =
	'Este archivo no es texto UTF-8. Si lo guardas, los bytes que no son UTF-8 se sustituirán por «�» (U+FFFD) y su contenido original se perderá.\n\n¿Guardar de todos modos?';

export const LINE_ENDINGS_NOTICE =
	'Este archivo mezcla finales de línea (CRLF y LF, o CR sueltos): el editor solo guarda una clase, y guardarlo los igualaría todos.';

export const LINE_ENDINGS_CONFIRM =
	'Este archivo mezcla finales de línea (CRLF y LF, o CR sueltos). Si lo guardas, todas las líneas quedarán con el mismo final y los finales originales se perderán.\n\n¿Guardar de todos modos?';

export const LOSS_TEXTS: Record<Exclude<TextLoss, null>, { notice: string; confirm: string }> = {
	'not-utf8': { notice: NOT_UTF8_NOTICE, confirm: NOT_UTF8_CONFIRM },
	'line-endings': { notice: LINE_ENDINGS_NOTICE, confirm: LINE_ENDINGS_CONFIRM }
};

export class EditorDocument {
	loading = $state(true);
	saving = $state(false);
	dirty = $state(false);
	/** Set while the text shown cannot give back the file's bytes, and why. */
	loss = $state<TextLoss>(null);
	/** A byte-order mark the file started with goes back in front of the text on save. */
	bom = false;
	savedText = '';

	constructor(
		private readonly file: FileAccess,
		private readonly deps: DocumentDeps = { toast: toastStore, confirm: shellConfirm }
	) {}

	/** The text to show; throws (after telling the user) when the file cannot be opened. */
	async load(): Promise<string> {
		try {
			const opened = openText(await this.file.read());
			this.savedText = opened.text;
			this.loss = opened.loss;
			this.bom = opened.bom;
			return opened.text;
		} catch (err) {
			this.reportOpenError(err);
			throw err;
		} finally {
			this.loading = false;
		}
	}

	/** A file that cannot be read or an editor that cannot be made: the tab stays empty. */
	reportOpenError(err: unknown): void {
		console.error('Monaco Editor Mount Error:', err);
		this.deps.toast.error('Error al abrir archivo: ' + errorText(err));
		this.loading = false;
	}

	changed(text: string): void {
		this.dirty = text !== this.savedText;
	}

	async save(text: string): Promise<void> {
		if (this.saving) return;
		this.saving = true;
		try {
			if (this.loss && !(await this.deps.confirm(LOSS_TEXTS[this.loss].confirm))) {
				this.deps.toast.info('No se ha guardado: el archivo queda como estaba.');
				return;
			}
			await this.file.write(encodeTextBase64(text, this.bom));
			this.savedText = text;
			this.dirty = false;
			this.loss = null;
			this.deps.toast.success('Guardado correctamente');
		} catch (err) {
			this.deps.toast.error('Error al guardar: ' + errorText(err));
		} finally {
			this.saving = false;
		}
	}
}

function errorText(err: unknown): string {
	return err instanceof Error ? err.message : String(err);
}
