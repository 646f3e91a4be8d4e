// Links meant for a new window go to the system's own handler instead of leaving the program.
(() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find(
      (el) => el instanceof HTMLAnchorElement || el instanceof SVGAElement,
    );
    if (!link) return;
    const href = link instanceof SVGAElement ? link.href.baseVal : link.href;
    if (!href) return;
    const target = link instanceof SVGAElement ? link.target.baseVal : link.target;
    if (target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    window.__TESSEL__.invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
