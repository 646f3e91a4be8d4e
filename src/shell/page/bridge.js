// The page side of the command bridge, injected into every page before its own scripts.
// invoke(cmd, args) -> promise of the answer, rejected with the error text.
// listen(event, handler) -> promise of the function that removes the handler.
// acknowledge(event, units): the page has taken in that much of the event's text payloads
// (their lengths), which lets the core send more of a stream it holds back; one way, no answer.
// An answer is the JSON text of {ok, value | error}; a long list comes instead as {ok, fetch}:
// the address on the program's own scheme of its text in slices, one a line, each a JSON array
// of consecutive elements.
(() => {
  if (window.__TESSEL__) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessel;
  const acks = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tesselAck;
  const handlers = new Map();
  let nextListener = 1;

  // The text is read as it arrives and each slice parsed in a task of its own, so that a list of
  // a million entries never holds the thread in one long piece of work: handed over whole, its
  // 50 MB alone kept the page from drawing for seconds. Input is answered and frames are drawn
  // between slices.
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
  async function fetchSlices(address) {
    const response = await fetch(address, { cache: 'no-store' });
    if (!response.ok || !response.body) throw 'No answer';
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const list = [];
    let pending = '';
    let parsed = false;
    const take = async (line) => {
      if (parsed) await nextTask();
      parsed = true;
      for (const item of JSON.parse(line)) list.push(item);
    };
    for (;;) {
      const { value, done } = await reader.read();
      pending += decoder.decode(value, { stream: !done });
      let at;
      while ((at = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, at);
        pending = pending.slice(at + 1);
        await take(line);
      }
      if (done) break;
    }
    if (pending !== '') await take(pending);
    return list;
  }

  // JSON.stringify's text, written without recursion: the engine's own gives up on a value
  // nested some tens of thousands deep. For such values only; plain data follows the same rules
  // (toJSON, members that have no text left out, null in their place in a list).
  function flatJson(root) {
    const parts = [];
    const open = [];
    const onPath = new Set();
    const prepare = (v) => (v !== null && typeof v === 'object' && typeof v.toJSON === 'function' ? v.toJSON() : v);
    const textless = (v) => v === undefined || typeof v === 'function' || typeof v === 'symbol';
    const write = (v) => {
      if (v === null || typeof v !== 'object') return parts.push(JSON.stringify(v));
      if (onPath.has(v)) throw new TypeError('JSON.stringify cannot serialize cyclic structures.');
      onPath.add(v);
      const list = Array.isArray(v);
      parts.push(list ? '[' : '{');
      open.push({ value: v, keys: list ? null : Object.keys(v), i: 0, written: 0 });
    };
    const first = prepare(root);
    if (textless(first)) return undefined;
    write(first);
    while (open.length > 0) {
      const top = open[open.length - 1];
      const size = top.keys ? top.keys.length : top.value.length;
      if (top.i === size) {
        parts.push(top.keys ? '}' : ']');
        onPath.delete(top.value);
        open.pop();
        continue;
      }
      const key = top.keys ? top.keys[top.i] : top.i;
      top.i++;
      const v = prepare(top.value[key]);
      if (top.keys && textless(v)) continue;
      if (top.written++ > 0) parts.push(',');
      if (top.keys) parts.push(JSON.stringify(key), ':');
      if (textless(v)) parts.push('null');
      else write(v);
    }
    return parts.join('');
  }

  // The arguments travel as their JSON text, not as a value for the web view to copy: its copy
  // gives up on a value nested some 40,000 deep and then never settles the call. The text has no
  // depth to give up on (the core's reader refuses what nests too deep), and a value that has no
  // JSON text (a cycle, a BigInt) is refused here with the reason.
  function argsText(args) {
    try {
      return JSON.stringify(args);
    } catch (e) {
      if (e instanceof RangeError) return flatJson(args);
      throw e;
    }
  }

  function invoke(cmd, args) {
    const message = { cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = true;
    else {
      try {
        message.json = argsText(args === undefined ? {} : args);
      } catch (e) {
        return Promise.reject(String(e));
      }
    }
    if (!port) return Promise.reject('The command bridge is not available');
    return port.postMessage(message).then((text) => {
      const reply = typeof text === 'string' ? JSON.parse(text) : null;
      if (reply && reply.ok && typeof reply.fetch === 'string') return fetchSlices(reply.fetch);
      if (reply && reply.ok) return reply.value;
      throw reply ? reply.error : 'No answer';
    });
  }

  async function unlisten(event, id) {
    handlers.delete(id);
    await invoke('plugin:event|unlisten', { event, eventId: id });
  }

  async function listen(event, handler) {
    // The id is chosen here and the handler is in place before the core knows of it, so
    // no event sent right after registration can miss it.
    const id = nextListener++;
    handlers.set(id, { event: String(event), handler });
    try {
      await invoke('plugin:event|listen', { event: String(event), handler: id });
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    return () => unlisten(event, id);
  }

  function acknowledge(event, units) {
    if (acks && units > 0) acks.postMessage([String(event), units]);
  }

  // Called by the core with queued events: [[name, [listener ids], payload], ...].
  function deliver(batch) {
    for (const [event, ids, payload] of batch) {
      for (const id of ids) {
        const entry = handlers.get(id);
        if (!entry || entry.event !== event) continue;
        try {
          entry.handler({ event, id, payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  // What the window asks the page before it closes (see setCloseGuard in the UI's bridge).
  let closeGuard = null;
  function setCloseGuard(guard) {
    closeGuard = typeof guard === 'function' ? guard : null;
  }
  // Called by the core when the user closes the window: true lets it close. A guard that fails
  // does not keep the window open, or nothing could close it.
  async function mayClose() {
    if (!closeGuard) return true;
    try {
      return (await closeGuard()) !== false;
    } catch (e) {
      console.error(e);
      return true;
    }
  }

  Object.defineProperty(window, '__TESSEL__', {
    value: Object.freeze({ invoke, listen, acknowledge, setCloseGuard, _deliver: deliver, _mayClose: mayClose }),
    writable: false,
    configurable: false,
  });
})();
