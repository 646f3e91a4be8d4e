// See https://svelte.dev/docs/kit/types#app.d.ts
import type { NativeShell } from '$lib/bridge';

declare global {
	namespace App {}
	interface Window {
		__TESSEL__?: NativeShell;
	}
}

export {};
