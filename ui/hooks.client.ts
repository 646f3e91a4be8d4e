import type { HandleClientError } from '@sveltejs/kit';

// Log only: the error page shows the router's own status and message.
export const handleError: HandleClientError = ({ error }) => {
	console.error(error);
};
