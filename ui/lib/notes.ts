import { makeIdsUnique, newUuid, readList, writeList, type KeyValueStorage } from '$lib/storage';

export interface StickyNote {
	id: string;
	text: string;
	/** A palette entry ("bg-… text-…") or a custom "#rrggbb". */
	color: string;
	date: string;
}

export const NOTE_PALETTE = [
	'bg-yellow-200 text-yellow-900',
	'bg-green-200 text-green-900',
	'bg-blue-200 text-blue-900',
	'bg-pink-200 text-pink-900',
	'bg-purple-200 text-purple-900'
] as const;

/** What a stored note without a text colour is shown with. */
export const DEFAULT_NOTE_COLOR: string = NOTE_PALETTE[0];

// Spelled out whole: the style sheet holds only the class names it finds in the sources.
const PLACEHOLDER_BY_HUE = [
	['yellow', 'placeholder-yellow-800'],
	['green', 'placeholder-green-800'],
	['blue', 'placeholder-blue-800'],
	['pink', 'placeholder-pink-800']
] as const;

export const CUSTOM_TEXT_COLOR = '#111827';

export function notesKey(nodeId: string): string {
	return `tessel_notes_${nodeId}`;
}

export function isCustomColor(color: string): boolean {
	return /^#[0-9a-fA-F]{6}$/.test(color);
}

export function placeholderClass(color: string): string {
	if (isCustomColor(color)) return 'text-gray-900 placeholder-gray-700';
	const match = PLACEHOLDER_BY_HUE.find(([hue]) => color.includes(hue));
	return match ? match[1] : 'placeholder-purple-800';
}

/** The colour picker shows the custom colour, or white while a palette colour is chosen. */
export function pickerValue(color: string): string {
	return isCustomColor(color) ? color : '#ffffff';
}

/**
 * A stored note as the board draws it: a colour or text that is not text (an older or
 * hand-edited value) would stop the whole board, so it reads as the default colour or an
 * empty text. Anything else that is not an object is left out.
 */
function readNote(raw: unknown): StickyNote | null {
	if (raw === null || typeof raw !== 'object') return null;
	const note = raw as Record<string, unknown>;
	return {
		...note,
		id: note.id as string,
		text: typeof note.text === 'string' ? note.text : '',
		color: typeof note.color === 'string' ? note.color : DEFAULT_NOTE_COLOR,
		date: typeof note.date === 'string' ? note.date : ''
	};
}

/**
 * One server's notes, newest first. Every change starts from the stored list, not from the
 * copy read when the board opened, so two boards of one server keep each other's changes.
 */
export class NotesBook {
	list: StickyNote[];
	private readonly key: string;

	constructor(
		private readonly storage: KeyValueStorage,
		nodeId: string,
		private readonly random: () => number = Math.random,
		private readonly now: () => Date = () => new Date()
	) {
		this.key = notesKey(nodeId);
		const { list, repaired } = this.read();
		this.list = list;
		// Ids given here must be the ones the next read finds.
		if (repaired) writeList(this.storage, this.key, list);
	}

	private read(): { list: StickyNote[]; repaired: boolean } {
		const list = readList<unknown>(this.storage, this.key, (err) => console.error('Error parsing notes:', err))
			.map(readNote)
			.filter((n): n is StickyNote => n !== null);
		return { list, repaired: makeIdsUnique(list, newUuid) };
	}

	private change(edit: (current: StickyNote[]) => StickyNote[]): StickyNote[] {
		this.list = edit(this.read().list);
		writeList(this.storage, this.key, this.list);
		return this.list;
	}

	add(): StickyNote[] {
		const color = NOTE_PALETTE[Math.min(Math.floor(this.random() * NOTE_PALETTE.length), NOTE_PALETTE.length - 1)];
		const note: StickyNote = { id: newUuid(), text: '', color, date: this.now().toISOString() };
		return this.change((list) => [note, ...list]);
	}

	/** Saves the text; the caller keeps its list, so the board is not redrawn for a keystroke. */
	updateText(id: string, text: string): void {
		this.change((list) => list.map((n) => (n.id === id ? { ...n, text } : n)));
	}

	setColor(id: string, color: string): StickyNote[] {
		return this.change((list) => list.map((n) => (n.id === id ? { ...n, color } : n)));
	}

	delete(id: string): StickyNote[] {
		return this.change((list) => list.filter((n) => n.id !== id));
	}
}
