import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setShell } from '$lib/bridge';
import type { StatsPayload } from '$lib/monitor/stats';

// jsdom has no canvas to draw on; the charts are replaced by recorders of what they were given.
const charts = vi.hoisted(() => ({ created: [] as { data: number[]; destroyed: boolean }[] }));
vi.mock('$lib/monitor/charts', () => ({
	CPU_STYLE: {},
	RAM_STYLE: {},
	createLineChart: (_canvas: unknown, _labels: string[], data: number[]) => {
		const c = { data, destroyed: false, destroy: () => (c.destroyed = true) };
		charts.created.push(c);
		return c;
	},
	showSamples: (c: { data: number[] }, data: number[]) => (c.data = data)
}));

import StatsDashboard from './StatsDashboard.svelte';

const node = { id: 'n1', name: 'web', ip: '10.0.0.5', user: 'ops', port: 2222, password: 'pw' };
let mounted: Record<string, unknown>[] = [];

afterEach(() => {
	mounted.forEach((c) => unmount(c));
	mounted = [];
	setShell(null);
	localStorage.clear();
	charts.created.length = 0;
	document.body.innerHTML = '';
});

function fakeCore() {
	const calls: string[] = [];
	let handler: ((e: { event: string; id: number; payload: StatsPayload }) => void) | null = null;
	const unlisten = vi.fn(() => calls.push('unlisten'));
	setShell({
		invoke: async (cmd, args) => (calls.push(`${cmd} ${JSON.stringify(args)}`), null),
		listen: async (event, h) => {
			calls.push(`listen ${event}`);
			handler = h;
			return unlisten;
		}
	});
	return { calls, emit: (p: Partial<StatsPayload>) => handler!({ event: 'stats-data', id: 1, payload: p as StatsPayload }) };
}

const q = (sel: string) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim();

describe('StatsDashboard', () => {
	it("listens before it starts the server's stream and shows that server's samples only", async () => {
		const core = fakeCore();
		mounted.push(mount(StatsDashboard, { target: document.body, props: { node, active: true } }));
		await vi.waitFor(() => expect(core.calls).toHaveLength(2));
		expect(core.calls).toEqual(['listen stats-data', 'start_stats_stream {"host":"10.0.0.5","port":2222,"user":"ops","pass":"pw","nodeId":"n1"}']);
		expect(q('.tile-system .tile-value')).toBe('Cargando...');

		core.emit({ node_id: 'other', cpu: '9', ram: '9', disk: '99%', uptime: 'up 9 days', os: 'Other OS' });
		core.emit({ node_id: 'n1', cpu: '0.00', ram: '41.27', disk: '45%', uptime: 'up 2 hours', os: 'Debian GNU/Linux 12 (bookworm)', latency_ms: '0.8' });
		flushSync();
		expect(q('.tile-system .tile-value')).toBe('Debian GNU/Linux 12 (bookworm)');
		expect(q('.tile-uptime .tile-value')).toBe('up 2 hours');
		expect(q('.tile-disk .tile-value')).toBe('45');
		expect((document.querySelector('.disk-bar') as HTMLElement).style.width).toBe('45%');
		expect(Array.from(document.querySelectorAll('.chart-now'), (e) => e.textContent)).toEqual(['0.0%', '41.3%']);
		expect(charts.created.map((c) => c.data.at(-1))).toEqual([0, 41.27]);
		expect(charts.created.every((c) => c.data.length === 30)).toBe(true);
		expect(q('.tile-latency .tile-line')).toBe('SSH Estable');
		expect(q('.tile-latency .tile-value')).toBe('0.8');
		expect(document.querySelector('.tile-latency')!.textContent).toMatch(/0\.8\s*ms/);
	});

	it('shows no figure and no green "Monitorizando" for an account that runs no commands', async () => {
		const core = fakeCore();
		mounted.push(mount(StatsDashboard, { target: document.body, props: { node, active: true } }));
		await vi.waitFor(() => expect(core.calls).toHaveLength(2));
		expect(q('.dashboard-status')).toBe('Monitorizando web');
		core.emit({ node_id: 'n1', cpu: '0.00%', ram: '', disk: '0%', uptime: 'Desconocido', os: 'Linux', refused: 'This service allows sftp connections only.' });
		flushSync();
		expect(q('.dashboard-status')).toBe('Sin acceso a comandos en web');
		expect(document.querySelector('.dashboard-status span')!.className).not.toMatch(/green/);
		expect(q('.dashboard-refusal')).toBe('El servidor no ejecuta comandos para esta cuenta: This service allows sftp connections only.');
		expect([q('.tile-system .tile-value'), q('.tile-uptime .tile-value'), q('.tile-disk .tile-value')]).toEqual(['—', '—', '—']);
		expect(Array.from(document.querySelectorAll('.chart-now'), (e) => e.textContent)).toEqual(['—', '—']);
		expect(charts.created.map((c) => c.data.at(-1))).toEqual([0, 0]);
	});

	it('draws nothing while hidden behind another tab and catches up once shown', async () => {
		const core = fakeCore();
		const props = $state({ node, active: false });
		mounted.push(mount(StatsDashboard, { target: document.body, props }));
		await vi.waitFor(() => expect(core.calls).toHaveLength(2));
		const drawn = charts.created.map((c) => c.data);

		core.emit({ node_id: 'n1', cpu: '12.50', ram: '33.00', disk: '45%', uptime: 'up 2 hours', os: 'Debian' });
		flushSync();
		expect(charts.created.map((c) => c.data)).toEqual(drawn);

		props.active = true;
		flushSync();
		expect(charts.created.map((c) => c.data.at(-1))).toEqual([12.5, 33]);
	});

	it('shows the installed widgets when the catalogue announces a change, and stops everything on destroy', async () => {
		const core = fakeCore();
		const c = mount(StatsDashboard, { target: document.body, props: { node, active: true } });
		await vi.waitFor(() => expect(core.calls).toHaveLength(2));
		expect(document.querySelector('.dashboard-widgets')).toBeNull();

		localStorage.setItem('tessel_widgets', JSON.stringify(['crypto-tracker', 'weather-clock', 'theme-neon']));
		window.dispatchEvent(new Event('storage'));
		flushSync();
		expect(Array.from(document.querySelectorAll('.dashboard-widgets > div > div'), (e) => e.className.split(' ')[0])).toEqual([
			'widget-weather-clock',
			'widget-crypto-tracker'
		]);

		localStorage.setItem('tessel_widgets', JSON.stringify(['theme-neon']));
		window.dispatchEvent(new Event('storage'));
		flushSync();
		expect(q('.dashboard-widgets h3')).toBe('Mis Widgets');
		expect(document.querySelectorAll('.dashboard-widgets > div > div')).toHaveLength(0);

		localStorage.setItem('tessel_widgets', '{"not":"a list"}');
		window.dispatchEvent(new Event('storage'));
		flushSync();
		expect(document.querySelector('.dashboard-widgets')).toBeNull();

		unmount(c);
		expect(core.calls.at(-1)).toBe('unlisten');
		expect(charts.created.map((x) => x.destroyed)).toEqual([true, true]);
	});
});
