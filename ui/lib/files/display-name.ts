// Names as the user reads them. A name may hold characters that reorder the text around them
// (bidirectional embeddings, overrides, isolates and marks): "evil\u202Egpj.sh" would read as
// "evilhs.jpg", a script dressed as a picture. Wherever a name (or a text holding one) is
// shown, each such character is written out as its escape, so it is seen and never applied.

/** Every character that changes the direction of the text after it. */
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

function escaped(c: string): string {
	return '\\u' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0');
}

/** The text with every bidirectional control written as "\u" and its four hex digits. */
export function displayName(text: string): string {
	return text.replace(BIDI_CONTROLS, escaped);
}

/** Whether the text holds a character that displayName writes out. */
export function hasBidiControls(text: string): boolean {
	BIDI_CONTROLS.lastIndex = 0;
	return BIDI_CONTROLS.test(text);
}
