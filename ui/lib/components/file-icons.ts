import { Database, FileArchive, FileBraces, FileCode, FileTerminal, FileText, FileTypeCorner, Film, Folder, Image, Settings } from '@lucide/svelte';
import type { IconComponent } from './icons';

// The tile icons that entryIcon names.
const byName: Record<string, IconComponent> = {
	folder: Folder,
	image: Image,
	film: Film,
	'file-archive': FileArchive,
	'file-braces': FileBraces,
	database: Database,
	'file-terminal': FileTerminal,
	settings: Settings,
	'file-code': FileCode,
	'file-text': FileText,
	'file-type-corner': FileTypeCorner
};

export function fileIcon(name: string): IconComponent {
	return byName[name] ?? FileTypeCorner;
}
