;(function () {
  const osName = __SORVIK_SLOT_OS_NAME__;
  const attribute = 'data-sorvik-drag-region';
  // Only the pressed element itself counts, not its ancestors, so that
  // buttons inside a title bar keep working.
  const isDragRegion = (element) =>
    !!element && typeof element.getAttribute === 'function' && element.hasAttribute(attribute) &&
    element.getAttribute(attribute) !== 'false';
  const send = (command) => window.__SORVIK_INTERNALS__.invoke('plugin:window|' + command).catch(console.error);
  const take = (event) => {
    event.preventDefault();
    event.stopImmediatePropagation();
  };

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !isDragRegion(event.target)) return;
    if (event.detail === 1) {
      take(event);
      send('start_dragging');
    } else if (event.detail === 2 && osName !== 'macos') {
      take(event);
      send('internal_toggle_maximize');
    }
  });

  // There a double press maximises on release, and not when the pointer moved.
  if (osName === 'macos') {
    let pressed = null;
    document.addEventListener('mousedown', (event) => {
      pressed = event.detail === 2 ? { x: event.clientX, y: event.clientY } : null;
    });
    document.addEventListener('mousemove', (event) => {
      if (pressed && (event.clientX !== pressed.x || event.clientY !== pressed.y)) pressed = null;
    });
    document.addEventListener('mouseup', (event) => {
      const wasPressed = pressed;
      pressed = null;
      if (!wasPressed || event.detail !== 2 || event.button !== 0 || !isDragRegion(event.target)) return;
      take(event);
      send('internal_toggle_maximize');
    });
  }
})();
