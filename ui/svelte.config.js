import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// The type check covers the declarations and hooks kept beside the folders, not in src/.
		typescript: {
			config: (tsconfig) => {
				tsconfig.include.push('../app.d.ts', '../hooks.client.ts');
			}
		},
		// The single-page shell answers every route the embedded table has no file for.
		adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: true }),
		files: {
			routes: 'routes',
			lib: 'lib',
			assets: 'static',
			appTemplate: 'app.html',
			errorTemplate: 'error.html',
			hooks: { client: 'hooks.client', server: 'hooks.server', universal: 'hooks' },
			params: 'params',
			serviceWorker: 'service-worker'
		}
	}
};

export default config;
