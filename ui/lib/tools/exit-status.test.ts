import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { QUICK_ACTIONS } from './actions';
import { CUT_SHORT, failureReason, inPosixShell, readExitStatus, withExitStatus } from './exit-status';
import { NGINX_DOMAINS_COMMAND, PID_PORTS_COMMAND, PM2_LIST_COMMAND } from './pm2';
import { PORTS_COMMAND } from './ports';

// sshd hands the text to the user's login shell as `<shell> -c <text>`; every one of these must
// give the status back (tools/deps.sh installs them with the test packages).
const LOGIN_SHELLS: [string, string[]][] = [
	['bash', ['bash']],
	['dash', ['dash']],
	['zsh', ['zsh']],
	['fish', ['fish']],
	['busybox sh', ['busybox', 'sh']]
];
const SHELLS = LOGIN_SHELLS.map(([name]) => name);
const argvOf = (shell: string) => LOGIN_SHELLS.find(([name]) => name === shell)![1];
const run = (shell: string, command: string, env?: NodeJS.ProcessEnv) => {
	const [program, ...first] = argvOf(shell);
	return execFileSync(program, [...first, '-c', withExitStatus(command)], { encoding: 'utf8', env });
};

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
			['', ''],
			['Hit:1 http://deb.debian.org bookworm InRelease\n', 'Hit:1 http://deb.debian.org bookworm InRelease\n'],
			[whole.slice(0, -1), whole.slice(0, -1)],
			// a status line the command printed itself, with more output after it
			['\n__tessel_exit_status=0\nmore\n', '\n__tessel_exit_status=0\nmore\n']
		];
		for (const [answer, output] of cases) expect(readExitStatus(answer)).toEqual({ output, status: null });
	});

	it("names a failure by the command's last words", () => {
		const cases: [string, number | null, string][] = [
			['sudo: a terminal is required to read the password\nsudo: a password is required\n\n', 1, 'sudo: a password is required'],
			['  \n', 3, 'el comando terminó con el estado 3'],
			['Reading package lists...', null, CUT_SHORT]
		];
		for (const [output, status, reason] of cases) expect(failureReason({ output, status })).toBe(reason);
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
	// such a glob outright where sh passes it on and the read's `|| true` answers nothing.
	it('answers what sh answers', { timeout: 120_000 }, () => {
		for (const command of [PM2_LIST_COMMAND, PID_PORTS_COMMAND, NGINX_DOMAINS_COMMAND, PORTS_COMMAND]) {
			const expected = execFileSync('sh', ['-c', command], { encoding: 'utf8', env });
			for (const shell of SHELLS) {
				const [program, ...first] = argvOf(shell);
				const got = execFileSync(program, [...first, '-c', inPosixShell(command)], { encoding: 'utf8', env });
				expect(got, `${shell}: ${command.slice(0, 20)}`).toBe(expected);
			}
		}
	});
});
