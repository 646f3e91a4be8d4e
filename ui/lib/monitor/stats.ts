// Sample handling of the metrics dashboard: what one "stats-data" event changes on screen.
import { invoke, listen, type Unlisten } from '$lib/bridge';
import type { NodeRecord } from '$lib/stores/nodes';

export const STATS_EVENT = 'stats-data';
export const SAMPLE_WINDOW = 30;
/** Without a sample for this long the link is no longer known to be up. */
export const STALE_AFTER_MS = 15000;

export interface StatsPayload {
	node_id: string;
	cpu: string;
	ram: string;
	disk: string;
	uptime: string;
	os: string;
	/** One SSH round trip of the sample's cycle in ms ("0.4"); absent when not measured. */
	latency_ms?: string;
	/** Present when the account runs no commands: what the server said instead (maybe nothing). */
	refused?: string;
}

export interface DashboardState {
	cpu: number[];
	ram: number[];
	disk: number;
	uptime: string;
	system: string;
	/** When the last accepted sample arrived (page clock, ms); null before the first. */
	lastSampleAt: number | null;
	/** The last sample's round trip in ms; null when it carried none. */
	latency: number | null;
	/** The server's words when the last sample said the account runs no commands; else null. */
	refused: string | null;
}

// The probes' awk prints in the server's locale: fr_FR and de_DE write "27,14".
const LEADING_NUMBER = /^\s*[-+]?(?:\d+(?:[.,]\d*)?|[.,]\d+)/;

/** The leading decimal number of a text ("0.15" → 0.15, "27,14" → 27.14, "45%" → 45); 0 when there is none. */
export function leadingNumber(text: unknown): number {
	const m = typeof text === 'string' ? LEADING_NUMBER.exec(text) : null;
	return m ? Number(m[0].replace(',', '.')) : 0;
}

export function initialDashboardState(): DashboardState {
	return {
		cpu: new Array(SAMPLE_WINDOW).fill(0),
		ram: new Array(SAMPLE_WINDOW).fill(0),
		disk: 0,
		uptime: 'Cargando...',
		system: 'Cargando...',
		lastSampleAt: null,
		latency: null,
		refused: null
	};
}

const LOADING = 'Cargando...';
const UNKNOWN = 'Desconocido';

export function chartLabels(): string[] {
	return new Array(SAMPLE_WINDOW).fill('');
}

function slide(window: readonly number[], value: number): number[] {
	return [...window.slice(1), value];
}

function present(value: unknown): value is string {
	return typeof value === 'string';
}

/**
 * Applies one sample. Returns null for another server's sample (nothing changes).
 * Figures are plotted as the server reported them: a 0 is a measurement like any other. A
 * sample that says the account runs no commands carries no figures, and none is plotted.
 * "Desconocido" keeps a text the server gave before, but takes the place of "Cargando...":
 * a server that never knows (BusyBox's uptime has no -p) would otherwise look forever loading.
 */
export function applySample(state: DashboardState, nodeId: string, payload: Partial<StatsPayload> | null | undefined, now: number): DashboardState | null {
	if (!payload || payload.node_id !== nodeId) return null;
	const latency = present(payload.latency_ms) && LEADING_NUMBER.test(payload.latency_ms) ? leadingNumber(payload.latency_ms) : null;
	if (present(payload.refused)) return { ...state, lastSampleAt: now, latency, refused: payload.refused.trim() };
	const next: DashboardState = {
		...state,
		cpu: slide(state.cpu, leadingNumber(payload.cpu)),
		ram: slide(state.ram, leadingNumber(payload.ram)),
		lastSampleAt: now,
		latency,
		refused: null
	};
	const shown = (value: unknown, before: string) => present(value) && (value !== UNKNOWN || before === LOADING);
	if (present(payload.disk)) next.disk = leadingNumber(payload.disk);
	if (shown(payload.uptime, state.uptime)) next.uptime = payload.uptime!;
	if (shown(payload.os, state.system)) next.system = payload.os!;
	return next;
}

export interface MonitorStatus {
	/** Whether figures are coming: the header's green dot. */
	live: boolean;
	/** The header's line before the server's name. */
	line: string;
	/** The server's own words about why there are no figures, or null. */
	detail: string | null;
}

export const NO_COMMANDS = 'Sin acceso a comandos en';

/** The header: "Monitorizando", or what the server said when it runs no commands for this account. */
export function monitorStatus(state: Pick<DashboardState, 'refused'>): MonitorStatus {
	if (state.refused === null) return { live: true, line: 'Monitorizando', detail: null };
	return {
		live: false,
		line: NO_COMMANDS,
		detail: `El servidor no ejecuta comandos para esta cuenta${state.refused ? `: ${state.refused}` : '.'}`
	};
}

/** A figure as a tile or chart corner shows it: nothing at all while the account runs no commands. */
export const NO_FIGURE = '—';

/** The newest sample as the chart cards show it in their corner. */
export function cornerLabel(window: readonly number[]): string {
	return `${(window[window.length - 1] ?? 0).toFixed(1)}%`;
}

/** The disk number as a bar width, kept inside the bar. */
export function diskBarPercent(disk: number): number {
	return Math.min(100, Math.max(0, disk));
}

export interface LatencyView {
	/** The figure in ms, or null when there is no measurement to show. */
	figure: string | null;
	line: string;
}

/**
 * The last sample's SSH round trip (one channel opened on the stream's connection, timed in the
 * core; never the spacing of samples, which is the probe commands' own run time). While samples
 * come on time the figure shows with "SSH Estable"; without a recent sample there is no figure.
 */
export function latencyView(state: Pick<DashboardState, 'lastSampleAt' | 'latency'>, now: number): LatencyView {
	if (state.lastSampleAt === null) return { figure: null, line: 'Sin muestras' };
	if (now - state.lastSampleAt > STALE_AFTER_MS) return { figure: null, line: 'Sin muestras recientes' };
	return { figure: state.latency === null ? null : state.latency.toFixed(1), line: 'SSH Estable' };
}

export interface StatsFeedDeps {
	invoke: typeof invoke;
	listen: typeof listen;
	onError: (message: string) => void;
}

/**
 * Registers the sample listener and, once it is in place, starts the server's statistics
 * stream, so that the first sample cannot be missed. Returns the function that stops
 * listening; the stream itself runs on in the core.
 */
export function startStatsFeed(
	node: Pick<NodeRecord, 'id' | 'ip' | 'port' | 'user' | 'password'>,
	onSample: (payload: StatsPayload) => void,
	deps: StatsFeedDeps = { invoke, listen, onError: () => {} }
): () => void {
	let stopped = false;
	let unlisten: Unlisten | null = null;
	deps
		.listen<StatsPayload>(STATS_EVENT, (e) => onSample(e.payload))
		.then((un) => {
			if (stopped) {
				un();
				return;
			}
			unlisten = un;
			deps
				.invoke('start_stats_stream', { host: node.ip, port: Number(node.port), user: node.user, pass: node.password, nodeId: node.id })
				.catch((err) => deps.onError(`Error métricas: ${err}`));
		})
		.catch((err) => deps.onError(`Error métricas: ${err}`));
	return () => {
		stopped = true;
		unlisten?.();
		unlisten = null;
	};
}

export const KNOWN_WIDGETS = ['weather-clock', 'devnews-ticker', 'crypto-tracker'] as const;
export type KnownWidget = (typeof KNOWN_WIDGETS)[number];

/** The known widgets the installed list names, always in their fixed order. */
export function shownWidgets(installed: readonly string[]): KnownWidget[] {
	return KNOWN_WIDGETS.filter((id) => installed.includes(id));
}

export function clockText(at: Date): string {
	return at.toLocaleTimeString('es-ES', { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

export function dateText(at: Date): string {
	const text = at.toLocaleDateString('es-ES', { weekday: 'long', day: 'numeric', month: 'long' });
	return text.charAt(0).toUpperCase() + text.slice(1);
}
