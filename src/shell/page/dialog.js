// Native message and confirmation boxes. alert does not wait for the box to close; confirm
// answers with a promise of the user's choice, so callers must await it.
(() => {
  const invoke = window.__TESSEL__.invoke;
  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: String(message) }).catch(() => {});
  };
  window.confirm = (message) => invoke('plugin:dialog|confirm', { message: String(message) });
})();
