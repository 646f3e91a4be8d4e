// The "Puertos Activos" card: one row per socket line of `ss -tulpn`.
import { readFailure } from './exit-status';

export const PORTS_COMMAND = 'ss -tulpn | tail -n +2';
export const PORTS_UNAVAILABLE = 'No se pudieron leer los puertos.';

export interface PortRow {
	port: string;
	/** The first quoted program name of the process column, else that column as printed. */
	process: string;
}

export function parsePortRows(text: string): PortRow[] {
	const rows: PortRow[] = [];
	for (const raw of text.trim().split('\n')) {
		const cols = raw.trim().split(/\s+/);
		if (cols.length < 6) continue;
		const local = cols[4];
		const port = local.slice(local.lastIndexOf(':') + 1);
		const processText = cols.slice(6).join(' ');
		const quoted = /"([^"]*)"/.exec(processText);
		rows.push({ port, process: quoted ? quoted[1] : processText });
	}
	return rows;
}

export async function loadPortRows(runRemote: (command: string) => Promise<string>): Promise<PortRow[] | { error: string }> {
	try {
		return parsePortRows(await runRemote(PORTS_COMMAND));
	} catch (err) {
		return { error: readFailure(PORTS_UNAVAILABLE, err) };
	}
}
