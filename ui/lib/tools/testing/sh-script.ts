// For tests that stand in for the server with shell functions: the script inside a command
// wrapped as `sh -c '<quoted>'`, unquoted as a shell reads that word, so that it can be run in
// the shell where the stand-ins are defined.
export function shScript(command: string): string {
	if (!command.startsWith("sh -c '")) throw new Error(`not a wrapped command: ${command}`);
	let out = '';
	let quoted = false;
	const word = command.slice('sh -c '.length);
	for (let i = 0; i < word.length; i++) {
		const c = word[i];
		if (c === "'") quoted = !quoted;
		else if (!quoted && c === '\\') out += word[++i];
		else out += c;
	}
	return out;
}
