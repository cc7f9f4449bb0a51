// Tells the serving process what happens in the page, so tests can follow it.
function report(event, data) {
  const query = new URLSearchParams(Object.assign({ event, path: location.pathname }, data || {}));
  fetch('/report?' + query.toString(), { cache: 'no-store' }).catch(() => {});
}

// pageshow also fires for pages restored from the back-forward cache.
window.addEventListener('pageshow', (e) => report('pageshow', { persisted: e.persisted }));

document.addEventListener('DOMContentLoaded', () => {
  const bridge = typeof window.webkit !== 'undefined' && window.webkit && window.webkit.messageHandlers;
  report('bridge', {
    messageHandlers: bridge ? Object.keys(window.webkit.messageHandlers).length : 'none',
    ipc: typeof window.ipc, external: typeof (window.external && window.external.invoke),
  });
  for (const button of document.querySelectorAll('button[data-open]')) {
    button.addEventListener('click', () => {
      const opened = window.open(button.dataset.open);
      report('window-open', { target: button.dataset.open, returned: opened === null ? 'null' : 'window' });
    });
  }
  // Where things are, so a test can click them.
  for (const element of document.querySelectorAll('[id]')) {
    const box = element.getBoundingClientRect();
    report('layout', { id: element.id, x: box.x, y: box.y, innerHeight: window.innerHeight });
  }
  for (const field of document.querySelectorAll('input[data-report]')) {
    field.addEventListener('input', () => report('field', { name: field.name, value: field.value }));
    field.addEventListener('focus', () => report('focus', { name: field.name }));
  }
});
