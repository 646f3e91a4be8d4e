// The page side of the command bridge as the shell injects it (src/shell/page/bridge.js), run
// against a stand-in for the web view's message port that answers as the core does.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { NativeShell } from './bridge';

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../src/shell/page/bridge.js'), 'utf8');
let answer: unknown = null;
// What the program's scheme holds at the addresses of long answers, and the pieces it hands
// them over in.
let fetched: Record<string, string> = {};
let pieceSize = 1000;
const posted: unknown[] = [];

beforeAll(() => {
	(window as unknown as { webkit: unknown }).webkit = {
		messageHandlers: {
			tessel: {
				postMessage: async (message: unknown) => {
					posted.push(message);
					return answer;
				}
			}
		}
	};
	// The script is written for the page's global scope, as the shell injects it.
	new Function(source)();
});

beforeAll(() => {
	vi.stubGlobal('fetch', async (address: string) => {
		const text = fetched[address];
		if (text === undefined) return new Response(null, { status: 404 });
		const bytes = new TextEncoder().encode(text);
		let at = 0;
		const body = new ReadableStream<Uint8Array>({
			pull(controller) {
				if (at >= bytes.length) return controller.close();
				controller.enqueue(bytes.slice(at, at + pieceSize));
				at += pieceSize;
			}
		});
		return new Response(body);
	});
});

afterEach(() => {
	vi.restoreAllMocks();
	fetched = {};
	pieceSize = 1000;
});

// A long answer as the core gives it: parked at an address, its slices one a line.
const parked = (slices: string[]) => {
	const address = `/answer/${Object.keys(fetched).length}`;
	fetched[address] = slices.join('\n') + '\n';
	return JSON.stringify({ ok: true, fetch: address });
};

const page = () => window.__TESSEL__ as unknown as NativeShell;
const entries = (n: number) =>
	Array.from({ length: n }, (_, i) => ({ name: `n${String(i).padStart(6, '0')}`, is_dir: i % 3 === 0, size: i * 7 }));
// Slices as the core cuts them: consecutive elements, each slice a JSON array.
const sliced = (list: unknown[], per: number) => {
	const out: string[] = [];
	for (let i = 0; i < list.length; i += per) out.push(JSON.stringify(list.slice(i, i + per)));
	return out;
};

describe('page bridge answers', () => {
	it('gives the same value whether the answer came whole or in slices', async () => {
		const list = entries(2500);
		const accented = ['año', 'café ☕', 'niño', 'Ω'].map((name, i) => ({ name, is_dir: false, size: i }));
		const cases: [string, unknown, unknown][] = [
			['a short list, whole', JSON.stringify({ ok: true, value: list.slice(0, 3) }), list.slice(0, 3)],
			['an object, whole', JSON.stringify({ ok: true, value: { b: 1, a: 2 } }), { b: 1, a: 2 }],
			['a long list in slices', () => parked(sliced(list, 400)), list],
			['a long list in one slice', () => parked(sliced(list, 5000)), list],
			['slices of uneven size', () => parked([...sliced(list.slice(0, 7), 7), ...sliced(list.slice(7), 1000)]), list],
			// Pieces that end inside a slice, inside a character of more than one byte among them.
			['names past ASCII in pieces of 7 bytes', () => ((pieceSize = 7), parked(sliced(accented, 3))), accented]
		];
		for (const [what, reply, value] of cases) {
			answer = typeof reply === 'function' ? reply() : reply;
			const got = await page().invoke('local_list_dir', { path: '/big' });
			expect(got, what).toEqual(value);
			// Records keep the order of their keys.
			if (Array.isArray(got) && got.length) expect(Object.keys(got[0]), what).toEqual(['name', 'is_dir', 'size']);
		}
	});

	it('rejects with the error text, or "No answer" when there is none', async () => {
		const cases: [unknown, string][] = [
			[JSON.stringify({ ok: false, error: 'No such file' }), 'No such file'],
			[null, 'No answer'],
			// A long answer already taken, or never parked.
			[JSON.stringify({ ok: true, fetch: '/answer/gone' }), 'No answer']
		];
		for (const [reply, text] of cases) {
			answer = reply;
			await expect(page().invoke('local_list_dir', { path: '/x' })).rejects.toBe(text);
		}
	});

	it('parses each slice in a task of its own, letting tasks queued meanwhile run between them', async () => {
		const slices = sliced(entries(3000), 500);
		answer = parked(slices);
		const parse = JSON.parse;
		const parsed: number[] = [];
		let queued = 0;
		let ran = 0;
		const tasksRunBefore: boolean[] = [];
		vi.spyOn(JSON, 'parse').mockImplementation((text: string, reviver?: (this: unknown, k: string, v: unknown) => unknown) => {
			parsed.push(text.length);
			// A task queued while the previous slice was parsed (a click, a frame) has run by now.
			if (queued > 0) tasksRunBefore.push(ran === queued);
			queued++;
			setTimeout(() => ran++, 0);
			return parse(text, reviver);
		});
		const got = (await page().invoke('local_list_dir', { path: '/big' })) as unknown[];
		expect(got).toHaveLength(3000);
		// The envelope first, then each slice.
		expect(parsed).toEqual([(answer as string).length, ...slices.map((s) => s.length)]);
		expect(tasksRunBefore.slice(1)).toEqual(slices.slice(1).map(() => true));
	});
});

describe('page bridge calls', () => {
	// The web view's own copy of a message value gives up past some 40,000 levels and then never
	// settles the call; the text has no depth. The engine's JSON writer gives up on such a value
	// too, so the bridge writes its text itself.
	it('sends the arguments as their JSON text, however deep, and refuses what has none', async () => {
		answer = JSON.stringify({ ok: false, error: 'recursion limit exceeded at line 1 column 135' });
		for (const depth of [1_000, 50_000, 1_000_000]) {
			let deep: unknown = 'x';
			for (let i = 0; i < depth; i++) deep = [deep];
			posted.length = 0;
			await expect(page().invoke('local_list_dir', { path: deep }), `depth ${depth}`).rejects.toBe(
				'recursion limit exceeded at line 1 column 135'
			);
			expect(posted, `depth ${depth}`).toHaveLength(1);
			const message = posted[0] as { cmd: string; json: string; args?: unknown };
			expect(message.cmd).toBe('local_list_dir');
			expect(message.args).toBeUndefined();
			expect(message.json === `{"path":${'['.repeat(depth)}"x"${']'.repeat(depth)}}`, `depth ${depth}`).toBe(true);
		}

		const cyclic: Record<string, unknown> = {};
		cyclic.self = cyclic;
		posted.length = 0;
		await expect(page().invoke('local_list_dir', { path: cyclic })).rejects.toMatch(/^TypeError: /);
		expect(posted).toEqual([]);
	});

	it('writes a value too deep for the engine by the same rules as JSON.stringify', async () => {
		answer = JSON.stringify({ ok: true, value: null });
		const value = {
			path: '/a "b"\n',
			port: 22,
			when: new Date(0),
			list: [1, undefined, () => 1, null, { x: undefined, y: [true, false] }, 'é'],
			gone: undefined,
			f: () => 2,
			nested: { a: { b: {} } }
		};
		const stringify = JSON.stringify;
		// The engine's writer gives up at once, as it does for a very deep value.
		vi.spyOn(JSON, 'stringify').mockImplementationOnce(() => {
			throw new RangeError('Maximum call stack size exceeded.');
		});
		posted.length = 0;
		await page().invoke('local_write_file', value);
		expect((posted[0] as { json: string }).json).toBe(stringify(value));
	});

	it('answers the window\'s close with the guard the page set, and lets it close without one', async () => {
		const shell = window.__TESSEL__ as unknown as { setCloseGuard(g: unknown): void; _mayClose(): Promise<boolean> };
		const cases: [string, unknown, boolean][] = [
			['no guard', null, true],
			['a guard that says no', async () => false, false],
			['a guard that says yes', async () => true, true],
			['a guard that fails', async () => Promise.reject(new Error('broken')), true]
		];
		vi.spyOn(console, 'error').mockImplementation(() => {});
		for (const [what, guard, closes] of cases) {
			shell.setCloseGuard(guard);
			expect(await shell._mayClose(), what).toBe(closes);
		}
		shell.setCloseGuard(null);
	});
});
