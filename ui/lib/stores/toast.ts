import { writable, type Readable } from 'svelte/store';

export type ToastType = 'success' | 'error' | 'info' | 'loading';

export interface ToastMessage {
	id: string;
	type: ToastType;
	message: string;
}

export const TOAST_LIFETIME_MS = 3000;

export interface ToastStore extends Readable<ToastMessage[]> {
	success(message: unknown): void;
	error(message: unknown): void;
	info(message: unknown): void;
	/** Shows a busy notice until `dismiss` is called with the returned handle. */
	loading(message: unknown): string;
	dismiss(handle: string): void;
}

function newId(): string {
	return Math.random().toString(36).substring(2, 9);
}

export function createToastStore(): ToastStore {
	let list: ToastMessage[] = [];
	const { subscribe, set } = writable<ToastMessage[]>(list);

	function push(type: ToastType, message: unknown): string {
		const id = newId();
		list = [...list, { id, type, message: String(message) }];
		set(list);
		return id;
	}

	function dismiss(handle: string): void {
		if (!list.some((t) => t.id === handle)) return;
		list = list.filter((t) => t.id !== handle);
		set(list);
	}

	function timed(type: ToastType) {
		return (message: unknown) => {
			const id = push(type, message);
			setTimeout(() => dismiss(id), TOAST_LIFETIME_MS);
		};
	}

	return {
		subscribe,
		success: timed('success'),
		error: timed('error'),
		info: timed('info'),
		loading: (message) => push('loading', message),
		dismiss
	};
}

export const toastStore = createToastStore();
