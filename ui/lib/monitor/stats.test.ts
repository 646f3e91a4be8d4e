import { describe, expect, it, vi } from 'vitest';
import {
	applySample,
	cornerLabel,
	dateText,
	diskBarPercent,
	initialDashboardState,
	latencyView,
	leadingNumber,
	monitorStatus,
	SAMPLE_WINDOW,
	shownWidgets,
	startStatsFeed,
	type StatsPayload
} from './stats';

const sample = (over: Partial<StatsPayload> = {}): StatsPayload => ({
	node_id: 'n1',
	cpu: '0.15',
	ram: '41.27',
	disk: '45%',
	uptime: 'up 2 hours, 5 minutes',
	os: 'Debian GNU/Linux 12 (bookworm)',
	...over
});

describe('leadingNumber', () => {
	it('reads the leading decimal number of a text and 0 when there is none', () => {
		const cases: [unknown, number][] = [
			['0.15', 0.15],
			['0.00%', 0],
			['0.00', 0],
			['45%', 45],
			['  12.5 ', 12.5],
			['100', 100],
			['.5', 0.5],
			['7.', 7],
			['-1.5', -1.5],
			['27,14', 27.14],
			['6,74%', 6.74],
			[',5', 0.5],
			['Infinity', 0],
			['abc', 0],
			['', 0],
			['%45', 0],
			['bash: top: command not found', 0],
			[undefined, 0],
			[null, 0],
			[12, 0]
		];
		for (const [text, want] of cases) expect(leadingNumber(text), String(text)).toBe(want);
	});
});

describe('applySample', () => {
	it('ignores a sample for another server', () => {
		const s = initialDashboardState();
		expect(applySample(s, 'n1', sample({ node_id: 'n2' }), 1000)).toBeNull();
		expect(applySample(s, 'n1', sample({ node_id: 'N1' }), 1000)).toBeNull();
		expect(applySample(s, 'n1', null, 1000)).toBeNull();
	});

	it('plots what the server reported, zeros and fallbacks included', () => {
		const random = vi.spyOn(Math, 'random');
		const cases: [Partial<StatsPayload>, number, number][] = [
			[{ cpu: '0.15', ram: '41.27' }, 0.15, 41.27],
			[{ cpu: '0.00', ram: '0.00' }, 0, 0],
			[{ cpu: '0.00%', ram: '12' }, 0, 12],
			[{ cpu: 'top: not found', ram: '' }, 0, 0]
		];
		for (const [over, cpu, ram] of cases) {
			const next = applySample(initialDashboardState(), 'n1', sample(over), 1000)!;
			expect(next.cpu.at(-1), JSON.stringify(over)).toBe(cpu);
			expect(next.ram.at(-1), JSON.stringify(over)).toBe(ram);
			expect(cornerLabel(next.cpu)).toBe(`${cpu.toFixed(1)}%`);
		}
		expect(random).not.toHaveBeenCalled();
		random.mockRestore();
	});

	it('keeps exactly thirty points, the oldest leaving first', () => {
		let s = initialDashboardState();
		expect(s.cpu).toHaveLength(SAMPLE_WINDOW);
		for (let i = 1; i <= 31; i++) s = applySample(s, 'n1', sample({ cpu: String(i), ram: String(100 - i) }), i * 3100)!;
		expect(s.cpu).toHaveLength(SAMPLE_WINDOW);
		expect(s.cpu[0]).toBe(2);
		expect(s.cpu.at(-1)).toBe(31);
		expect(s.ram[0]).toBe(98);
		expect(cornerLabel(s.ram)).toBe('69.0%');
	});

	it('updates the tiles from the texts that carry news', () => {
		const cases: [Partial<StatsPayload>, Partial<ReturnType<typeof initialDashboardState>>][] = [
			[{}, { disk: 45, uptime: 'up 2 hours, 5 minutes', system: 'Debian GNU/Linux 12 (bookworm)' }],
			[{ disk: '0%' }, { disk: 0 }],
			[{ uptime: 'Desconocido', os: 'Desconocido' }, { uptime: 'previous uptime', system: 'previous os' }],
			[{ os: 'Linux' }, { system: 'Linux' }],
			[{ uptime: '', os: '' }, { uptime: '', system: '' }]
		];
		for (const [over, want] of cases) {
			const start = { ...initialDashboardState(), disk: 7, uptime: 'previous uptime', system: 'previous os' };
			const next = applySample(start, 'n1', sample(over), 1000)!;
			expect(next, JSON.stringify(over)).toMatchObject(want);
		}
		const noDisk = applySample({ ...initialDashboardState(), disk: 7 }, 'n1', { node_id: 'n1', cpu: '1', ram: '2' }, 1000)!;
		expect(noDisk.disk).toBe(7);
		expect(noDisk.uptime).toBe('Cargando...');
	});

	it('shows "Desconocido" rather than loading for ever when the server never knows', () => {
		let s = initialDashboardState();
		s = applySample(s, 'n1', sample({ uptime: 'Desconocido', os: 'Desconocido' }), 1000)!;
		expect([s.uptime, s.system]).toEqual(['Desconocido', 'Desconocido']);
		s = applySample(s, 'n1', sample({ uptime: 'up 3 minutes' }), 4000)!;
		s = applySample(s, 'n1', sample({ uptime: 'Desconocido' }), 7000)!;
		expect(s.uptime).toBe('up 3 minutes');
	});

	it('plots nothing for an account that runs no commands, and says what the server said', () => {
		let s = applySample(initialDashboardState(), 'n1', sample({ cpu: '4.00', ram: '20.00' }), 1000)!;
		expect(monitorStatus(s)).toEqual({ live: true, line: 'Monitorizando', detail: null });
		const refused = applySample(s, 'n1', { node_id: 'n1', cpu: '0.00%', ram: '', disk: '0%', uptime: 'Desconocido', os: 'Linux', latency_ms: '0.3', refused: 'This service allows sftp connections only.' }, 4000)!;
		expect(refused.cpu).toEqual(s.cpu);
		expect(refused.ram).toEqual(s.ram);
		expect([refused.disk, refused.uptime, refused.system, refused.latency, refused.lastSampleAt]).toEqual([45, s.uptime, s.system, 0.3, 4000]);
		expect(monitorStatus(refused)).toEqual({
			live: false,
			line: 'Sin acceso a comandos en',
			detail: 'El servidor no ejecuta comandos para esta cuenta: This service allows sftp connections only.'
		});
		expect(monitorStatus({ refused: '' }).detail).toBe('El servidor no ejecuta comandos para esta cuenta.');
		// figures come back once the server runs the probes again
		s = applySample(refused, 'n1', sample({ cpu: '5.00' }), 7000)!;
		expect([s.refused, s.cpu.at(-1)]).toEqual([null, 5]);
	});
});

describe('latency', () => {
	it("shows the samples' round trip while they come on time, and says when they do not", () => {
		// [samples' arrival times and round trips, page clock when the tile is drawn, expected view]
		const cases: [[number, string | undefined][], number, ReturnType<typeof latencyView>][] = [
			[[], 0, { figure: null, line: 'Sin muestras' }],
			[[[10_000, '0.4']], 10_500, { figure: '0.4', line: 'SSH Estable' }],
			[[[10_000, '0.4'], [13_180, '12.25']], 13_500, { figure: '12.3', line: 'SSH Estable' }],
			[[[10_000, '3']], 10_000 + 15_000, { figure: '3.0', line: 'SSH Estable' }],
			[[[10_000, '3']], 10_000 + 15_001, { figure: null, line: 'Sin muestras recientes' }],
			// a sample without a round trip (or with no number in it) shows none, not the one before
			[[[10_000, '0.4'], [13_000, undefined]], 13_100, { figure: null, line: 'SSH Estable' }],
			[[[10_000, '0.4'], [13_000, 'n/a']], 13_100, { figure: null, line: 'SSH Estable' }],
			// a sample after a silence makes the link known again
			[[[10_000, '1.0'], [60_000, '2.5']], 60_100, { figure: '2.5', line: 'SSH Estable' }]
		];
		for (const [arrivals, now, want] of cases) {
			let s = initialDashboardState();
			for (const [t, latency_ms] of arrivals) s = applySample(s, 'n1', { ...sample(), latency_ms }, t)!;
			expect(latencyView(s, now), JSON.stringify(arrivals)).toEqual(want);
		}
	});
});

describe('tiles and widgets', () => {
	it('keeps the disk bar inside its track', () => {
		const cases: [number, number][] = [[45, 45], [0, 0], [100, 100], [130, 100], [-3, 0]];
		for (const [disk, want] of cases) expect(diskBarPercent(disk)).toBe(want);
	});

	it('shows the known widgets in their fixed order whatever the installed order', () => {
		const cases: [string[], string[]][] = [
			[[], []],
			[['crypto-tracker', 'weather-clock'], ['weather-clock', 'crypto-tracker']],
			[['devnews-ticker', 'theme-neon'], ['devnews-ticker']],
			[['theme-neon'], []]
		];
		for (const [installed, want] of cases) expect(shownWidgets(installed)).toEqual(want);
	});

	it('writes the date in Spanish with a capital first letter', () => {
		expect(dateText(new Date(2026, 11, 16, 9, 30))).toBe('Miércoles, 16 de diciembre');
	});
});

describe('startStatsFeed', () => {
	const node = { id: 'n1', ip: '10.0.0.5', port: '2222' as unknown as number, user: 'ops', password: 'pw' };

	function fakeShell() {
		const calls: string[] = [];
		let handler: ((e: { payload: StatsPayload }) => void) | null = null;
		let release: () => void = () => {};
		const registered = new Promise<void>((r) => (release = r));
		const unlisten = vi.fn();
		const shell = {
			calls,
			unlisten,
			registered: release,
			emit: (p: StatsPayload) => handler?.({ payload: p }),
			invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
				calls.push(`invoke ${cmd} ${JSON.stringify(args)}`);
				return null;
			}),
			listen: vi.fn(async (event: string, h: (e: { payload: StatsPayload }) => void) => {
				calls.push(`listen ${event}`);
				handler = h;
				await registered;
				calls.push('registered');
				return unlisten;
			})
		};
		return shell;
	}

	it('starts the stream only once its listener is registered, with the port as a number', async () => {
		const shell = fakeShell();
		const got: StatsPayload[] = [];
		const stop = startStatsFeed(node, (p) => got.push(p), { invoke: shell.invoke as never, listen: shell.listen as never, onError: () => {} });
		await Promise.resolve();
		expect(shell.invoke).not.toHaveBeenCalled();
		shell.registered();
		await vi.waitFor(() => expect(shell.invoke).toHaveBeenCalled());
		expect(shell.calls).toEqual([
			'listen stats-data',
			'registered',
			'invoke start_stats_stream {"host":"10.0.0.5","port":2222,"user":"ops","pass":"pw","nodeId":"n1"}'
		]);
		shell.emit(sample());
		expect(got).toHaveLength(1);
		stop();
		expect(shell.unlisten).toHaveBeenCalledTimes(1);
	});

	it('removes a listener that arrives after the tab is gone and starts no stream', async () => {
		const shell = fakeShell();
		const stop = startStatsFeed(node, () => {}, { invoke: shell.invoke as never, listen: shell.listen as never, onError: () => {} });
		stop();
		shell.registered();
		await vi.waitFor(() => expect(shell.unlisten).toHaveBeenCalledTimes(1));
		expect(shell.invoke).not.toHaveBeenCalled();
	});

	it('reports a refused start as "Error métricas: " and the text', async () => {
		const errors: string[] = [];
		const stop = startStatsFeed(node, () => {}, {
			listen: (async () => () => {}) as never,
			invoke: (async () => {
				throw 'invalid args `port` for command `start_stats_stream`';
			}) as never,
			onError: (m) => errors.push(m)
		});
		await vi.waitFor(() => expect(errors).toEqual(['Error métricas: invalid args `port` for command `start_stats_stream`']));
		stop();
	});
});
