// Files that would land on an entry of the same name: the user says once per drop whether they
// replace what is there.
import type { DirEntry } from './paths';

/** The incoming names that an entry of the listing already has, in their order, each once. */
export function clashingNames(entries: readonly Pick<DirEntry, 'name'>[], incoming: readonly string[]): string[] {
	const present = new Set(entries.map((e) => e.name));
	return [...new Set(incoming.filter((n) => present.has(n)))];
}

export function replaceQuestion(names: readonly string[]): string {
	if (names.length === 1) return `Ya existe «${names[0]}» en esta carpeta. ¿Quieres reemplazarlo?`;
	return `Ya existen en esta carpeta: ${names.map((n) => `«${n}»`).join(', ')}. ¿Quieres reemplazarlos?`;
}
