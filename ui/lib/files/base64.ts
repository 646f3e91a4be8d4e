// Standard Base64 with "=" padding, the form file contents cross the bridge in.

export function bytesToBase64(bytes: Uint8Array): string {
	let binary = '';
	// Chunks keep String.fromCharCode's argument list short for large files.
	for (let i = 0; i < bytes.length; i += 0x8000) {
		binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
	}
	return btoa(binary);
}

/** Throws on text that is not Base64. */
export function base64ToBytes(text: string): Uint8Array {
	const binary = atob(text);
	const bytes = new Uint8Array(binary.length);
	for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
	return bytes;
}
