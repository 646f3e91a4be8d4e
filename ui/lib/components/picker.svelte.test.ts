import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setShell } from '$lib/bridge';
import { toastStore } from '$lib/stores/toast';
import RemoteFolderPicker from './RemoteFolderPicker.svelte';

const node = { ip: '10.0.0.5', user: 'ops', port: 22, password: 'pw' };
let mounted: Record<string, unknown>[] = [];

afterEach(() => {
	mounted.forEach((c) => unmount(c));
	mounted = [];
	setShell(null);
	document.body.innerHTML = '';
});

const dir = (name: string, is_dir = true) => ({ name, is_dir, size: 0 });

function fakeSftp(tree: Record<string, ReturnType<typeof dir>[]>) {
	const listed: string[] = [];
	setShell({
		invoke: async (cmd, args) => {
			expect(cmd).toBe('sftp_list_dir');
			expect(args).toMatchObject({ host: '10.0.0.5', port: 22, user: 'ops', pass: 'pw' });
			const path = String(args.path);
			listed.push(path);
			if (!(path in tree)) throw 'No such file';
			return tree[path];
		},
		listen: async () => () => {}
	});
	return listed;
}

const rows = () => Array.from(document.querySelectorAll('.picker-row'), (e) => e.textContent?.trim());
const path = () => document.querySelector('.picker-path')?.textContent;
const click = (css: string) => document.querySelector<HTMLButtonElement>(css)!.click();

describe('RemoteFolderPicker', () => {
	it('browses folders only, goes up and into them, and keeps the rows of a listing that fails', async () => {
		const listed = fakeSftp({ '/': [dir('var'), dir('etc'), dir('vmlinuz', false)], '/var': [dir('www'), dir('log')] });
		const props = $state({ show: true, node, currentPath: '/', onselect: vi.fn() });
		mounted.push(mount(RemoteFolderPicker, { target: document.body, props }));
		await vi.waitFor(() => expect(rows()).toEqual(['etc', 'var']));
		expect(document.querySelector<HTMLButtonElement>('.picker-up')!.disabled).toBe(true);

		document.querySelectorAll<HTMLButtonElement>('.picker-row')[1].click();
		await vi.waitFor(() => expect(rows()).toEqual(['log', 'www']));
		expect(path()).toBe('/var');

		document.querySelectorAll<HTMLButtonElement>('.picker-row')[1].click();
		await vi.waitFor(() => expect(get(toastStore).map((t) => t.message)).toContain('Error leyendo directorio: No such file'));
		flushSync();
		expect(path()).toBe('/var/www');
		expect(rows()).toEqual(['log', 'www']);

		click('.picker-up');
		await vi.waitFor(() => expect(listed.at(-1)).toBe('/var'));
		click('.picker-choose');
		flushSync();
		expect(props.onselect).toHaveBeenCalledWith('/var');
		expect(props.show).toBe(false);
		expect(listed).toEqual(['/', '/var', '/var/www', '/var']);
	});
});
