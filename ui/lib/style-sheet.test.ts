// @vitest-environment node
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { compile } from '@tailwindcss/node';
import { Scanner } from '@tailwindcss/oxide';
import { describe, expect, it } from 'vitest';
import { NOTE_PALETTE, placeholderClass } from './notes';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');

// A style sheet as the build makes it: the file compiled over the class names found in its sources.
async function buildStyleSheet(file: string): Promise<string> {
	const compiler = await compile(readFileSync(join(ui, file), 'utf8'), { base: ui, onDependency() {} });
	const scanner = new Scanner({ sources: compiler.sources });
	return compiler.build(scanner.scan());
}

// The files of the pages that a page's code imports, followed to the end: what it can draw.
function drawnFrom(entries: string[]): Set<string> {
	const seen = new Set<string>();
	const walk = (file: string) => {
		if (seen.has(file)) return;
		seen.add(file);
		const text = readFileSync(join(ui, file), 'utf8');
		for (const [, specifier] of text.matchAll(/(?:from|import)\s*['"]([^'"]+)['"]/g)) {
			const path = specifier.startsWith('$lib/')
				? join(ui, 'lib', specifier.slice(5))
				: specifier.startsWith('.')
					? resolve(join(ui, dirname(file)), specifier)
					: null;
			if (!path) continue; // a package
			const found = [path, `${path}.ts`, `${path}.svelte.ts`].find((p) => existsSync(p) && !p.endsWith('.css'));
			if (found) walk(relative(ui, found));
		}
	};
	entries.forEach(walk);
	return seen;
}

describe('the style sheets', () => {
	it('hold every class a note can be drawn with, found in the pages and not in their tests', async () => {
		const css = await buildStyleSheet('workspace.css');
		const classes = new Set<string>();
		for (const color of [...NOTE_PALETTE, '#12ab34', 'other']) {
			for (const c of `${color} ${placeholderClass(color)}`.split(' ')) if (!c.startsWith('#')) classes.add(c);
		}
		classes.delete('other');
		for (const c of classes) expect(css, c).toContain(`.${c}`);
		// A class named only here, in a test, stays out.
		expect(css).not.toContain('.placeholder-lime-800');
	}, 60_000);

	it('give the first page a sheet over every file it draws, without the workspace', async () => {
		const sources = [...readFileSync(join(ui, 'app.css'), 'utf8').matchAll(/^@source '\.\/([^']+)';$/gm)].map((m) => m[1]);
		const covered = (file: string) => sources.some((s) => file === s || file.startsWith(`${s}/`));
		const drawn = drawnFrom(['routes/+layout.svelte', 'routes/+page.svelte', 'routes/+error.svelte', 'routes/terminos/+page.svelte']);
		expect(drawn).toContain('lib/components/NodeCard.svelte');
		expect([...drawn].filter((f) => !covered(f))).toEqual([]);
		const css = await buildStyleSheet('app.css');
		// The lobby's own classes are there; one that only notes and macros use is not.
		expect(css).toContain('.max-w-6xl');
		expect(css).not.toContain('.resize-none');
	}, 60_000);
});
