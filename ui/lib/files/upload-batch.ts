// The files of one drop, uploaded as one batch: a few at a time over the server's one kept
// connection, the pane listing its folder again now and then while they arrive, and one toast
// at the end that counts them and names the failures. A drop of thousands of small files took
// a minute one after another and showed a toast each.

/** Uploads of one batch under way at once: enough to keep the connection busy without
 *  crowding out the pane's other commands. */
export const UPLOADS_AT_ONCE = 8;
/** While a batch runs, the pane lists its folder again at most this often. */
export const RELIST_EVERY_MS = 1000;
/** Failures the batch's toast names one by one; the rest are counted. */
export const FAILURES_NAMED = 3;

export interface BatchItem {
	name: string;
	run: () => Promise<unknown>;
}

export interface BatchFailure {
	name: string;
	error: string;
}

export interface BatchOptions {
	atOnce?: number;
	relistEveryMs?: number;
	/** Lists the folder again; called at most once per relistEveryMs while the batch runs. */
	relist?: () => Promise<unknown>;
	now?: () => number;
}

/** Runs every item, atOnce at a time in their order; answers the failures in drop order. */
export async function runBatch(items: readonly BatchItem[], options: BatchOptions = {}): Promise<BatchFailure[]> {
	const atOnce = Math.max(1, options.atOnce ?? UPLOADS_AT_ONCE);
	const every = options.relistEveryMs ?? RELIST_EVERY_MS;
	const now = options.now ?? (() => Date.now());
	const failed: (BatchFailure | undefined)[] = new Array(items.length);
	let next = 0;
	let lastRelist = now();
	let relisting: Promise<unknown> | null = null;

	const arrived = () => {
		if (!options.relist || relisting || now() - lastRelist < every) return;
		lastRelist = now();
		relisting = options.relist().finally(() => {
			relisting = null;
		});
	};
	const worker = async () => {
		while (next < items.length) {
			const i = next++;
			try {
				await items[i].run();
				arrived();
			} catch (err) {
				failed[i] = { name: items[i].name, error: String(err) };
			}
		}
	};
	await Promise.all(Array.from({ length: Math.min(atOnce, items.length) }, worker));
	// The last listing must come after every file, not cross an earlier one still under way.
	await relisting;
	return failed.filter((f): f is BatchFailure => f !== undefined);
}

export interface BatchToast {
	type: 'success' | 'error';
	message: string;
}

/** The one toast of a batch: a single file keeps the texts of one upload. */
export function batchToast(total: number, failures: readonly BatchFailure[], single?: string): BatchToast {
	if (total === 1 && single !== undefined) {
		const f = failures[0];
		return f ? { type: 'error', message: `Error subiendo ${f.name}: ${f.error}` } : { type: 'success', message: 'Subido: ' + single };
	}
	if (failures.length === 0) return { type: 'success', message: `Subidos ${total} archivos` };
	const lines = failures.slice(0, FAILURES_NAMED).map((f) => `Error subiendo ${f.name}: ${f.error}`);
	const rest = failures.length - FAILURES_NAMED;
	if (rest > 0) lines.push(`y ${rest} ${rest === 1 ? 'error' : 'errores'} más`);
	return { type: 'error', message: [`Subidos ${total - failures.length} de ${total} archivos`, ...lines].join('\n') };
}
