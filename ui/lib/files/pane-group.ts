// The panes of one two-pane view. A transfer changes both sides (a failed download can leave a
// partial file behind), so after one every pane of the view lists its folder again.
export class PaneGroup {
	private readonly reloads = new Set<() => Promise<void>>();

	/** Answers the function that takes the pane out again. */
	join(reload: () => Promise<void>): () => void {
		this.reloads.add(reload);
		return () => this.reloads.delete(reload);
	}

	async reloadAll(): Promise<void> {
		await Promise.all(Array.from(this.reloads, (reload) => reload()));
	}
}
