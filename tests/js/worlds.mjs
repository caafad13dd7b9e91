// The desktop web view's two script worlds over one document: the page's and
// the relay's. Each world has its own wrappers and prototypes, so a page that
// replaces a prototype's member changes its own world only; a node's text and
// the listeners of the window and of nodes belong to the document and are
// shared. Events are dispatched synchronously, and a listener of the other
// world gets its own copy of the event, with a related node wrapped for it
// and a number detail as it is.
import vm from 'node:vm';
import { loadPage, readScript } from './page.mjs';

function makeDocument() {
  const windowRecord = { listeners: [] };
  const document = { href: 'sorvik://localhost/index.html' };

  document.world = () => {
    const wrappers = new Map();  // record -> this world's wrapper
    const recordOf = new WeakMap();  // wrapper -> record
    const world = { recordOf: (wrapper) => recordOf.get(wrapper) };
    const record = (target) => {
      const found = recordOf.get(target);
      if (!found) throw new TypeError('Illegal invocation');
      return found;
    };

    class Event {
      constructor(type, init = {}) {
        this.type = String(type);
        this.cancelable = Boolean(init.cancelable);
        this.defaultPrevented = false;
      }
      preventDefault() {
        if (this.cancelable) this.defaultPrevented = true;
      }
    }
    // An event whose detail is a 32-bit signed number, set again by initUIEvent.
    class UIEvent extends Event {
      #detail = 0;
      constructor(type, init = {}) {
        super(type, init);
        this.#detail = (init.detail ?? 0) | 0;
      }
      get detail() {
        return this.#detail;
      }
      initUIEvent(type, bubbles, cancelable, view, detail) {
        this.type = String(type);
        this.cancelable = Boolean(cancelable);
        this.defaultPrevented = false;
        this.#detail = detail | 0;
      }
    }
    class MouseEvent extends Event {
      constructor(type, init = {}) {
        super(type, init);
        this.relatedTarget = init.relatedTarget ?? null;
      }
    }
    class EventTarget {
      addEventListener(type, listener) {
        const own = record(this);
        if (!own.listeners.some((l) => l.type === String(type) && l.listener === listener))
          own.listeners.push({ type: String(type), listener, world });
      }
      removeEventListener(type, listener) {
        const own = record(this);
        own.listeners = own.listeners.filter((l) => !(l.type === String(type) && l.listener === listener));
      }
      dispatchEvent(event) {
        const own = record(this);
        for (const entry of [...own.listeners]) {
          // One removed while this event runs is not called.
          if (entry.type !== event.type || !own.listeners.includes(entry)) continue;
          if (entry.world === world) entry.listener.call(this, event);
          else entry.world.deliver(own, entry.listener, event, world);
        }
        return !event.defaultPrevented;
      }
    }
    class CharacterData extends EventTarget {
      get data() {
        return record(this).data;
      }
      set data(text) {
        record(this).data = String(text);
      }
    }
    const wrap = (target) => {
      if (!wrappers.has(target)) {
        const wrapper = Object.create(CharacterData.prototype);
        wrappers.set(target, wrapper);
        recordOf.set(wrapper, target);
      }
      return wrappers.get(target);
    };
    world.deliver = (target, listener, event, from) => {
      const related = event.relatedTarget ? from.recordOf(event.relatedTarget) : undefined;
      const detail = event.detail;
      const copy = related
        ? new MouseEvent(event.type, { cancelable: event.cancelable, relatedTarget: wrap(related) })
        : typeof detail === 'number'
          ? new UIEvent(event.type, { cancelable: event.cancelable, detail })
          : new Event(event.type, { cancelable: event.cancelable });
      listener.call(wrap(target), copy);
      if (copy.defaultPrevented) event.defaultPrevented = true;
    };
    // Makes `global` this world's window.
    world.install = (global) => {
      wrappers.set(windowRecord, global);
      recordOf.set(global, windowRecord);
      Object.assign(global, {
        window: global,
        Event,
        UIEvent,
        MouseEvent,
        EventTarget,
        CharacterData,
        document: { createTextNode: (text) => wrap({ listeners: [], data: String(text) }) },
        addEventListener: EventTarget.prototype.addEventListener,
        removeEventListener: EventTarget.prototype.removeEventListener,
        dispatchEvent: EventTarget.prototype.dispatchEvent
      });
      Object.defineProperty(global, 'location', { get: () => ({ href: document.href }) });
    };
    return world;
  };
  return document;
}

// A page on the desktop backend: the document-start scripts in the page's
// world with the relay's port, and the relay in its own world, run before the
// page's scripts or after them. `host.posted` holds what reached the host's
// message handler, each with `answer(value)` and `refuse(error)` to settle that
// post; `host.document.href` is the document's URL as the relay reads it.
export function loadDesktopPage({ relayFirst = false, ...options } = {}) {
  const document = makeDocument();
  const host = { posted: [], document };
  const relay = vm.createContext({});
  const relayGlobal = vm.runInContext('globalThis', relay);
  document.world().install(relayGlobal);
  relayGlobal.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: (text) =>
          new Promise((resolve, reject) => host.posted.push({ text, answer: resolve, refuse: reject }))
      }
    }
  };
  host.runRelay = () => vm.runInContext(readScript('relay.js'), relay);
  if (relayFirst) host.runRelay();
  const page = loadPage({
    osName: 'linux',
    ipcUrl: 'ipc://localhost/',
    messagePort: readScript('relay_port.js'),
    prepare: (page) => document.world().install(page.run('globalThis')),
    ...options
  });
  if (!relayFirst) host.runRelay();
  return { page, host };
}
