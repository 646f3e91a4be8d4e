import { describe, expect, it } from 'vitest';
import { shownName } from './names';
import { localChildPath, localParent, sftpChildPath, sftpParent, baseName } from './paths';

describe('shownName', () => {
	// Each raw form is what the core sends for the bytes in the comment; the shown form is what
	// the core's UTF-8 decoding used to list for them.
	const cases: [string, string, string][] = [
		['ASCII', 'notes.txt', 'notes.txt'],
		['valid UTF-8 and a real U+FFFD', 'Straße \uFFFD 😀', 'Straße \uFFFD 😀'],
		['Latin-1 Stra\\xDFe.txt', 'Stra\uDCDFe.txt', 'Stra\uFFFDe.txt'],
		['bad-\\xFF\\xFE', 'bad-\uDCFF\uDCFE', 'bad-\uFFFD\uFFFD'],
		['a sequence cut short: \\xE2\\x82a', '\uDCE2\uDC82a', '\uFFFDa'],
		['a four-byte sequence cut at the end', 'x\uDCF0\uDC9F\uDC98', 'x\uFFFD'],
		['overlong \\xC0\\xAF', '\uDCC0\uDCAF', '\uFFFD\uFFFD'],
		['a three-byte lone surrogate \\xED\\xB3\\x9F', '\uDCED\uDCB3\uDC9F', '\uFFFD\uFFFD\uFFFD'],
		['a pair whose second half lies in the byte range is one character', '\uD83D\uDC80', '\uD83D\uDC80'],
		['a lone high surrogate', 'a\uD800b', 'a\uFFFDb'],
		['a lone low surrogate outside the byte range', '\uDC7F\uDD00', '\uFFFD\uFFFD'],
		['text that spells an escape', '\\udcdf', '\\udcdf']
	];
	for (const [what, raw, shown] of cases) {
		it(what, () => expect(shownName(raw)).toBe(shown));
	}
});

describe('path helpers keep escaped bytes', () => {
	it('join, split and go up without touching them', () => {
		const dir = 'caf\uDCE9';
		const file = 'Stra\uDCDFe.txt';
		expect(sftpChildPath('.', dir)).toBe(dir);
		expect(sftpChildPath('/srv/' + dir, file)).toBe(`/srv/${dir}/${file}`);
		expect(sftpParent(`/srv/${dir}/sub`)).toBe(`/srv/${dir}`);
		expect(localChildPath('/', dir)).toBe('/' + dir);
		expect(localParent(`/home/${dir}/x`)).toBe(`/home/${dir}`);
		expect(baseName(`/home/${dir}/${file}`)).toBe(file);
		// The page's JSON writer sends them as the escapes the core reads back into bytes.
		expect(JSON.stringify({ path: `/srv/${dir}/${file}` })).toBe('{"path":"/srv/caf\\udce9/Stra\\udcdfe.txt"}');
	});
});
