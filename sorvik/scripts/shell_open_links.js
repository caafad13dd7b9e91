// Links that would open a new browsing context go to the shell's `open`
// instead. Listening on the body lets the opener's window listener see that
// the click was already taken.
function listenForLinkClicks() {
  const body = document.querySelector('body');
  if (!body) return;
  body.addEventListener('click', function (e) {
    let target = e.target;
    while (target != null) {
      if (target.matches('a')) {
        const href = target.href;
        if (href && ['http://', 'https://', 'mailto:', 'tel:'].some((prefix) => href.startsWith(prefix)) &&
            target.target === '_blank') {
          window.__SORVIK_INTERNALS__.invoke('plugin:shell|open', { path: href });
          e.preventDefault();
        }
        break;
      }
      target = target.parentElement;
    }
  });
}
if (document.readyState === 'complete' || document.readyState === 'interactive') {
  listenForLinkClicks();
} else {
  window.addEventListener('DOMContentLoaded', listenForLinkClicks, true);
}
