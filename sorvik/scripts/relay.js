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
    // The host's answer to a text, if any, is [callback id, JSON text]. It is
    // handed back on the same node: the JSON text as the node's text, just as
    // it came (no joined copy), and the id as the detail of the one answer
    // event, which carries a number across as it is.
    const answered = new UIEvent('sorvik-answer');
    const isArray = Array.isArray;
    const answer = (reply) => {
      if (!isArray(reply) || reply.length !== 2 || typeof reply[1] !== 'string') return;
      answered.initUIEvent('sorvik-answer', false, false, null, reply[0]);
      node.data = reply[1];
      node.dispatchEvent(answered);
      node.data = '';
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
