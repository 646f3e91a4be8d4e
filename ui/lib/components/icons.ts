import {
	Activity,
	ArrowRightLeft,
	Blocks,
	Bot,
	Book,
	Box,
	Code,
	Container,
	Database,
	FileCode,
	FolderOpen,
	FolderSync,
	Globe,
	Image,
	LayoutTemplate,
	Monitor,
	Shield,
	ShieldCheck,
	SquareActivity,
	SquareTerminal,
	StickyNote,
	Terminal,
	Wrench,
	type LucideProps
} from '@lucide/svelte';
import type { Component } from 'svelte';

export type IconComponent = Component<LucideProps>;

// Tabs, cheat sheets and catalogue cards name their icons; this maps names to Lucide components.
const byName: Record<string, IconComponent> = {
	activity: Activity,
	'arrow-right-left': ArrowRightLeft,
	blocks: Blocks,
	bot: Bot,
	book: Book,
	box: Box,
	code: Code,
	container: Container,
	database: Database,
	'file-code': FileCode,
	'folder-open': FolderOpen,
	'folder-sync': FolderSync,
	globe: Globe,
	image: Image,
	'layout-template': LayoutTemplate,
	monitor: Monitor,
	shield: Shield,
	'shield-check': ShieldCheck,
	'square-activity': SquareActivity,
	'square-terminal': SquareTerminal,
	'sticky-note': StickyNote,
	terminal: Terminal,
	wrench: Wrench
};

export function iconFor(name: string): IconComponent {
	return byName[name] ?? FileCode;
}
