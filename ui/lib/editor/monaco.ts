// Monaco and its language workers, all from the embedded files: the workers are bundled
// chunks started from this origin, never fetched from a network.
import EditorWorker from 'monaco-editor/editor/editor.worker?worker';
import CssWorker from 'monaco-editor/language/css/css.worker?worker';
import HtmlWorker from 'monaco-editor/language/html/html.worker?worker';
import JsonWorker from 'monaco-editor/language/json/json.worker?worker';
import TsWorker from 'monaco-editor/language/typescript/ts.worker?worker';
import { workerKind, type WorkerKind } from './workers';

const WORKERS: Record<WorkerKind, new (options?: { name?: string }) => Worker> = {
	json: JsonWorker,
	css: CssWorker,
	html: HtmlWorker,
	typescript: TsWorker,
	editor: EditorWorker
};

export function installMonacoEnvironment(): void {
	(self as unknown as { MonacoEnvironment: unknown }).MonacoEnvironment = {
		getWorker(workerId: string, label: string) {
			const Ctor = WORKERS[workerKind(label)];
			return new Ctor(workerId ? { name: workerId } : undefined);
		}
	};
}

export const TESSEL_DARK = {
	base: 'vs-dark' as const,
	inherit: true,
	rules: [],
	colors: {
		'editor.background': '#05050A',
		'editor.lineHighlightBackground': '#12121A',
		'editorLineNumber.foreground': '#4b5563',
		'editorIndentGuide.background': '#1f2937'
	}
};

export function loadMonaco() {
	return import('monaco-editor');
}
