// Tells the serving process what happens in the page, so tests can follow it.
function report(event, data) {
  const query = new URLSearchParams(Object.assign({ event, path: location.pathname }, data || {}));
  fetch('/report?' + query.toString(), { cache: 'no-store' }).catch(() => {});
}

// pageshow also fires for pages restored from the back-forward cache. The
// page is on screen once a frame after it has begun: the second animation frame.
window.addEventListener('pageshow', (e) => {
  report('pageshow', { persisted: e.persisted });
  requestAnimationFrame(() => requestAnimationFrame(() => report('painted', {})));
});

// The size the page is given, when it changes and four times a second: a
// resize event does not always come when bars of the window take room from
// the page, and a test knows the page has caught up from a report that came
// after what it did.
const reportViewport = () => report('viewport', { width: window.innerWidth, height: window.innerHeight });
window.addEventListener('resize', reportViewport);
setInterval(reportViewport, 250);

// An editor with its own model and undo stack, as code cells and canvases
// have: it takes its keys itself and asks before unsaved notes are left.
function setUpNotes(editor, state) {
  const notes = { text: '', undone: [], history: [], saved: true };
  const show = () => {
    editor.textContent = notes.text;
    state.textContent = notes.saved ? 'Saved' : 'Unsaved';
    report('notes', { text: notes.text, saved: notes.saved });
  };
  const change = (text) => {
    notes.history.push(notes.text);
    notes.undone = [];
    notes.text = text;
    notes.saved = false;
    show();
  };
  editor.addEventListener('keydown', (e) => {
    const key = e.key.toLowerCase();
    if (e.ctrlKey && key === 'z') {
      const [from, to] = e.shiftKey ? [notes.undone, notes.history] : [notes.history, notes.undone];
      if (from.length) {
        to.push(notes.text);
        notes.text = from.pop();
        notes.saved = false;
        show();
      }
    } else if (e.ctrlKey || e.altKey || e.metaKey) {
      return;
    } else if (e.key === 'Backspace') {
      change(notes.text.slice(0, -1));
    } else if (e.key.length === 1) {
      change(notes.text + e.key);
    } else {
      return;
    }
    e.preventDefault();
  });
  editor.addEventListener('focus', () => report('focus', { name: 'notes' }));
  document.getElementById('save-notes').addEventListener('click', () => { notes.saved = true; show(); });
  window.addEventListener('beforeunload', (e) => {
    if (notes.saved) return;
    e.preventDefault();
    e.returnValue = '';
  });
}

// A listener on the element of that id, where the page has one.
function on(id, event, listener) {
  const element = document.getElementById(id);
  if (element) element.addEventListener(event, listener);
}

document.addEventListener('DOMContentLoaded', () => {
  const bridge = typeof window.webkit !== 'undefined' && window.webkit && window.webkit.messageHandlers;
  report('bridge', {
    messageHandlers: bridge ? Object.keys(window.webkit.messageHandlers).length : 'none',
    ipc: typeof window.ipc, external: typeof (window.external && window.external.invoke),
  });
  reportViewport();
  for (const button of document.querySelectorAll('button[data-open]')) {
    button.addEventListener('click', () => {
      const opened = window.open(button.dataset.open);
      report('window-open', { target: button.dataset.open, returned: opened === null ? 'null' : 'window' });
    });
  }
  // A blank window first, its address afterwards, as web apps open downloads.
  for (const button of document.querySelectorAll('button[data-later]')) {
    button.addEventListener('click', () => {
      const opened = window.open();
      report('window-open', { target: '', returned: opened === null ? 'null' : 'window' });
      if (!opened) return;
      opened.location = button.dataset.later;
      const watch = setInterval(() => {
        if (!opened.closed) return;
        clearInterval(watch);
        report('window-closed', { target: button.dataset.later });
      }, 100);
    });
  }
  if (document.getElementById('notes')) {
    setUpNotes(document.getElementById('notes'), document.getElementById('notes-state'));
  }
  on('print-page', 'click', () => window.print());
  on('notify', 'click', async () => {
    const answer = await Notification.requestPermission();
    const state = document.getElementById('notify-state');
    if (state) state.textContent = answer;
    report('permission', { name: 'notifications', answer });
    if (answer !== 'granted') return;
    const note = new Notification('Tamsel demo', { body: 'Your report is ready.' });
    note.addEventListener('click', () => report('notification-click', {}));
  });
  // Inside the program, a provider's page opens in the desktop's browser and
  // the sign-in comes back by a link into the app; a tab signs in in itself.
  on('sign-in-provider', 'click', async () => {
    if (!/ Tamsel\//.test(navigator.userAgent)) {
      location.href = '/auth/start';
      return;
    }
    const answer = await fetch('/auth/start', { method: 'POST', cache: 'no-store' });
    const { authorize } = await answer.json();
    window.open(authorize);
    report('sign-in', { via: 'browser' });
  });
  // Three reads at once, as a page that keeps asking does.
  on('read-clipboard', 'click', () => {
    for (let i = 0; i < 3; ++i) {
      navigator.clipboard.readText().then((text) => report('clipboard', { text }),
                                          (error) => report('clipboard', { error: error.name }));
    }
  });
  on('locate', 'click', () => {
    navigator.geolocation.getCurrentPosition(() => report('geolocation', { answer: 'position' }),
                                             (error) => report('geolocation', { answer: 'error', code: error.code }));
  });
  const keepReload = document.getElementById('keep-reload');
  on('keep-reload', 'change', () => report('keep-keys', { checked: keepReload.checked }));
  document.addEventListener('keydown', (e) => {
    if (!keepReload || !keepReload.checked) return;
    const kept = e.ctrlKey && e.key.toLowerCase() === 'r' ? 'ctrl+r' : e.altKey && e.key === 'ArrowLeft' ? 'alt+left' : '';
    if (kept) {
      e.preventDefault();
      report('key', { kept });
    }
  });
  // Where things are, so a test can click them.
  for (const element of document.querySelectorAll('[id]')) {
    const box = element.getBoundingClientRect();
    report('layout', { id: element.id, x: box.x, y: box.y, width: box.width, height: box.height,
                       innerHeight: window.innerHeight });
  }
  for (const field of document.querySelectorAll('input[data-report]')) {
    field.addEventListener('input', () => report('field', { name: field.name, value: field.value }));
    field.addEventListener('focus', () => report('focus', { name: field.name }));
  }
});
