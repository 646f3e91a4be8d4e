import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { CUT_SHORT, failureReason, readExitStatus, withExitStatus } from './exit-status';

// The server's login shell runs the text; bash and dash (Debian's sh) both must give it back.
const SHELLS = ['bash', 'sh'];
const run = (shell: string, command: string) => execFileSync(shell, ['-c', withExitStatus(command)], { encoding: 'utf8' });

describe('the exit status of a command', () => {
	it('comes back after everything the command printed, in order, on both streams', () => {
		const cases: [string, string, number][] = [
			['echo hi', 'hi\n', 0],
			['printf "no newline"', 'no newline', 0],
			['false', '', 1],
			['echo a; echo b >&2; echo c; exit 7', 'a\nb\nc\n', 7],
			['true # a comment at the end', '', 0],
			['for i in 1 2 3; do echo line $i >&2; done; false', 'line 1\nline 2\nline 3\n', 1],
			["echo '__tessel_exit_status=0'; exit 4", '__tessel_exit_status=0\n', 4],
			['no-such-program-here --version', '', 127]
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
