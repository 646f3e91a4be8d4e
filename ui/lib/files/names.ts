// File names cross the bridge as the core's bytes. A byte of a name that is not UTF-8 (a
// Latin-1 server's "Stra\xDFe.txt", a local "bad-\xFF\xFE") arrives as a lone surrogate, U+DC00
// plus the byte, and the core turns it back into that byte when the page hands the name back.
// So the page keeps names and paths exactly as they came for every command, joins them with
// the path helpers as they are, and only shows them through `shownName`.

const SURROGATE = /[\uD800-\uDFFF]/;

const decoder = new TextDecoder('utf-8');

/**
 * A name or path as the user reads it: each run of escaped bytes shown as a UTF-8 decoder
 * shows them (U+FFFD per broken sequence, as the core once listed such names), any other lone
 * surrogate as U+FFFD, everything else unchanged.
 */
export function shownName(raw: string): string {
	if (!SURROGATE.test(raw)) return raw;
	let out = '';
	let bytes: number[] = [];
	const flush = () => {
		if (bytes.length) out += decoder.decode(new Uint8Array(bytes));
		bytes = [];
	};
	for (let i = 0; i < raw.length; i++) {
		const unit = raw.charCodeAt(i);
		if (unit >= 0xd800 && unit <= 0xdbff) {
			const next = raw.charCodeAt(i + 1);
			flush();
			if (next >= 0xdc00 && next <= 0xdfff) {
				out += raw[i] + raw[i + 1];
				i++;
			} else {
				out += '\uFFFD';
			}
		} else if (unit >= 0xdc80 && unit <= 0xdcff) {
			bytes.push(unit - 0xdc00);
		} else if (unit >= 0xdc00 && unit <= 0xdfff) {
			flush();
			out += '\uFFFD';
		} else {
			flush();
			out += raw[i];
		}
	}
	flush();
	return out;
}
