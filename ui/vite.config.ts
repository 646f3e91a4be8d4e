import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// Every Lucide icon module draws through the set's one shared component; it is handed ours,
// which draws the same svg from text (lib/icons), so the icons keep their names and data.
function iconsFromMarkup(): Plugin {
	const ours = fileURLToPath(new URL('./lib/icons/Icon.svelte', import.meta.url));
	const iconModule = /[\\/]@lucide[\\/]svelte[\\/]dist[\\/]icons[\\/][^\\/]+\.svelte$/;
	return {
		name: 'tessel-icons-from-markup',
		enforce: 'pre',
		resolveId(source, importer) {
			return source === '../Icon.svelte' && importer && iconModule.test(importer) ? ours : null;
		}
	};
}

export default defineConfig({
	plugins: [iconsFromMarkup(), tailwindcss(), sveltekit()],
	worker: { format: 'es' },
	// Component tests mount into jsdom, so they need Svelte's browser build.
	resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
	test: {
		include: ['lib/**/*.test.ts', 'routes/**/*.test.ts'],
		environment: 'jsdom',
		// Bounds for a hang, not speeds: some cases run real shells, and on a loaded machine one
		// that takes half a second alone takes five (vitest's own default fails it there).
		testTimeout: 120_000,
		hookTimeout: 120_000
	}
});
