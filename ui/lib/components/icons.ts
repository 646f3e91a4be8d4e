import {
	Activity,
	ArrowRightLeft,
	Blocks,
	Book,
	FileCode,
	FolderOpen,
	FolderSync,
	Image,
	Monitor,
	StickyNote,
	Terminal,
	Wrench,
	type LucideProps
} from '@lucide/svelte';
import type { Component } from 'svelte';

export type IconComponent = Component<LucideProps>;

// Workspace tabs name their icons; this maps the names to Lucide components.
const byName: Record<string, IconComponent> = {
	activity: Activity,
	'arrow-right-left': ArrowRightLeft,
	blocks: Blocks,
	book: Book,
	'file-code': FileCode,
	'folder-open': FolderOpen,
	'folder-sync': FolderSync,
	image: Image,
	monitor: Monitor,
	'sticky-note': StickyNote,
	terminal: Terminal,
	wrench: Wrench
};

export function iconFor(name: string): IconComponent {
	return byName[name] ?? FileCode;
}
