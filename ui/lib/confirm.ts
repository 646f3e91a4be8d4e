// The shell's confirmation box. Its window.confirm answers with a promise of the user's choice;
// anything but a plain yes counts as no.
export async function shellConfirm(question: string): Promise<boolean> {
	return (await Promise.resolve(window.confirm(question))) === true;
}
