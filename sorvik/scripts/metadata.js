Object.defineProperty(window.__SORVIK_INTERNALS__, 'metadata', {
  value: {
    currentWindow: { label: __SORVIK_SLOT_WINDOW_LABEL__ },
    currentWebview: { label: __SORVIK_SLOT_WEBVIEW_LABEL__ }
  }
});
