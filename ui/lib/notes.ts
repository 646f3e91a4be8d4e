import { newUuid, readList, writeList, type KeyValueStorage } from '$lib/storage';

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

const PLACEHOLDER_HUES = ['yellow', 'green', 'blue', 'pink'] as const;

export const CUSTOM_TEXT_COLOR = '#111827';

export function notesKey(nodeId: string): string {
	return `tessel_notes_${nodeId}`;
}

export function isCustomColor(color: string): boolean {
	return /^#[0-9a-fA-F]{6}$/.test(color);
}

export function placeholderClass(color: string): string {
	if (isCustomColor(color)) return 'text-gray-900 placeholder-gray-700';
	const hue = PLACEHOLDER_HUES.find((h) => color.includes(h));
	return hue ? `placeholder-${hue}-800` : 'placeholder-purple-800';
}

/** The colour picker shows the custom colour, or white while a palette colour is chosen. */
export function pickerValue(color: string): string {
	return isCustomColor(color) ? color : '#ffffff';
}

/** One server's notes, newest first; every change writes the whole list. */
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
		this.list = readList<StickyNote>(storage, this.key, (err) => console.error('Error parsing notes:', err)).filter(
			(n) => n !== null && typeof n === 'object'
		);
	}

	private save(): StickyNote[] {
		writeList(this.storage, this.key, this.list);
		return this.list;
	}

	add(): StickyNote[] {
		const color = NOTE_PALETTE[Math.min(Math.floor(this.random() * NOTE_PALETTE.length), NOTE_PALETTE.length - 1)];
		const note: StickyNote = { id: newUuid(), text: '', color, date: this.now().toISOString() };
		this.list = [note, ...this.list];
		return this.save();
	}

	/** Changes the text in place: the list on screen need not be redrawn for a keystroke. */
	updateText(id: string, text: string): void {
		const note = this.list.find((n) => n.id === id);
		if (!note) return;
		note.text = text;
		this.save();
	}

	setColor(id: string, color: string): StickyNote[] {
		this.list = this.list.map((n) => (n.id === id ? { ...n, color } : n));
		return this.save();
	}

	delete(id: string): StickyNote[] {
		this.list = this.list.filter((n) => n.id !== id);
		return this.save();
	}
}
