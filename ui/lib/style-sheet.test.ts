// @vitest-environment node
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { compile } from '@tailwindcss/node';
import { Scanner } from '@tailwindcss/oxide';
import { describe, expect, it } from 'vitest';
import { NOTE_PALETTE, placeholderClass } from './notes';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');

// The style sheet the build makes: app.css compiled over the class names found in the sources.
async function buildStyleSheet(): Promise<string> {
	const compiler = await compile(readFileSync(join(ui, 'app.css'), 'utf8'), { base: ui, onDependency() {} });
	const scanner = new Scanner({ sources: compiler.sources });
	return compiler.build(scanner.scan());
}

describe('the style sheet', () => {
	it('holds every class a note can be drawn with, found in the pages and not in their tests', async () => {
		const css = await buildStyleSheet();
		const classes = new Set<string>();
		for (const color of [...NOTE_PALETTE, '#12ab34', 'other']) {
			for (const c of `${color} ${placeholderClass(color)}`.split(' ')) if (!c.startsWith('#')) classes.add(c);
		}
		classes.delete('other');
		for (const c of classes) expect(css, c).toContain(`.${c}`);
		// A class named only here, in a test, stays out.
		expect(css).not.toContain('.placeholder-lime-800');
	}, 60_000);
});
