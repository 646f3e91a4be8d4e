import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import UiButton from './UiButton.svelte';
import UiModal from './UiModal.svelte';

// jsdom has no Web Animations; Svelte's transitions only need an animation that finishes.
Element.prototype.animate ??= function () {
	const animation = { onfinish: null as null | (() => void), cancel() {}, finished: Promise.resolve() };
	queueMicrotask(() => animation.onfinish?.());
	return animation as unknown as Animation;
};

const text = (t: string) => createRawSnippet(() => ({ render: () => `<span class="content">${t}</span>` }));
let mounted: Record<string, unknown>[] = [];

afterEach(() => {
	mounted.forEach((c) => unmount(c));
	mounted = [];
	document.body.innerHTML = '';
});

function render<P extends Record<string, unknown>>(component: never, props: P) {
	const c = mount(component, { target: document.body, props });
	mounted.push(c);
	flushSync();
	return c;
}

describe('UiButton', () => {
	it('stacks base, variant and extra classes and forwards clicks only while enabled', () => {
		const onclick = vi.fn();
		const props = $state({ variant: 'danger', className: 'w-full', disabled: true, onclick, children: text('Borrar') });
		render(UiButton as never, props);
		const button = document.querySelector('button')!;
		expect(button.type).toBe('button');
		expect(button.className).toMatch(/^px-4 py-2 .*disabled:pointer-events-none bg-red-500\/10 .* w-full$/);
		expect(button.textContent).toBe('Borrar');
		button.click();
		expect(onclick).not.toHaveBeenCalled();
		props.disabled = false;
		flushSync();
		button.click();
		expect(onclick).toHaveBeenCalledTimes(1);
	});
});

describe('UiModal', () => {
	it('closes on a click on the dimmed area but not inside the panel', () => {
		const onclick = vi.fn();
		const props = $state({ show: true, title: 'Confirmar', onclick, children: text('cuerpo') });
		render(UiModal as never, props);
		const panel = document.querySelector('[role="dialog"]') as HTMLElement;
		expect(panel.querySelector('h2')?.textContent).toBe('Confirmar');
		panel.querySelector<HTMLElement>('.content')!.click();
		flushSync();
		expect(props.show).toBe(true);
		expect(onclick).toHaveBeenCalledTimes(1);
		(panel.parentElement as HTMLElement).click();
		flushSync();
		expect(props.show).toBe(false);
	});

	it('shows no heading for an empty title and nothing once hidden', async () => {
		const props = $state({ show: true, title: '', children: text('x') });
		render(UiModal as never, props);
		expect(document.querySelector('[role="dialog"] h2')).toBeNull();
		props.show = false;
		flushSync();
		await vi.waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
	});
});

describe('a dialog and the keyboard', () => {
	const form = createRawSnippet(() => ({
		render: () => `<div><h3>no es el nombre</h3><input class="first" /><button class="cancel">Cancelar</button><button class="save">Guardar</button></div>`
	}));
	const key = (key: string, shiftKey = false) =>
		document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }));

	it('is named by its title, takes the focus, keeps Tab inside, closes on Escape and gives the focus back', async () => {
		const opener = document.createElement('button');
		document.body.append(opener);
		opener.focus();
		const props = $state({ show: true, title: 'Añadir Nuevo Servidor', children: form });
		render(UiModal as never, props);
		const panel = document.querySelector<HTMLElement>('[role="dialog"]')!;
		expect(document.getElementById(panel.getAttribute('aria-labelledby')!)?.textContent).toBe('Añadir Nuevo Servidor');
		expect(document.activeElement).toBe(panel.querySelector('.first'));

		// Tab goes round inside the dialog, both ways
		key('Tab', true);
		expect(document.activeElement).toBe(panel.querySelector('.save'));
		key('Tab');
		expect(document.activeElement).toBe(panel.querySelector('.first'));
		// in between, the browser's own Tab is left alone
		expect(key('Tab')).toBe(true);
		// Shift+Tab as an X server without a back-tab symbol reports it
		(panel.querySelector('.first') as HTMLElement).focus();
		document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true }));
		expect(document.activeElement).toBe(panel.querySelector('.save'));

		key('Escape');
		flushSync();
		expect(props.show).toBe(false);
		await vi.waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
		expect(document.activeElement).toBe(opener);
	});

	it('without a title is named by its first heading, and without a field focuses itself', () => {
		const body = createRawSnippet(() => ({ render: () => `<div><h2>Eliminar archivo</h2><button>Cancelar</button></div>` }));
		render(UiModal as never, { show: true, children: body });
		const panel = document.querySelector<HTMLElement>('[role="dialog"]')!;
		expect(document.getElementById(panel.getAttribute('aria-labelledby')!)?.textContent).toBe('Eliminar archivo');
		expect(document.activeElement).toBe(panel);
		key('Tab', true);
		expect(document.activeElement?.textContent).toBe('Cancelar');
	});
});
