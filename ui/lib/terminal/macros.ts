// The SSH terminal's quick buttons: one list for every server and every SSH tab, stored
// whole under "tessel_ssh_macros" after each change.
import { makeIdsUnique, newUuid, readList, writeList, type KeyValueStorage } from '$lib/storage';

export const MACROS_KEY = 'tessel_ssh_macros';

export type MacroType = 'command' | 'key';

export interface SshMacro {
	id: string;
	name: string;
	command: string;
	/** Absent in records written before key buttons existed; sent like a command. */
	type?: MacroType;
}

export interface SpecialKey {
	label: string;
	char: string;
}

export const SPECIAL_KEYS: readonly SpecialKey[] = [
	{ label: 'Ctrl + C (SIGINT - Interrumpir)', char: '\u0003' },
	{ label: 'Ctrl + D (EOF - Salir)', char: '\u0004' },
	{ label: 'Ctrl + Z (Suspender)', char: '\u001a' },
	{ label: 'Ctrl + L (Limpiar Consola)', char: '\u000c' },
	{ label: 'ESC (Tecla Escape)', char: '\u001b' }
];

/** What the "Nuevo Botón Rápido" dialog holds; `key` is the chosen character, '' for none. */
export interface MacroDraft {
	type: MacroType;
	name: string;
	command: string;
	key: string;
}

export function emptyDraft(): MacroDraft {
	return { type: 'command', name: '', command: '', key: '' };
}

/** The record a draft saves as, or null while the draft is incomplete. */
export function macroFromDraft(draft: MacroDraft, newId: () => string = newUuid): SshMacro | null {
	if (draft.name.trim() === '') return null;
	if (draft.type === 'command') {
		if (draft.command.trim() === '') return null;
		const command = draft.command.endsWith('\n') ? draft.command : draft.command + '\n';
		return { id: newId(), name: draft.name, command, type: 'command' };
	}
	if (!SPECIAL_KEYS.some((k) => k.char === draft.key)) return null;
	return { id: newId(), name: draft.name, command: draft.key, type: 'key' };
}

/** The text a click sends to the shell. */
export function macroInput(macro: SshMacro): string {
	const text = typeof macro.command === 'string' ? macro.command : '';
	if (macro.type === undefined && !text.endsWith('\n')) return text + '\n';
	return text;
}

export class MacroShelf {
	list: SshMacro[];

	constructor(
		private readonly storage: KeyValueStorage,
		private readonly newId: () => string = newUuid
	) {
		this.list = readList<SshMacro>(storage, MACROS_KEY, (err) => console.error('Error parsing macros:', err)).filter(
			(m) => m !== null && typeof m === 'object'
		);
		// The panel is keyed by id: a missing or repeated one (an older version, a hand edit)
		// would hide every button. The ids given here must be the ones the next read finds.
		if (makeIdsUnique(this.list, newId)) writeList(storage, MACROS_KEY, this.list);
	}

	/** Appends the draft's button and writes the list; null (nothing written) for an incomplete draft. */
	add(draft: MacroDraft): SshMacro[] | null {
		const macro = macroFromDraft(draft, this.newId);
		if (!macro) return null;
		this.list = [...this.list, macro];
		writeList(this.storage, MACROS_KEY, this.list);
		return this.list;
	}

	remove(id: string): SshMacro[] {
		this.list = this.list.filter((m) => m.id !== id);
		writeList(this.storage, MACROS_KEY, this.list);
		return this.list;
	}
}
