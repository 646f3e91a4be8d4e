import { describe, expect, it } from 'vitest';
import { displayName, hasBidiControls } from './display-name';

describe('displayName', () => {
	it.each([
		['evil\u202Egpj.sh', 'evil\\u202Egpj.sh'],
		['\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee', '\\u202Aa\\u202Bb\\u202Cc\\u202Dd\\u202Ee'],
		['\u2066x\u2067y\u2068z\u2069', '\\u2066x\\u2067y\\u2068z\\u2069'],
		['mark\u200E\u200F', 'mark\\u200E\\u200F'],
		['arabic\u061Cmark', 'arabic\\u061Cmark'],
		['«doc\u202Etxt.exe» tiene cambios', '«doc\\u202Etxt.exe» tiene cambios']
	])('writes out every bidirectional control in %j', (name, shown) => {
		expect(displayName(name)).toBe(shown);
		expect(hasBidiControls(name)).toBe(true);
		expect(hasBidiControls(displayName(name))).toBe(false);
	});

	it.each([
		'plain.txt',
		'',
		// Right-to-left letters themselves, joiners and the neighbours of the controls stay.
		'\u05E9\u05DC\u05D5\u05DD.txt',
		'\u0645\u0644\u0641.txt',
		'a\u200Db\u200Cc',
		'\u2065\u202F\u2029\u200B',
		'emoji \u{1F600}',
		'\\u202E already escaped'
	])('leaves %j as it is', (name) => {
		expect(displayName(name)).toBe(name);
		expect(hasBidiControls(name)).toBe(false);
	});
});
