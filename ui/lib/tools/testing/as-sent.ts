// How the core hands a `run_ssh_command` text to a server (src/ssh/posix_script.cpp), for tests
// that run it under real login shells: sshd runs `<login shell> -c '/bin/sh -s'`, and the text goes on
// that sh's standard input as one brace group with /dev/null as its input.
import { execFileSync } from 'node:child_process';

// tools/deps.sh installs every one of them with the test packages.
export const LOGIN_SHELLS: [string, string[]][] = [
	['bash', ['bash']],
	['dash', ['dash']],
	['zsh', ['zsh']],
	['fish', ['fish']],
	['busybox sh', ['busybox', 'sh']],
	['mksh', ['mksh']],
	['ksh93', ['ksh93']],
	['tcsh', ['tcsh']],
	['csh', ['bsd-csh']]
];

export function runAsSent(shell: string, text: string, env?: NodeJS.ProcessEnv): string {
	const [program, ...first] = LOGIN_SHELLS.find(([name]) => name === shell)![1];
	return execFileSync(program, [...first, '-c', '/bin/sh -s'], { input: `{\n${text}\n} </dev/null\n`, encoding: 'utf8', env });
}
