import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { CircleCheck, LoaderCircle, Plus, ShieldCheck } from '@lucide/svelte';
// The icon set's own drawing, which ours must match; taken by path, so the build hands it over as it is.
import LucideIcon from '../../node_modules/@lucide/svelte/dist/Icon.svelte';
import { __iconData as circleCheck } from '../../node_modules/@lucide/svelte/dist/icons/circle-check.svelte';
import { __iconData as loaderCircle } from '../../node_modules/@lucide/svelte/dist/icons/loader-circle.svelte';
import { __iconData as plus } from '../../node_modules/@lucide/svelte/dist/icons/plus.svelte';
import { __iconData as shieldCheck } from '../../node_modules/@lucide/svelte/dist/icons/shield-check.svelte';
import { iconMarkup, type IconData } from './icon-markup';

let mounted: Record<string, unknown>[] = [];
afterEach(() => {
	mounted.forEach((c) => unmount(c));
	mounted = [];
	document.body.innerHTML = '';
});

function draw(component: Component<Record<string, unknown>>, props: Record<string, unknown>): SVGSVGElement {
	const target = document.createElement('div');
	document.body.append(target);
	mounted.push(mount(component, { target, props }));
	flushSync();
	return target.querySelector('svg')!;
}

// Tag, namespace, attributes by name, and child elements: what a page and its style sheet see.
type Shape = { tag: string; ns: string | null; attrs: Record<string, string>; children: Shape[] };
function shape(el: Element): Shape {
	const attrs = Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]).sort(([a], [b]) => a.localeCompare(b)));
	return { tag: el.localName, ns: el.namespaceURI, attrs, children: [...el.children].map(shape) };
}

const cases: [string, Component<Record<string, unknown>>, IconData, Record<string, unknown>][] = [
	['defaults', Plus as never, plus, {}],
	['a size and classes', Plus as never, plus, { size: 18, class: 'absolute left-3 text-gray-500' }],
	['aliases become classes', LoaderCircle as never, loaderCircle, { size: 16, class: 'animate-spin' }],
	['a list of classes with a gap', CircleCheck as never, circleCheck, { class: ['mt-0.5', false, 'shrink-0'] }],
	['a stroke width', ShieldCheck as never, shieldCheck, { strokeWidth: 1.5, size: 24 }],
	['an absolute stroke width', ShieldCheck as never, shieldCheck, { strokeWidth: 2, size: 48, absoluteStrokeWidth: true }],
	['a colour', CircleCheck as never, circleCheck, { color: '#10b981' }],
	['an accessible name keeps the icon visible to readers', Plus as never, plus, { 'aria-label': 'Añadir' }],
	['strokes that do not scale', Plus as never, plus, { nonScalingStroke: true }],
	['further attributes', CircleCheck as never, circleCheck, { 'data-state': 'ok', fill: 'red' }]
];

describe('icons', () => {
	it.each(cases)('draws what the icon set draws: %s', (_, PageIcon, data, props) => {
		const ours = draw(PageIcon, props);
		const theirs = draw(LucideIcon as never, { ...props, icon: data });
		expect(shape(ours)).toEqual(shape(theirs));
		// The pages' icons are drawn from the markup, not by the set's component.
		expect(ours.outerHTML).toBe(iconMarkup({ ...props, icon: data }));
	});

	it('writes attribute values as text, never as markup', () => {
		const svg = draw(Plus as never, { 'data-x': '"><img src=x onerror=alert(1)>', onclick: () => {} });
		expect(svg.getAttribute('data-x')).toBe('"><img src=x onerror=alert(1)>');
		expect(svg.hasAttribute('onclick')).toBe(false);
		expect(document.querySelector('img')).toBeNull();
	});

	it('follows its props when they change', () => {
		const props = $state({ size: 16, class: 'animate-spin' });
		const svg = () => document.querySelector('svg')!;
		const target = document.createElement('div');
		document.body.append(target);
		mounted.push(mount(LoaderCircle as never, { target, props }));
		flushSync();
		expect(svg().getAttribute('class')).toContain('animate-spin');
		props.class = '';
		props.size = 24;
		flushSync();
		expect(svg().getAttribute('class')).toBe('lucide lucide-loader-circle lucide-loader-2 lucide-icon');
		expect(svg().getAttribute('width')).toBe('24');
	});
});
