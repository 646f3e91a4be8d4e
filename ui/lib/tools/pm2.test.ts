import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import {
	buildPm2Rows,
	loadPm2Rows,
	NGINX_DOMAINS_COMMAND,
	parseDomainMap,
	parsePidPorts,
	PID_PORTS_COMMAND,
	PM2_LIST_COMMAND
} from './pm2';

// Captured on a Debian 12 host: pm2 7.0.4 with four apps (one listening on 3000, one crashed
// with env.port 4100, one stopped, one with UDP sockets only), nginx 1.22 with the site below.
const fixture = (name: string) => readFileSync(join(__dirname, 'fixtures', name), 'utf8');
const jlist = fixture('pm2-jlist.json');
const ssTulnp = fixture('ss-tulnp.txt');
const site = fixture('nginx-site.conf');

function runAwkOver(files: Record<string, string>): string {
	const dir = mkdtempSync(join(tmpdir(), 'tessel-nginx-'));
	for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
	const command = NGINX_DOMAINS_COMMAND.replace('/etc/nginx/sites-enabled/*', `${dir}/*`);
	return execFileSync('sh', ['-c', command], { encoding: 'utf8' });
}

describe('the nginx domain scan', () => {
	it('is one awk program laid out with its tabs and line breaks', () => {
		expect(NGINX_DOMAINS_COMMAND).toBe(
			"awk '\n" +
				'\t\t\t\t\t/server_name/ { gsub(/;/, ""); domain=$2; }\n' +
				'\t\t\t\t\t/proxy_pass[ \\t]*http/ {\n' +
				'\t\t\t\t\t\tif(domain) {\n' +
				'\t\t\t\t\t\t\tport=$0;\n' +
				'\t\t\t\t\t\t\tgsub(/.*:/, "", port);\n' +
				'\t\t\t\t\t\t\tgsub(/;|\\/.*/, "", port);\n' +
				'\t\t\t\t\t\t\tif (port ~ /^[0-9]+$/) { print domain ":" port; }\n' +
				'\t\t\t\t\t\t\tdomain="";\n' +
				'\t\t\t\t\t\t}\n' +
				'\t\t\t\t\t}\n' +
				"\t\t\t\t' /etc/nginx/sites-enabled/* 2>/dev/null || true"
		);
	});

	it("maps each site's first server name to the port of the proxy_pass after it, run by the machine's awk", () => {
		const cases: [Record<string, string>, string][] = [
			[{ 'capture.conf': site }, 'api.example.test:3000\nadmin.example.test:4100\n'],
			[{ 'tab.conf': 'server {\n\tserver_name tab.test;\n\tproxy_pass\thttp://10.0.0.2:5000;\n}\n' }, 'tab.test:5000\n'],
			[{ 'tls.conf': 'server_name tls.test;\nproxy_pass   https://backend:8443/;\n' }, 'tls.test:8443\n'],
			// an upstream name has no port to show; the domain is used up all the same
			[{ 'up.conf': 'server_name up.test;\nproxy_pass http://backend;\nproxy_pass http://127.0.0.1:9000;\n' }, ''],
			[{ 'none.conf': 'server_name plain.test;\nroot /var/www;\n' }, ''],
			[{}, '']
		];
		for (const [files, want] of cases) expect(runAwkOver(files), Object.keys(files).join()).toBe(want);
	});

	it('reads "domain:port" lines and ignores the rest', () => {
		const map = parseDomainMap(runAwkOver({ 'capture.conf': site }) + '  a.test:80  \nnot a line\nb.test:81:x\nlate.test:3000\n');
		expect(Object.fromEntries(map)).toEqual({ '3000': 'late.test', '4100': 'admin.example.test', '80': 'a.test' });
	});
});

describe('parsePidPorts', () => {
	it('maps the process id of each listening socket to its port', () => {
		// nginx lists its workers first; the later [::]:80 line replaces 8080 for that pid
		expect(Object.fromEntries(parsePidPorts(ssTulnp))).toEqual({
			'31414': '80',
			'20009': '41696',
			'31446': '3000'
		});
	});

	it('skips lines that are not listening or name no process', () => {
		const cases: [string, Record<string, string>][] = [
			['udp   UNCONN 0 0 127.0.0.1:5353 0.0.0.0:* users:(("node",pid=7,fd=20))', {}],
			['tcp   LISTEN 0 128 0.0.0.0:2024 0.0.0.0:*', {}],
			['sudo: a terminal is required to read the password', {}],
			['tcp LISTEN 0 511 [::]:80 [::]:* users:(("nginx",pid=12,fd=6))\ntcp LISTEN 0 511 0.0.0.0:443 0.0.0.0:* users:(("nginx",pid=12,fd=7))', { '12': '443' }]
		];
		for (const [text, want] of cases) expect(Object.fromEntries(parsePidPorts(text)), text).toEqual(want);
	});
});

describe('buildPm2Rows', () => {
	it('builds one row per process with its port and domain', () => {
		const rows = buildPm2Rows(JSON.parse(jlist), parsePidPorts(ssTulnp), parseDomainMap(runAwkOver({ 'capture.conf': site })));
		expect(rows).toEqual([
			{ name: 'api-gateway', status: 'online', cpu: 1.6, mem: '47.5', port: '3000', domain: 'api.example.test' },
			{ name: 'queue-worker', status: 'stopped', cpu: 0, mem: '0.0', port: null, domain: null },
			{ name: 'admin-panel', status: 'errored', cpu: 0, mem: '0.0', port: '4100', domain: 'admin.example.test' },
			{ name: 'mdns', status: 'online', cpu: 1.4, mem: '47.7', port: null, domain: null }
		]);
	});

	it('falls back to localhost and to the environment when no socket or site is known', () => {
		const env = (e: object, extra: object = {}) => ({ name: 'app', pid: 50, pm2_env: { status: 'online', env: e }, ...extra });
		const cases: [object, Partial<ReturnType<typeof buildPm2Rows>[number]>][] = [
			[env({}), { port: '3000', domain: 'localhost:3000' }],
			[env({ PORT: '8081', port: '9' }, { pid: 0 }), { port: '8081', domain: 'localhost:8081' }],
			[env({ port: 4100 }, { pid: 0 }), { port: '4100', domain: 'admin.example.test' }],
			[env({}, { pid: 0, pm2_env: { status: 'online', pm_pid: 50 } }), { port: '3000' }],
			[env({}, { pid: 0 }), { port: null, domain: null, cpu: 0, mem: 0 }]
		];
		for (const [el, want] of cases) {
			const [row] = buildPm2Rows([el], new Map([['50', '3000']]), new Map([['4100', 'admin.example.test']]));
			expect(row, JSON.stringify(el)).toMatchObject(want);
		}
	});

	it('refuses what is not a list of PM2 records', () => {
		for (const bad of [{}, null, 'x', [null], [{ name: 'x' }], [{ name: 'x', pm2_env: 'online' }]]) {
			expect(() => buildPm2Rows(bad, new Map(), new Map()), JSON.stringify(bad)).toThrow();
		}
	});
});

describe('loadPm2Rows', () => {
	function server(answers: Record<string, string | Error>) {
		const sent: string[] = [];
		const runRemote = async (command: string) => {
			sent.push(command);
			const a = answers[command];
			if (a instanceof Error) throw a.message;
			return a ?? '';
		};
		return { sent, runRemote };
	}

	it('runs the three scans in order and builds the rows', async () => {
		const s = server({ [PM2_LIST_COMMAND]: jlist, [PID_PORTS_COMMAND]: ssTulnp, [NGINX_DOMAINS_COMMAND]: 'api.example.test:3000\n' });
		const result = await loadPm2Rows({ runRemote: s.runRemote, warn: () => {} });
		expect(s.sent).toEqual([PM2_LIST_COMMAND, PID_PORTS_COMMAND, NGINX_DOMAINS_COMMAND]);
		expect(Array.isArray(result) && result[0].domain).toBe('api.example.test');
	});

	it('reports PM2 as unavailable when its list cannot be had, and scans nothing more', async () => {
		const cases: (string | Error)[] = ['bash: line 1: pm2: command not found\n', new Error('Authentication failed'), '{"a":1}'];
		for (const answer of cases) {
			const s = server({ [PM2_LIST_COMMAND]: answer });
			const result = await loadPm2Rows({ runRemote: s.runRemote, warn: () => {} });
			expect(result, String(answer)).toEqual({ error: 'PM2 no instalado o sin acceso.' });
		}
		const s = server({ [PM2_LIST_COMMAND]: 'bash: pm2: command not found' });
		await loadPm2Rows({ runRemote: s.runRemote, warn: () => {} });
		expect(s.sent).toEqual([PM2_LIST_COMMAND]);
	});

	it('keeps the rows when the socket or site scan fails, with a warning each', async () => {
		const warn = vi.fn();
		const s = server({ [PM2_LIST_COMMAND]: jlist, [PID_PORTS_COMMAND]: new Error('Connection lost'), [NGINX_DOMAINS_COMMAND]: new Error('timeout') });
		const result = await loadPm2Rows({ runRemote: s.runRemote, warn });
		expect(Array.isArray(result) && result.map((r) => r.domain)).toEqual(['localhost:3000', null, 'localhost:4100', null]);
		expect(warn.mock.calls).toEqual([
			['No se pudo escanear ss -tulnp', 'Connection lost'],
			['No se pudo escanear NGINX', 'timeout']
		]);
	});
});
