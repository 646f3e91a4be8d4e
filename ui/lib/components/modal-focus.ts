// Keyboard and screen-reader behaviour shared by every modal dialog: it is named by its first
// heading, takes the focus when it opens, keeps Tab inside itself, closes on Escape, and hands
// the focus back to whatever had it before it opened.
import type { Attachment } from 'svelte/attachments';

const FOCUSABLE = [
	'a[href]',
	'button:not([disabled])',
	'input:not([disabled]):not([type="hidden"])',
	'select:not([disabled])',
	'textarea:not([disabled])',
	'[tabindex]:not([tabindex="-1"])'
].join(',');

let headingIds = 0;

export function focusables(panel: HTMLElement): HTMLElement[] {
	return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('[inert]') && !el.hidden);
}

/** The element to focus first: the first field to type in, else the dialog itself. */
function firstStop(panel: HTMLElement): HTMLElement {
	return panel.querySelector<HTMLElement>('input:not([disabled]):not([type="hidden"]), textarea:not([disabled]), select:not([disabled])') ?? panel;
}

/** `close` is what Escape does: the same as the dialog's own close control. */
export function modalFocus(close: () => void): Attachment<HTMLElement> {
	return (panel) => {
		const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;

		if (!panel.hasAttribute('aria-label') && !panel.hasAttribute('aria-labelledby')) {
			const heading = panel.querySelector<HTMLElement>('h1, h2, h3, h4');
			if (heading) {
				heading.id ||= `dialog-heading-${++headingIds}`;
				panel.setAttribute('aria-labelledby', heading.id);
			}
		}
		if (!panel.hasAttribute('tabindex')) panel.tabIndex = -1;
		firstStop(panel).focus();

		function onKeydown(event: KeyboardEvent) {
			if (event.key === 'Escape') {
				event.preventDefault();
				event.stopPropagation();
				close();
				return;
			}
			// Some keyboard maps (X servers without a back-tab symbol, say) name Shift+Tab's key
			// "Unidentified"; the key itself is still Tab.
			if (event.key !== 'Tab' && event.code !== 'Tab') return;
			const stops = focusables(panel);
			if (stops.length === 0) {
				event.preventDefault();
				panel.focus();
				return;
			}
			const first = stops[0];
			const last = stops[stops.length - 1];
			const here = document.activeElement;
			if (event.shiftKey && (here === first || here === panel)) {
				event.preventDefault();
				last.focus();
			} else if (!event.shiftKey && here === last) {
				event.preventDefault();
				first.focus();
			}
		}
		panel.addEventListener('keydown', onKeydown);

		return () => {
			panel.removeEventListener('keydown', onKeydown);
			// Only when the focus is still in the dialog or lost with it: a dialog closed because
			// the user went elsewhere leaves the focus where the user put it.
			const lost = document.activeElement === null || document.activeElement === document.body || panel.contains(document.activeElement);
			if (lost && opener?.isConnected) opener.focus();
		};
	};
}
