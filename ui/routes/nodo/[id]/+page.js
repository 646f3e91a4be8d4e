// Server ids live in the page's own storage, so there is nothing to prerender.
export const prerender = false;

/** @type {import('./$types').PageLoad} */
export function load({ params }) {
	return { id: params.id };
}
