(() => {
  // The page world's end: an object whose postMessage puts a text on the relay
  // node, a detached text node, and tells the relay. A node's text is shared by
  // both worlds as it is, where an event's detail would be copied across.
  // The host's answers come back as the node's text (the JSON) with the
  // callback id as the answer event's detail, and run the callback with that
  // value, as an evaluated runCallback would.
  // Everything it uses is taken at document start, so replaced globals or
  // prototype accessors never see a text. The two scripts may run in either
  // order, so whichever comes second completes the hand-over; once taken the
  // node is never offered again.
  const node = document.createTextNode('');
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const text = Object.getOwnPropertyDescriptor(CharacterData.prototype, 'data');
  const setText = text.set;
  const getText = text.get;
  const create = Object.create;
  const parse = JSON.parse;
  const getDetail = Object.getOwnPropertyDescriptor(UIEvent.prototype, 'detail').get;
  const noArguments = [];
  apply(EventTarget.prototype.addEventListener, node, ['sorvik-answer', (event) => {
    // The detail is a 32-bit signed number: the id is its unsigned reading.
    const id = apply(getDetail, event, noArguments) >>> 0;
    window.__SORVIK_INTERNALS__.runCallback(id, parse(apply(getText, node, noArguments)));
  }]);
  const offer = () =>
    !apply(dispatch, window, [new MouseEvent('sorvik-port', { relatedTarget: node, cancelable: true })]);
  if (!offer()) {
    const wanted = () => {
      if (offer()) window.removeEventListener('sorvik-port-wanted', wanted);
    };
    window.addEventListener('sorvik-port-wanted', wanted);
  }
  // One event serves every text: the relay's listener never dispatches, so
  // it is never still being dispatched when the next text comes.
  const message = new Event('sorvik-message');
  const port = create(null);
  // The port carries texts only, as the host's handler takes them.
  const withMessage = [message];
  const emptyText = [''];
  port.postMessage = (text) => {
    if (typeof text !== 'string') return;
    apply(setText, node, [text]);
    apply(dispatch, node, withMessage);
    apply(setText, node, emptyText);
  };
  return port;
})()
