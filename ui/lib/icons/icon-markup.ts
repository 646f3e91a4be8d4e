// One Lucide icon as markup: the svg element, attributes and children that the icon set's own
// component draws, made as text and parsed once. The set's component draws each icon through a
// spread of attributes, a list and a dynamic element per path, which is a large share of a page's
// first mount; the pages give icons attributes only (no children, no handlers), so text serves.

// A child's own children are not drawn, as the set's component draws none either.
type IconChild = [tag: string, attrs: Record<string, unknown>, children?: unknown];

export interface IconData {
	name?: string;
	size?: number;
	node: IconChild[];
	aliases?: string[];
}

export interface IconProps {
	icon?: IconData;
	iconNode?: IconChild[];
	color?: string;
	size?: number | string;
	width?: number | string;
	height?: number | string;
	strokeWidth?: number | string;
	absoluteStrokeWidth?: boolean;
	nonScalingStroke?: boolean;
	class?: unknown;
	children?: unknown;
	[attribute: string]: unknown;
}

const escapeAttribute = (value: string) =>
	value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// Only names an attribute can have: anything else given to an icon is left out, not written.
const ATTRIBUTE_NAME = /^[a-zA-Z_:][-a-zA-Z0-9_:.]*$/;

function attributeText(attrs: Record<string, unknown>): string {
	let text = '';
	for (const [name, value] of Object.entries(attrs)) {
		if (!ATTRIBUTE_NAME.test(name) || /^on/i.test(name)) continue;
		if (value === undefined || value === null || value === false) continue;
		if (typeof value !== 'string' && typeof value !== 'number' && value !== true) continue;
		text += ` ${name}="${value === true ? '' : escapeAttribute(String(value))}"`;
	}
	return text;
}

const isAccessibilityProp = (name: string, value: unknown) =>
	(name.startsWith('aria-') || name === 'role' || name === 'title') && value != null;

// A class value as Svelte writes one: a text, a list of values, or an object of names that are on
// when their value is.
function classText(value: unknown): string {
	if (Array.isArray(value)) return value.map(classText).filter(Boolean).join(' ');
	if (value && typeof value === 'object')
		return Object.entries(value)
			.filter(([, on]) => on)
			.map(([name]) => name)
			.join(' ');
	return value ? String(value) : '';
}

export function iconMarkup(props: IconProps): string {
	const {
		icon: given,
		iconNode = [],
		color = 'currentColor',
		size = 24,
		width = size,
		height = size,
		strokeWidth = 2,
		absoluteStrokeWidth = false,
		nonScalingStroke = false,
		class: extraClass,
		children: _children,
		...rest
	} = props;
	const icon: IconData = given ?? { node: iconNode, aliases: [], size: 24 };
	const box = icon.size ?? 24;
	let stroke: number | string = strokeWidth;
	if (absoluteStrokeWidth) {
		// A size or width that is not a plain number keeps the width as given.
		const scaled = (Number(strokeWidth) * box) / Number(width ?? 24);
		if (Number.isFinite(scaled)) stroke = scaled;
	}
	const names = [icon.name, ...(icon.aliases ?? [])].filter(
		(n): n is string => typeof n === 'string' && n.trim() !== ''
	);
	const own = ['lucide', ...names.map((n) => `lucide-${n}`), 'lucide-icon'];
	const attrs: Record<string, unknown> = {
		xmlns: 'http://www.w3.org/2000/svg',
		width: width ?? 24,
		height: height ?? 24,
		viewBox: `0 0 ${box} ${box}`,
		fill: 'none',
		stroke: color || 'currentColor',
		'stroke-width': stroke,
		'stroke-linecap': 'round',
		'stroke-linejoin': 'round',
		...(Object.entries(rest).some(([k, v]) => isAccessibilityProp(k, v)) ? {} : { 'aria-hidden': 'true' }),
		...rest,
		class: [...new Set(own), classText(extraClass)].filter(Boolean).join(' ')
	};
	let inner = '';
	for (const [tag, childAttrs] of icon.node) {
		if (!/^[a-zA-Z][a-zA-Z0-9-]*$/.test(tag)) continue;
		const a = nonScalingStroke ? { 'vector-effect': 'non-scaling-stroke', ...childAttrs } : childAttrs;
		inner += `<${tag}${attributeText(a)}></${tag}>`;
	}
	return `<svg${attributeText(attrs)}>${inner}</svg>`;
}
