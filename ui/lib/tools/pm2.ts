// The PM2 monitor: the process list, which port each process listens on, and which nginx site
// points at that port. Each step is one command on the server; parsing stays here.
import { readFailure } from './exit-status';

export const PM2_LIST_COMMAND = 'pm2 jlist';
export const PID_PORTS_COMMAND = 'sudo ss -tulnp || ss -tulnp';
export const PM2_UNAVAILABLE = 'PM2 no instalado o sin acceso.';

const tabs = (n: number) => '\t'.repeat(n);

// One awk pass over the enabled nginx sites printing "domain:port" for each server_name that a
// later proxy_pass to http://...:port follows. White space is matched as [ \t]: mawk, the
// default awk of Debian and Ubuntu, reads \s as a plain "s".
const NGINX_AWK_LINES: [number, string][] = [
	[5, '/server_name/ { gsub(/;/, ""); domain=$2; }'],
	[5, '/proxy_pass[ \\t]*http/ {'],
	[6, 'if(domain) {'],
	[7, 'port=$0;'],
	[7, 'gsub(/.*:/, "", port);'],
	[7, 'gsub(/;|\\/.*/, "", port);'],
	[7, 'if (port ~ /^[0-9]+$/) { print domain ":" port; }'],
	[7, 'domain="";'],
	[6, '}'],
	[5, '}']
];

export const NGINX_DOMAINS_COMMAND =
	"awk '\n" +
	NGINX_AWK_LINES.map(([n, text]) => `${tabs(n)}${text}\n`).join('') +
	`${tabs(4)}' /etc/nginx/sites-enabled/* 2>/dev/null || true`;

export interface Pm2Row {
	name: string;
	status: string;
	cpu: number;
	/** Mebibytes with one decimal, or 0 when PM2 gave no figures. */
	mem: string | number;
	port: string | null;
	domain: string | null;
}

/** Process id → port, from the listening sockets of `ss -tulnp`; a later line wins. */
export function parsePidPorts(text: string): Map<string, string> {
	const map = new Map<string, string>();
	for (const line of text.split('\n')) {
		if (!line.includes('LISTEN') || !line.includes('pid=')) continue;
		const port = /:(\d+)\s/.exec(line)?.[1];
		const pid = /pid=(\d+)/.exec(line)?.[1];
		if (port && pid) map.set(pid, port);
	}
	return map;
}

/** Port → domain, from the "domain:port" lines the nginx scan prints; a later line wins. */
export function parseDomainMap(text: string): Map<string, string> {
	const map = new Map<string, string>();
	for (const raw of text.split('\n')) {
		const line = raw.trim();
		if (!line.includes(':')) continue;
		const parts = line.split(':');
		if (parts.length === 2) map.set(parts[1], parts[0]);
	}
	return map;
}

function isObject(v: unknown): v is Record<string, unknown> {
	return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function portText(v: unknown): string | null {
	if (typeof v === 'number' && Number.isFinite(v)) return String(v);
	if (typeof v === 'string' && v !== '') return v;
	return null;
}

/**
 * One row per element of the parsed `pm2 jlist` answer, in its order. Throws on anything that
 * is not a list of PM2 process records; the monitor shows that as PM2 being unavailable.
 */
export function buildPm2Rows(list: unknown, pidPorts: Map<string, string>, domains: Map<string, string>): Pm2Row[] {
	if (!Array.isArray(list)) throw new Error('pm2 jlist did not answer a list');
	return list.map((el) => {
		if (!isObject(el) || !isObject(el.pm2_env)) throw new Error('not a PM2 process record');
		const env = el.pm2_env;
		const vars = isObject(env.env) ? env.env : {};
		const pid = el.pid || env.pm_pid;
		const fromSockets = pid !== undefined && pid !== null ? pidPorts.get(String(pid)) : undefined;
		const port = fromSockets ?? portText(vars.PORT) ?? portText(vars.port);
		const monit = isObject(el.monit) ? el.monit : null;
		return {
			name: String(el.name ?? ''),
			status: String(env.status ?? ''),
			cpu: monit ? Number(monit.cpu ?? 0) : 0,
			mem: monit ? (Number(monit.memory ?? 0) / 1024 / 1024).toFixed(1) : 0,
			port,
			domain: port === null ? null : (domains.get(port) ?? `localhost:${port}`)
		};
	});
}

export type Pm2Result = Pm2Row[] | { error: string };

export interface Pm2Deps {
	runRemote: (command: string) => Promise<string>;
	warn: (...args: unknown[]) => void;
}

/** The three scans, one after the other; the port and domain scans only enrich the rows. */
export async function loadPm2Rows({ runRemote, warn }: Pm2Deps): Promise<Pm2Result> {
	let list: unknown;
	try {
		list = JSON.parse(await runRemote(PM2_LIST_COMMAND));
	} catch (err) {
		return { error: readFailure(PM2_UNAVAILABLE, err) };
	}
	let pidPorts = new Map<string, string>();
	try {
		pidPorts = parsePidPorts(await runRemote(PID_PORTS_COMMAND));
	} catch (err) {
		warn('No se pudo escanear ss -tulnp', err);
	}
	let domains = new Map<string, string>();
	try {
		domains = parseDomainMap(await runRemote(NGINX_DOMAINS_COMMAND));
	} catch (err) {
		warn('No se pudo escanear NGINX', err);
	}
	try {
		return buildPm2Rows(list, pidPorts, domains);
	} catch {
		return { error: PM2_UNAVAILABLE };
	}
}
