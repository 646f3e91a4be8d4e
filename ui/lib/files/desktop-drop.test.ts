import { describe, expect, it } from 'vitest';
import { parseDesktopDrop, targetAt, type DropTarget } from './desktop-drop';
import { base64ToBytes, bytesToBase64 } from './base64';

describe('targetAt', () => {
	it('picks the innermost pane holding the element under the drop point', () => {
		document.body.innerHTML = `<div id="split"><div id="left"><span id="tile"></span></div><div id="right"></div></div><p id="outside"></p>`;
		const el = (id: string) => document.getElementById(id)!;
		const targets: DropTarget[] = ['split', 'left', 'right'].map((id) => ({ element: el(id), onPaths: () => {} }));
		const at = (id: string | null) => targetAt(targets, 5, 5, () => (id ? el(id) : null))?.element.id ?? null;
		expect([at('tile'), at('right'), at('split'), at('outside'), at(null)]).toEqual(['left', 'right', 'split', null, null]);
	});
});

describe('parseDesktopDrop', () => {
	it('keeps the text paths and needs a drop point', () => {
		expect(parseDesktopDrop({ paths: ['/a', 7, '', '/b'], x: 1, y: 2 })).toEqual({ paths: ['/a', '/b'], x: 1, y: 2 });
		for (const bad of [null, 'x', { paths: [], x: 1, y: 2 }, { paths: ['/a'], x: '1', y: 2 }, { paths: '/a', x: 1, y: 2 }]) {
			expect(parseDesktopDrop(bad), JSON.stringify(bad)).toBeNull();
		}
	});
});

describe('base64', () => {
	it('round-trips every byte value and large buffers', () => {
		const all = Uint8Array.from({ length: 256 }, (_, i) => i);
		expect(base64ToBytes(bytesToBase64(all))).toEqual(all);
		const big = new Uint8Array(100_001).map((_, i) => (i * 7) & 0xff);
		// Compared as bytes: a deep equality over 100,000 elements takes seconds on a busy machine.
		const back = base64ToBytes(bytesToBase64(big));
		expect(back.length).toBe(big.length);
		expect(back.findIndex((b, i) => b !== big[i])).toBe(-1);
		expect(bytesToBase64(new Uint8Array([]))).toBe('');
		expect(() => base64ToBytes('@@@')).toThrow();
	});
});
