// In the relay world of the top-level document: takes the one relay node
// that the page-world port expression offers at document start (before any
// page script can listen) and passes the texts put on it to the host.
// The node is detached and held only by the port's closure, so no page code
// can reach it or listen to it; dispatching on it is synchronous, so a text
// reaches the host in the same turn, without a message-port hop.
(() => {
  const handler = window.webkit.messageHandlers.ipc;
  const take = (event) => {
    const node = event.relatedTarget;
    if (!node) return;
    event.preventDefault();
    window.removeEventListener('sorvik-port', take);
    // The host's answer to a text, if any, is "<callback id>\n<JSON text>",
    // or [callback id, JSON text] for a large one (so that its text is never
    // joined). It is handed back on the same node: the JSON text as the
    // node's text, and the id as the detail of the one answer event, which
    // carries a number across as it is.
    const answered = new UIEvent('sorvik-answer');
    const isArray = Array.isArray;
    const deliver = (id, text) => {
      answered.initUIEvent('sorvik-answer', false, false, null, id);
      node.data = text;
      node.dispatchEvent(answered);
      node.data = '';
    };
    const answer = (reply) => {
      if (typeof reply === 'string') {
        // An id is at most ten digits, and at most 2^32 - 1.
        const cut = reply.indexOf('\n');
        if (cut < 1 || cut > 10) return;
        let id = 0;
        for (let at = 0; at < cut; at++) {
          const digit = reply.charCodeAt(at) - 48;
          if (digit < 0 || digit > 9) return;
          id = id * 10 + digit;
        }
        if (id > 0xffffffff) return;
        return deliver(id, reply.slice(cut + 1));
      }
      if (!isArray(reply) || reply.length !== 2 || typeof reply[1] !== 'string') return;
      deliver(reply[0], reply[1]);
    };
    const ignore = () => {};
    // Each text goes with the URL of the document it came from, read here
    // where page code cannot reach: the web view's URL may already be the
    // next document's while this one still runs. One text, the URL first:
    // a serialised URL has no line break, and a lone string is the cheapest
    // value to carry across.
    // A text longer than the host takes is refused here, with the host's own
    // words, so it is never copied into the host at all.
    const most = 32 * 1024 * 1024;
    node.addEventListener('sorvik-message', () => {
      const text = node.data;
      if (text.length > most) return console.error('the message is larger than 32 MiB');
      handler.postMessage(location.href + '\n' + text).then(answer, ignore);
    });
  };
  window.addEventListener('sorvik-port', take);
  window.dispatchEvent(new Event('sorvik-port-wanted'));
})();
