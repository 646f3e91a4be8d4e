import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setShell } from '$lib/bridge';
import { toastStore } from '$lib/stores/toast';
import { LIST_USERS_COMMAND } from '$lib/access/access';
import { NGINX_DOMAINS_COMMAND, PID_PORTS_COMMAND, PM2_LIST_COMMAND } from '$lib/tools/pm2';
import { PORTS_COMMAND } from '$lib/tools/ports';
import { withExitStatus } from '$lib/tools/exit-status';
import ToolsPanel from './ToolsPanel.svelte';

// The tab's reads are wrapped as the quick actions are, so that a refusal can be told.
const [PM2_LIST, PID_PORTS, NGINX_DOMAINS, PORTS, LIST_USERS] = [PM2_LIST_COMMAND, PID_PORTS_COMMAND, NGINX_DOMAINS_COMMAND, PORTS_COMMAND, LIST_USERS_COMMAND].map(
	withExitStatus
);
/** What the server's sh answers to a wrapped text whose command printed `output`. */
const ran = (output: string, status = 0) => `__tessel_started\n${output}\n__tessel_exit_status=${status}\n`;
const SFTP_ONLY = 'This service allows sftp connections only.\n';

const node = { id: 'n1', name: 'web', ip: '10.0.0.5', user: 'ops', port: 22, password: 'pw' };
let mounted: Record<string, unknown>[] = [];

afterEach(() => {
	mounted.forEach((c) => unmount(c));
	mounted = [];
	setShell(null);
	vi.restoreAllMocks();
	document.body.innerHTML = '';
});

function fakeServer(answers: Record<string, string>) {
	const sent: string[] = [];
	// the tab logs every refused command; the cards are what is checked here
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	setShell({
		invoke: async (cmd, args) => {
			if (cmd !== 'run_ssh_command') throw `unexpected ${cmd}`;
			expect(args).toMatchObject({ host: '10.0.0.5', port: 22, user: 'ops', pass: 'pw' });
			const command = String(args.command);
			sent.push(command);
			if (!(command in answers)) throw 'bash: command not found';
			return answers[command];
		},
		listen: async () => () => {}
	});
	return sent;
}

const text = (sel: string) => Array.from(document.querySelectorAll(sel), (e) => e.textContent?.replace(/\s+/g, ' ').trim());

describe('ToolsPanel', () => {
	it('loads processes, ports and users the first time it is shown, and again only on "Refrescar"', async () => {
		const sent = fakeServer({
			[PM2_LIST]: ran('[]'),
			[PID_PORTS]: ran(''),
			[NGINX_DOMAINS]: ran(''),
			[PORTS]: ran('tcp LISTEN 0 128 0.0.0.0:22 0.0.0.0:*'),
			[LIST_USERS]: ran('alice')
		});
		const props = $state({ node, active: false });
		mounted.push(mount(ToolsPanel, { target: document.body, props }));
		flushSync();
		expect(sent).toEqual([]);

		props.active = true;
		flushSync();
		await vi.waitFor(() => expect(text('.port-row')).toEqual([':22 Proceso Sistema']));
		await vi.waitFor(() => expect(text('.pm2-card p')).toEqual(['No hay procesos activos en PM2.']));
		await vi.waitFor(() => expect(text('.access-user')).toEqual(['alice']));
		const firstLoad = [...sent].sort();
		expect(firstLoad).toEqual([LIST_USERS, NGINX_DOMAINS, PID_PORTS, PM2_LIST, PORTS].sort());

		props.active = false;
		flushSync();
		props.active = true;
		flushSync();
		await Promise.resolve();
		expect(sent).toHaveLength(firstLoad.length);

		document.querySelector<HTMLButtonElement>('.btn-refresh-tools')!.click();
		await vi.waitFor(() => expect(sent).toHaveLength(firstLoad.length * 2));
	});

	it('shows PM2 as missing without touching the ports card', async () => {
		fakeServer({ [PM2_LIST]: ran('sh: 1: pm2: not found', 127), [PORTS]: ran('udp UNCONN 0 0 127.0.0.53%lo:53 0.0.0.0:*'), [LIST_USERS]: ran('') });
		mounted.push(mount(ToolsPanel, { target: document.body, props: { node, active: true } }));
		await vi.waitFor(() => expect(text('.pm2-error')).toEqual(['PM2 no instalado o sin acceso.']));
		await vi.waitFor(() => expect(text('.port-row')).toEqual([':53 Proceso Sistema']));
	});

	it("tells an account that runs no commands as the server said it, in every card and action", async () => {
		const DISK = withExitStatus(`df -h / | tail -n 1 | awk '{print $4 " libres de " $2}'`);
		fakeServer({ [PM2_LIST]: SFTP_ONLY, [PORTS]: SFTP_ONLY, [LIST_USERS]: SFTP_ONLY, [DISK]: SFTP_ONLY });
		mounted.push(mount(ToolsPanel, { target: document.body, props: { node, active: true } }));
		await vi.waitFor(() => expect(text('.pm2-error')).toEqual(['PM2 no instalado o sin acceso. (This service allows sftp connections only.)']));
		await vi.waitFor(() => expect(text('.ports-error')).toEqual(['No se pudieron leer los puertos. (This service allows sftp connections only.)']));
		document.querySelector<HTMLButtonElement>('[data-action="disk"]')!.click();
		await vi.waitFor(() =>
			expect(get(toastStore).map((t) => t.message)).toContain('Error al leer el disco: This service allows sftp connections only.')
		);
	});

	it('keeps the access manager out of reach of the pointer under its overlay', async () => {
		fakeServer({});
		mounted.push(mount(ToolsPanel, { target: document.body, props: { node, active: true } }));
		flushSync();
		const section = document.querySelector('.sftp-access-manager')!.parentElement!;
		expect(section.classList).toContain('pointer-events-none');
		expect(section.classList).toContain('opacity-20');
		expect(section.hasAttribute('inert')).toBe(true);
		expect(document.querySelector('.access-overlay h3')?.textContent).toBe('Módulo en Construcción');
	});

	it('sends a confirmed quick action and nothing for a declined one', async () => {
		const DOCKER = withExitStatus('sudo docker system prune -f');
		const sent = fakeServer({ [PM2_LIST]: ran('[]'), [PORTS]: ran(''), [LIST_USERS]: ran(''), [DOCKER]: ran('Total reclaimed space: 0B') });
		mounted.push(mount(ToolsPanel, { target: document.body, props: { node, active: true } }));
		await vi.waitFor(() => expect(document.querySelector('.pm2-card p')?.textContent).toBe('No hay procesos activos en PM2.'));
		const before = sent.length;
		const confirm = vi.spyOn(window, 'confirm').mockImplementation(() => Promise.resolve(false) as never);
		const docker = document.querySelector<HTMLButtonElement>('[data-action="docker"]')!;
		docker.click();
		await vi.waitFor(() => expect(confirm).toHaveBeenCalledWith('¿Limpiar contenedores detenidos y recursos sin uso de Docker?'));
		// the declined answer is taken within a few microtask turns; a send would follow at once
		for (let i = 0; i < 5; i++) await Promise.resolve();
		expect(sent.length).toBe(before);
		confirm.mockImplementation(() => Promise.resolve(true) as never);
		docker.click();
		await vi.waitFor(() => expect(sent.slice(before)).toEqual([DOCKER]));
		await vi.waitFor(() => expect(get(toastStore).map((t) => t.message)).toContain('Limpieza de Docker completada.'));
	});
});
