// The program's own commands, as the page writes them. The core hands every `run_ssh_command`
// text to the server's POSIX `sh` byte for byte, whatever the user's login shell (csh, fish,
// ...), so the texts here are plain sh; `shellQuote` is the one way a value becomes a word.
//
// `run_ssh_command` answers only what a command printed, never how it ended: a sudo that wants a
// password or a program that is missing answers its complaint like any other output. A command
// whose outcome matters is sent wrapped, so that the shell prints a mark before it runs and its
// exit status last.

const STARTED = '__tessel_started';
const MARK = '__tessel_exit_status=';

/** One sh word: the text between single quotes, each quote inside written as '\''. */
export function shellQuote(text: string): string {
	return `'${text.replaceAll("'", `'\\''`)}'`;
}

/**
 * The start mark (what comes before it is the login's own noise, a .bashrc that greets; an
 * answer without it is the server's refusal to run commands at all), then the command in a
 * subshell (an `exit` inside it still lets the status line follow), its standard error sent
 * into standard output (the two streams reach the page through separate channels and could
 * otherwise overtake the status line), then the status on a line of its own.
 */
export function withExitStatus(command: string): string {
	return `echo ${STARTED}\n(\n${command}\n) 2>&1\nprintf '\\n${MARK}%d\\n' "$?"`;
}

export interface CommandOutcome {
	/** What the command printed, the marks taken off; without the start mark, all the server said. */
	output: string;
	/** The exit status, or null when the answer ends without it. */
	status: number | null;
	/** Whether the server ran the text at all (the start mark came). */
	started: boolean;
}

const TAIL = new RegExp(`\\n${MARK}(\\d+)\\n$`);

/** Reads the answer to a wrapped command. Only a status line at the very end counts. */
export function readExitStatus(answer: string): CommandOutcome {
	const text = String(answer ?? '');
	const at = text.indexOf(`${STARTED}\n`);
	if (at < 0) return { output: text, status: null, started: false };
	const rest = text.slice(at + STARTED.length + 1);
	const m = TAIL.exec(rest);
	if (!m) return { output: rest, status: null, started: true };
	return { output: rest.slice(0, m.index), status: Number(m[1]), started: true };
}

export const succeeded = (o: CommandOutcome) => o.started && o.status === 0;

export const CUT_SHORT = 'la conexión terminó antes de que el comando acabara';
export const NOT_RUN = 'el servidor no ejecutó el comando';

/**
 * What to tell the user about a command that did not succeed: the server's own words when it
 * would not run it (a login that allows SFTP only says so), else the command's last words.
 */
export function failureReason(o: CommandOutcome): string {
	if (!o.started) return o.output.trim() || NOT_RUN;
	if (o.status === null) return CUT_SHORT;
	const last = o.output
		.split('\n')
		.map((l) => l.trim())
		.filter((l) => l !== '')
		.at(-1);
	return last ?? `el comando terminó con el estado ${o.status}`;
}

/** A read the server did not run to its end; its message is failureReason's. */
export class ReadNotDone extends Error {
	// Shown as it stands where the page writes the error into a toast.
	override toString() {
		return this.message;
	}
}

/**
 * The output of a read sent with withExitStatus, whatever its status (a read's answer is parsed
 * as it is); a read the server refused or that was cut short rejects with ReadNotDone.
 */
export async function readOutput(answer: Promise<string>): Promise<string> {
	const outcome = readExitStatus(await answer);
	if (!outcome.started || outcome.status === null) throw new ReadNotDone(failureReason(outcome));
	return outcome.output;
}

/** A card's fixed failure text, with the server's words when it would not run the read. */
export function readFailure(fixed: string, err: unknown): string {
	return err instanceof ReadNotDone ? `${fixed} (${err.message})` : fixed;
}
