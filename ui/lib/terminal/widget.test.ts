import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { WebglAddon } from '@xterm/addon-webgl';
import { drawWithWebgl } from './widget';
import { screenText } from './screen';

// An add-on standing in for WebGL where the test needs to lose its context.
class LosableAddon {
	disposed = 0;
	private lost: (() => void)[] = [];
	activate(): void {}
	dispose(): void {
		this.disposed++;
	}
	onContextLoss = (listener: () => void) => {
		this.lost.push(listener);
		return { dispose: () => {} };
	};
	loseContext(): void {
		for (const l of this.lost) l();
	}
}

describe('drawWithWebgl', () => {
	it('leaves the default renderer drawing where WebGL is missing', async () => {
		// jsdom has no WebGL, so the real add-on fails as it loads; nor has it media queries,
		// which the widget asks for the pixel ratio.
		window.matchMedia ??= ((query: string) =>
			({ media: query, matches: false, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList);
		const area = document.createElement('div');
		document.body.append(area);
		const term = new Terminal({ cols: 20, rows: 2 });
		term.open(area);
		expect(drawWithWebgl(term, WebglAddon)).toBe(false);
		await new Promise<void>((resolve) => term.write('still here', resolve));
		expect(screenText(term)).toBe('still here\n');
		term.dispose();
		area.remove();
	});

	it('gives drawing back when the context is lost', () => {
		let addon: LosableAddon | null = null;
		const loaded: unknown[] = [];
		const Addon = class extends LosableAddon {
			constructor() {
				super();
				addon = this;
			}
		};
		let lost = 0;
		expect(drawWithWebgl({ loadAddon: (a) => loaded.push(a) }, Addon, () => lost++)).toBe(true);
		expect(loaded).toEqual([addon]);
		expect([addon!.disposed, lost]).toEqual([0, 0]);
		addon!.loseContext();
		expect([addon!.disposed, lost]).toEqual([1, 1]);
	});
});
