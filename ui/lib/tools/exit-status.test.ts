import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { QUICK_ACTIONS } from './actions';
import { CUT_SHORT, failureReason, NOT_RUN, readExitStatus, readFailure, readOutput, ReadNotDone, withExitStatus } from './exit-status';
import { NGINX_DOMAINS_COMMAND, PID_PORTS_COMMAND, PM2_LIST_COMMAND } from './pm2';
import { PORTS_COMMAND } from './ports';
import { LOGIN_SHELLS, runAsSent } from './testing/as-sent';

// The text reaches the server's sh through the user's login shell; every one of them must give
// the status back.
const SHELLS = LOGIN_SHELLS.map(([name]) => name);
const run = (shell: string, command: string, env?: NodeJS.ProcessEnv) => runAsSent(shell, withExitStatus(command), env);

describe('the exit status of a command', () => {
	// Each case starts real shells, fish among them, which take a while on a busy machine.
	it('comes back after everything the command printed, in order, on both streams', { timeout: 120_000 }, () => {
		const cases: [string, string, number][] = [
			['echo hi', 'hi\n', 0],
			['printf "no newline"', 'no newline', 0],
			['false', '', 1],
			['echo a; echo b >&2; echo c; exit 7', 'a\nb\nc\n', 7],
			['true # a comment at the end', '', 0],
			['for i in 1 2 3; do echo line $i >&2; done; false', 'line 1\nline 2\nline 3\n', 1],
			["echo '__tessel_exit_status=0'; exit 4", '__tessel_exit_status=0\n', 4],
			// what csh reads as history and fish as escapes, a newline inside quotes
			["printf '%s\\n' 'wow!' \"a!b\" 'two\nlines'", 'wow!\na!b\ntwo\nlines\n', 0],
			['cat', '', 0],
			['no-such-program-here --version', '', 127],
			// what fish and POSIX shells read differently inside single quotes
			["printf '%s\\n' 'a\\b' \"it's\"", 'a\\b\nit\'s\n', 0],
			['echo "$((6 * 7))" $HOME >/dev/null; echo done', 'done\n', 0]
		];
		for (const shell of SHELLS) {
			for (const [command, output, status] of cases) {
				const got = readExitStatus(run(shell, command));
				expect(got.status, `${shell}: ${command}`).toBe(status);
				if (status !== 127) expect(got.output, `${shell}: ${command}`).toBe(output);
				else expect(got.output).toMatch(/no-such-program-here: .*not found\n$/);
			}
		}
	});

	it('is missing from an answer that ended before the command did', () => {
		const whole = run('bash', 'echo partial');
		const cases: [string, string][] = [
			['__tessel_started\n', ''],
			['__tessel_started\nHit:1 http://deb.debian.org bookworm InRelease\n', 'Hit:1 http://deb.debian.org bookworm InRelease\n'],
			[whole.slice(0, -1), whole.slice('__tessel_started\n'.length, -1)],
			// a status line the command printed itself, with more output after it
			['__tessel_started\n\n__tessel_exit_status=0\nmore\n', '\n__tessel_exit_status=0\nmore\n']
		];
		for (const [answer, output] of cases) expect(readExitStatus(answer)).toEqual({ output, status: null, started: true });
	});

	it("leaves out what the login printed before the command ran, and tells an answer without the start as the server's refusal", () => {
		const cases: [string, ReturnType<typeof readExitStatus>][] = [
			['Welcome to the server\n__tessel_started\n12G libres\n\n__tessel_exit_status=0\n', { output: '12G libres\n', status: 0, started: true }],
			['no newline from .bashrc__tessel_started\nx\n__tessel_exit_status=2\n', { output: 'x', status: 2, started: true }],
			['This service allows sftp connections only.\n', { output: 'This service allows sftp connections only.\n', status: null, started: false }],
			['', { output: '', status: null, started: false }]
		];
		for (const [answer, outcome] of cases) expect(readExitStatus(answer), answer).toEqual(outcome);
	});

	it("names a failure by the server's words or the command's last words", () => {
		const cases: [string, number | null, boolean, string][] = [
			['sudo: a terminal is required to read the password\nsudo: a password is required\n\n', 1, true, 'sudo: a password is required'],
			['  \n', 3, true, 'el comando terminó con el estado 3'],
			['Reading package lists...', null, true, CUT_SHORT],
			['This service allows sftp connections only.\n', null, false, 'This service allows sftp connections only.'],
			['\n', null, false, NOT_RUN]
		];
		for (const [output, status, started, reason] of cases) expect(failureReason({ output, status, started })).toBe(reason);
	});

	it("gives a read's output whatever its status, and rejects a read that was refused or cut short", async () => {
		expect(await readOutput(Promise.resolve(run('bash', 'echo "[]"; exit 3')))).toBe('[]\n');
		for (const [answer, reason] of [
			['This service allows sftp connections only.\n', 'This service allows sftp connections only.'],
			['__tessel_started\npartial', CUT_SHORT]
		]) {
			const err = await readOutput(Promise.resolve(answer)).catch((e: unknown) => e);
			expect(err).toBeInstanceOf(ReadNotDone);
			expect(String(err)).toBe(reason);
			expect(readFailure('No se pudieron leer los puertos.', err)).toBe(`No se pudieron leer los puertos. (${reason})`);
		}
		expect(readFailure('PM2 no instalado o sin acceso.', new SyntaxError('JSON'))).toBe('PM2 no instalado o sin acceso.');
	});
});

describe('every quick action under every login shell', () => {
	// The server's programs stand in as executables on PATH, since the action's own `sh` would
	// not see shell functions: `sudo` says what it was asked, or fails as told.
	const bin = mkdtempSync(join(tmpdir(), 'tessel-stand-ins-'));
	afterAll(() => rmSync(bin, { recursive: true, force: true }));
	const standIn = (name: string, body: string) => {
		writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`);
		chmodSync(join(bin, name), 0o755);
	};
	standIn('sudo', 'if [ -n "$SUDO_FAILS" ]; then echo "sudo: a password is required" >&2; exit "$SUDO_FAILS"; fi; echo "[sudo $*]"');
	standIn('df', 'printf "Filesystem Size Used Avail Use%% Mounted on\\n/dev/sda1 40G 28G 12G 70%% /\\n"');
	const env = (extra: Record<string, string> = {}) => ({ ...process.env, PATH: `${bin}:${process.env.PATH}`, ...extra });

	it('gives back what the command printed and how it ended', { timeout: 120_000 }, () => {
		for (const shell of SHELLS) {
			for (const action of QUICK_ACTIONS) {
				const where = `${shell}: ${action.key}`;
				const ok = readExitStatus(run(shell, action.command, env()));
				expect(ok.status, where).toBe(0);
				if (action.key === 'disk') expect(ok.output, where).toBe('12G libres de 40G\n');
				else expect(ok.output, where).toMatch(/^\[sudo .+\]\n/);

				const refused = readExitStatus(run(shell, action.command, env({ SUDO_FAILS: '5' })));
				if (action.key === 'disk') continue;  // no sudo in it
				expect(refused.status, where).toBe(5);
				expect(failureReason(refused), where).toBe('sudo: a password is required');
			}
		}
	});
});

describe('the tools tab\'s reads under every login shell', () => {
	const bin = mkdtempSync(join(tmpdir(), 'tessel-stand-ins-'));
	afterAll(() => rmSync(bin, { recursive: true, force: true }));
	for (const [name, body] of [
		['sudo', 'echo "[sudo $*]"'],
		['pm2', 'echo "[]"'],
		['ss', 'printf "Netid State\\ntcp LISTEN 0 128 0.0.0.0:22 0.0.0.0:*\\n"']
	]) {
		writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`);
		chmodSync(join(bin, name), 0o755);
	}
	const env = { ...process.env, PATH: `${bin}:${process.env.PATH}` };

	// The nginx read globs a folder that a server without nginx does not have: fish refuses
	// such a glob outright where sh passes it on and the read's `|| true` answers nothing; csh
	// cannot read the domain scan's quotes and newlines at all.
	it('answers what sh answers', { timeout: 120_000 }, async () => {
		for (const command of [PM2_LIST_COMMAND, PID_PORTS_COMMAND, NGINX_DOMAINS_COMMAND, PORTS_COMMAND]) {
			const expected = execFileSync('sh', ['-c', command], { encoding: 'utf8', env });
			for (const shell of SHELLS) {
				const got = await readOutput(Promise.resolve(run(shell, command, env)));
				expect(got, `${shell}: ${command.slice(0, 20)}`).toBe(expected);
			}
		}
	});
});
