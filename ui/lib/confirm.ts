import { displayName } from '$lib/files/display-name';

// The shell's confirmation box. Its window.confirm answers with a promise of the user's choice;
// anything but a plain yes counts as no. The names a question holds are shown with their
// direction controls written out, as everywhere else.
export async function shellConfirm(question: string): Promise<boolean> {
	return (await Promise.resolve(window.confirm(displayName(question)))) === true;
}
