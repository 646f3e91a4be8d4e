// `run_ssh_command` answers only what a command printed, never how it ended: a sudo that wants a
// password or a program that is missing answers its complaint like any other output. A command
// whose outcome matters is sent wrapped, so that the shell prints its exit status last.

const MARK = '__tessel_exit_status=';

/**
 * The command run in a subshell (an `exit` inside it still lets the status line follow), its
 * standard error sent into standard output (the two streams reach the page through separate
 * channels and could otherwise overtake the status line), then the status on a line of its own.
 * All of it is handed to `sh`: the server's login shell (fish, zsh, ...) only starts it, so the
 * text is read the POSIX way whoever the user is.
 */
export function withExitStatus(command: string): string {
	return inPosixShell(`(\n${command}\n) 2>&1\nprintf '\\n${MARK}%d\\n' "$?"`);
}

/**
 * The command handed to `sh`, so that its text is read the POSIX way whatever the user's login
 * shell is (fish refuses a glob that matches nothing and reads quotes its own way).
 */
export function inPosixShell(command: string): string {
	return `sh -c ${quoteForAnyShell(command)}`;
}

/**
 * One word, the same to every login shell: single quotes, with each quote and backslash put
 * outside them (fish reads \\ and \' inside single quotes; POSIX shells do not).
 */
export function quoteForAnyShell(text: string): string {
	return `'${text.replace(/['\\]/g, (c) => `'\\${c}'`)}'`;
}

export interface CommandOutcome {
	/** What the command printed, the status line taken off. */
	output: string;
	/** The exit status, or null when the answer ends without it: the end was never seen. */
	status: number | null;
}

const TAIL = new RegExp(`\\n${MARK}(\\d+)\\n$`);

/** Reads the answer to a wrapped command. Only a status line at the very end counts. */
export function readExitStatus(answer: string): CommandOutcome {
	const text = String(answer ?? '');
	const m = TAIL.exec(text);
	if (!m) return { output: text, status: null };
	return { output: text.slice(0, m.index), status: Number(m[1]) };
}

export const succeeded = (o: CommandOutcome) => o.status === 0;

export const CUT_SHORT = 'la conexión terminó antes de que el comando acabara';

/** What to tell the user about a command that did not succeed: its last words, as a rule. */
export function failureReason(o: CommandOutcome): string {
	if (o.status === null) return CUT_SHORT;
	const last = o.output
		.split('\n')
		.map((l) => l.trim())
		.filter((l) => l !== '')
		.at(-1);
	return last ?? `el comando terminó con el estado ${o.status}`;
}
