// Ctrl- or Shift-clicked links, and "_blank" links the shell's body listener
// cannot reach (shadow trees), open with the default handler.
window.addEventListener('click', function (e) {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  const a = e.composedPath().find((el) => el instanceof Node && el.nodeName.toUpperCase() === 'A');
  if (!a || !a.href) return;
  if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
  const url = new URL(a.href);
  if (['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) {
    e.preventDefault();
    window.__SORVIK_INTERNALS__.invoke('plugin:opener|open_url', { url });
  }
});
