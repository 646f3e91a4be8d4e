// What the media viewer shows for an extension, and what it says of a video it cannot play.

export type MediaKind = 'image' | 'video' | 'other';

const IMAGES = ['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp'];
const VIDEOS = ['mp4', 'webm', 'mov'];

export function mediaKind(ext: string): MediaKind {
	if (IMAGES.includes(ext)) return 'image';
	if (VIDEOS.includes(ext)) return 'video';
	return 'other';
}

// MediaError codes of the media element.
const MEDIA_ERROR_REASONS: Record<number, string> = {
	1: 'la reproducción se interrumpió antes de poder empezar.',
	2: 'no se pudieron leer los datos del vídeo.',
	3: 'los datos del vídeo están dañados o usan un códec que este equipo no sabe decodificar.',
	4: 'este equipo no puede reproducir este formato de vídeo (o el archivo es demasiado grande para mostrarlo).'
};

/** Why a video cannot be shown, from the media element's error code and its own message. */
export function videoErrorText(code: number | undefined, message = ''): string {
	const reason = (code !== undefined && MEDIA_ERROR_REASONS[code]) || 'el visor no pudo reproducir el vídeo.';
	const text = 'No se puede reproducir: ' + reason;
	return message.trim() ? `${text} (${message.trim()})` : text;
}
