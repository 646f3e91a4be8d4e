import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { loadPortRows, parsePortRows, PORTS_COMMAND } from './ports';

// `ss -tulpn | tail -n +2` captured as root on a Debian 12 host (nginx, two node apps, a test sshd).
const captured = readFileSync(join(__dirname, 'fixtures', 'ss-tulpn-tail.txt'), 'utf8');

describe('parsePortRows', () => {
	it('lists every socket of a captured listing with its port and program', () => {
		expect(parsePortRows(captured)).toEqual([
			{ port: '5353', process: 'node /tmp/pm2ca' },
			{ port: '5354', process: 'node /tmp/pm2ca' },
			{ port: '2024', process: '' },
			{ port: '80', process: 'nginx' },
			{ port: '41696', process: 'sshd' },
			{ port: '8080', process: 'nginx' },
			{ port: '80', process: 'nginx' },
			{ port: '3000', process: 'node /tmp/pm2ca' }
		]);
	});

	it('reads single lines by their columns', () => {
		const cases: [string, { port: string; process: string }[]][] = [
			['tcp LISTEN 0 511 0.0.0.0:80 0.0.0.0:* users:(("nginx",pid=812,fd=6))', [{ port: '80', process: 'nginx' }]],
			['udp UNCONN 0 0 127.0.0.53%lo:53 0.0.0.0:*', [{ port: '53', process: '' }]],
			['tcp   LISTEN 0 128   [::]:22   [::]:*  ', [{ port: '22', process: '' }]],
			['tcp LISTEN 0 5 [fe80::1%eth0]:8000 [::]:* something unquoted', [{ port: '8000', process: 'something unquoted' }]],
			['tcp LISTEN 0 128 0.0.0.0:22', []],
			['', []],
			['bash: ss: command not found', []]
		];
		for (const [text, want] of cases) expect(parsePortRows(text), text).toEqual(want);
	});

	it('answers the rows or the error record', async () => {
		const sent: string[] = [];
		const ok = await loadPortRows(async (c) => (sent.push(c), captured));
		expect(sent).toEqual([PORTS_COMMAND]);
		expect(Array.isArray(ok) && ok.length).toBe(8);
		expect(await loadPortRows(async () => Promise.reject('Connection refused (os error 111)'))).toEqual({ error: 'No se pudieron leer los puertos.' });
	});
});
