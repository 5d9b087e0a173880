// Shared pieces: the html tag, the router over the History API, form fields that show
// their error, notices, dates and initials.
import { h, render } from '../vendor/preact.mjs';
import { useState, useEffect, useLayoutEffect, useRef, useCallback, useMemo } from '../vendor/hooks.mjs';
import htm from '../vendor/htm.mjs';

export const html = htm.bind(h);
export { render, useState, useEffect, useLayoutEffect, useRef, useCallback, useMemo };

export const ROOT = '/app';

// ---- routing: the URL is the state of what is shown
const listeners = new Set();
export function navigate(to, { replace = false } = {}) {
  if (to === location.pathname + location.search) return;
  history[replace ? 'replaceState' : 'pushState'](null, '', to);
  listeners.forEach((fn) => fn());
}
window.addEventListener('popstate', () => listeners.forEach((fn) => fn()));
export function useLocation() {
  const [, setTick] = useState(0);
  useEffect(() => {
    const fn = () => setTick((n) => n + 1);
    listeners.add(fn);
    return () => listeners.delete(fn);
  }, []);
  return { path: location.pathname, query: new URLSearchParams(location.search) };
}
// Same-origin links inside the application change the page without a reload.
document.addEventListener('click', (e) => {
  const a = e.target.closest && e.target.closest('a[href]');
  if (!a || e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || a.target || a.hasAttribute('download')) return;
  const url = new URL(a.href, location.href);
  if (url.origin !== location.origin || !url.pathname.startsWith(ROOT + '/')) return;
  e.preventDefault();
  navigate(url.pathname + url.search);
});

// ---- notices (one line at the bottom; errors stay until dismissed)
let setNoticeState = () => {};
export function notify(text, kind = 'info') { if (text) setNoticeState({ text, kind, at: Date.now() }); }
export function Notice() {
  const [n, setN] = useState(null);
  setNoticeState = setN;
  useEffect(() => {
    if (!n || n.kind === 'error') return undefined;
    const t = setTimeout(() => setN(null), 4000);
    return () => clearTimeout(t);
  }, [n]);
  return html`<div class="notice-area" aria-live="polite">
    ${n && html`<div class=${'notice notice-' + n.kind} role=${n.kind === 'error' ? 'alert' : 'status'}>
      <span>${n.text}</span>
      <button type="button" class="btn-icon" aria-label="Dismiss message" onClick=${() => setN(null)}>×</button>
    </div>`}
  </div>`;
}

// ---- forms
let fieldSeq = 0;
export function useId(prefix) {
  const ref = useRef(null);
  if (ref.current === null) ref.current = `${prefix}-${++fieldSeq}`;
  return ref.current;
}

// A labelled input whose error (from the server, in words) sits right below it.
export function Field({ label, name, error, type = 'text', value, onInput, hint, as = 'input', children, ...rest }) {
  const id = useId(name || 'f');
  const errId = `${id}-err`;
  const hintId = `${id}-hint`;
  const described = [error ? errId : null, hint ? hintId : null].filter(Boolean).join(' ') || undefined;
  const common = {
    id, name, value, 'aria-invalid': error ? 'true' : undefined, 'aria-describedby': described,
    onInput: (e) => onInput && onInput(e.currentTarget.value), ...rest,
  };
  let control;
  if (as === 'textarea') control = html`<textarea ...${common}></textarea>`;
  else if (as === 'select') control = html`<select ...${common} onChange=${common.onInput}>${children}</select>`;
  else control = html`<input type=${type} ...${common} />`;
  return html`<div class=${'field' + (error ? ' has-error' : '')}>
    <label for=${id}>${label}</label>
    ${control}
    ${hint && html`<p class="hint" id=${hintId}>${hint}</p>`}
    ${error && html`<p class="field-error" id=${errId}>${error}</p>`}
  </div>`;
}

export function FormError({ error }) {
  if (!error) return null;
  return html`<p class="form-error" role="alert">${error}</p>`;
}

// Runs an async action for a form: busy flag, the error message and the field errors.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [fields, setFields] = useState({});
  const run = useCallback(async (fn) => {
    setBusy(true); setError(''); setFields({});
    try { return await fn(); } catch (e) {
      setFields(e.fields || {});
      setError(e.message || 'Something went wrong.');
      return undefined;
    } finally { setBusy(false); }
  }, []);
  return { busy, error, fields, run, setError };
}

// ---- small helpers
export function initials(user) {
  if (!user) return '?';
  const a = (user.first_name || '').trim()[0] || '';
  const b = (user.last_name || '').trim()[0] || '';
  return (a + b).toUpperCase() || (user.email || '?')[0].toUpperCase();
}
export function fullName(user) {
  if (!user) return '';
  return `${user.first_name || ''} ${user.last_name || ''}`.trim() || user.email;
}
export function Avatar({ user, size = 'sm' }) {
  const [broken, setBroken] = useState(false);
  if (user && user.avatar && /^https?:\/\//.test(user.avatar) && !broken) {
    return html`<img class=${'avatar avatar-' + size} src=${user.avatar} alt="" onError=${() => setBroken(true)} />`;
  }
  return html`<span class=${'avatar avatar-' + size} aria-hidden="true">${initials(user)}</span>`;
}

const ZERO = '0001-01-01T00:00:00Z';
export function hasDate(t) { return t && t !== ZERO; }
// Formatters are made once: toLocaleString builds a new one on every call, which costs
// most of a 200-card board's render.
const DAY = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' });
const DAY_YEAR = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
const DAY_TIME = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
const THIS_YEAR = new Date().getFullYear();
export function formatDate(t) {
  if (!hasDate(t)) return '';
  const d = new Date(t);
  return (d.getFullYear() === THIS_YEAR ? DAY : DAY_YEAR).format(d);
}
export function formatDateTime(t) {
  if (!hasDate(t)) return '';
  return DAY_TIME.format(new Date(t));
}
// "2026-12-31" for a date input, in local time.
export function dateInputValue(t) {
  if (!hasDate(t)) return '';
  const d = new Date(t);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}
// The end of a local day as RFC 3339, what the API reads for a due date.
export function dueFromDateInput(v) {
  if (!v) return '';
  const d = new Date(`${v}T23:59:59`);
  const off = -d.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  const p = (n) => String(Math.floor(Math.abs(n))).padStart(2, '0');
  return `${v}T23:59:59${sign}${p(off / 60)}:${p(off % 60)}`;
}
export function isOverdue(task) {
  return task.status !== 'done' && hasDate(task.due_date) && new Date(task.due_date) < new Date();
}
export function formatSize(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

export const STATUS_NAMES = { todo: 'To do', in_progress: 'In progress', done: 'Done' };
export function statusName(s) {
  return STATUS_NAMES[s] || s.replace(/_/g, ' ').replace(/^./, (c) => c.toUpperCase());
}
export const PRIORITIES = ['low', 'medium', 'high', 'urgent'];

// The caller's role in a project: "owner" for the owner, else the membership's role.
export function roleIn(project, user, members) {
  if (!project || !user) return '';
  if (project.owner_id === user.id) return 'owner';
  const m = (members || []).find((x) => (x.user ? x.user.id : x.id) === user.id);
  return m ? (m.role || 'member') : 'member';
}
export function canManage(role) { return role === 'owner' || role === 'manager'; }

export function useTitle(title) {
  useEffect(() => { document.title = title ? `${title} · Tarnwell` : 'Tarnwell'; }, [title]);
}

// A modal dialog (the browser's own: focus is trapped and Escape closes it).
export function Modal({ title, onClose, children, wide }) {
  const ref = useRef(null);
  const titleId = useId('dlg');
  useEffect(() => {
    const d = ref.current;
    if (d && !d.open) d.showModal();
    const close = (e) => { e.preventDefault(); onClose(); };
    d.addEventListener('cancel', close);
    return () => d.removeEventListener('cancel', close);
  }, []);
  return html`<dialog ref=${ref} class=${'modal' + (wide ? ' modal-wide' : '')} aria-labelledby=${titleId}>
    <div class="modal-head">
      <h2 id=${titleId}>${title}</h2>
      <button type="button" class="btn-icon" aria-label="Close" onClick=${onClose}>×</button>
    </div>
    ${children}
  </dialog>`;
}

// Asks before something that cannot be undone.
export function Confirm({ title, text, action = 'Delete', onConfirm, onClose }) {
  const [busy, setBusy] = useState(false);
  return html`<${Modal} title=${title} onClose=${onClose}>
    <p>${text}</p>
    <div class="actions">
      <button type="button" class="btn" onClick=${onClose}>Cancel</button>
      <button type="button" class="btn btn-danger" disabled=${busy}
        onClick=${async () => { setBusy(true); try { await onConfirm(); } finally { setBusy(false); } }}>${action}</button>
    </div>
  <//>`;
}

// Small line icons, drawn here so that no icon font or emoji font is needed.
const ICONS = {
  comment: 'M4 5h16v11H9l-5 4z',
  clip: 'M15 7l-6 6a2 2 0 0 0 3 3l7-7a4 4 0 0 0-6-6l-7 7a6 6 0 0 0 8 8l5-5',
  trash: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13',
  pencil: 'M4 20l1-5L16 4l4 4L9 19z',
  check: 'M4 4h16v16H4zM8 12l3 3 5-6',
};
export function Icon({ name }) {
  return html`<svg class="icon" viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d=${ICONS[name]} /></svg>`;
}
