// A project's board: a column per status, cards that move by dragging or by keyboard,
// quick-add at the top of each column, and a filter bar kept in the URL.
import {
  html, useState, useEffect, useLayoutEffect, useMemo, useRef, useTitle, navigate, notify, Avatar, fullName,
  formatDate, isOverdue, statusName, roleIn, canManage, PRIORITIES, hasDate, ROOT, Icon,
} from './ui.js';
import { api } from './api.js';
import { TaskPanel } from './task.js';
import { ProjectForm } from './projects.js';

const BASE_STATUSES = ['todo', 'in_progress', 'done'];
const STEP = 1024;

// The board's order: position, then the newest first (the API's own order).
function byPosition(a, b) {
  return a.position - b.position || (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0);
}

// The counts of the summary view, for a task answered whole (after a create or an update).
export function summarize(t) {
  if (t.comment_count === undefined) {
    const subs = t.subtasks || [];
    t.comment_count = (t.comments || []).length;
    t.file_count = (t.files || []).length;
    t.subtask_count = subs.length;
    t.subtasks_done = subs.filter((s) => s.status === 'done').length;
  }
  return t;
}

export async function loadProjectContext(projectId) {
  const [project, members, labels] = await Promise.all([
    api('GET', `/projects/${projectId}`),
    api('GET', `/projects/${projectId}/members`),
    api('GET', `/projects/${projectId}/labels`),
  ]);
  return { project, members, labels };
}

function matches(t, f, userId) {
  if (f.assignee) {
    if (f.assignee === 'none') { if (t.assigned_to_id) return false; }
    else if (f.assignee === 'me') { if (t.assigned_to_id !== userId) return false; }
    else if (String(t.assigned_to_id) !== f.assignee) return false;
  }
  if (f.priority && t.priority !== f.priority) return false;
  if (f.label && !(t.labels || []).some((l) => String(l.id) === f.label)) return false;
  if (f.q) {
    const q = f.q.toLowerCase();
    if (!t.title.toLowerCase().includes(q) && !(t.description || '').toLowerCase().includes(q)) return false;
  }
  if (f.due) {
    const due = hasDate(t.due_date) ? new Date(t.due_date) : null;
    const now = new Date();
    if (f.due === 'overdue' && !isOverdue(t)) return false;
    if (f.due === 'week' && !(due && due - now < 7 * 864e5 && t.status !== 'done')) return false;
    if (f.due === 'none' && due) return false;
  }
  return true;
}

const FILTER_KEYS = ['assignee', 'priority', 'label', 'q', 'due'];

function FilterBar({ filter, setFilter, members, labels, shown, total }) {
  const [q, setQ] = useState(filter.q || '');
  // On a phone the selects fold away behind a button; a desktop shows them always.
  const [open, setOpen] = useState(false);
  useEffect(() => { setQ(filter.q || ''); }, [filter.q]);
  useEffect(() => {
    if ((filter.q || '') === q) return undefined;
    const t = setTimeout(() => setFilter({ ...filter, q }), 200);
    return () => clearTimeout(t);
  }, [q]);
  const sel = (key, label, options) => html`<label class="filter">
    <span>${label}</span>
    <select value=${filter[key] || ''} onChange=${(e) => setFilter({ ...filter, [key]: e.currentTarget.value })}>
      <option value="">Any</option>
      ${options.map(([v, text]) => html`<option value=${v}>${text}</option>`)}
    </select></label>`;
  const active = FILTER_KEYS.some((k) => filter[k]);
  const more = FILTER_KEYS.filter((k) => k !== 'q' && filter[k]).length;
  return html`<form class="filterbar" role="search" aria-label="Filter tasks" onSubmit=${(e) => e.preventDefault()}>
    <label class="filter filter-q"><span>Search</span>
      <input type="search" value=${q} placeholder="Title or description" onInput=${(e) => setQ(e.currentTarget.value)} /></label>
    <button type="button" class="btn btn-small filter-toggle" aria-expanded=${open ? 'true' : 'false'} aria-controls="filter-more"
      onClick=${() => setOpen(!open)}>Filters${more ? ` (${more})` : ''}</button>
    <div id="filter-more" class=${'filter-more' + (open ? ' open' : '')}>
    ${sel('assignee', 'Assignee', [['me', 'Me'], ['none', 'Nobody'], ...members.map((m) => [String(m.user.id), fullName(m.user)])])}
    ${sel('priority', 'Priority', PRIORITIES.map((p) => [p, p]))}
    ${labels.length > 0 && sel('label', 'Label', labels.map((l) => [String(l.id), l.name]))}
    ${sel('due', 'Due', [['overdue', 'Overdue'], ['week', 'Within 7 days'], ['none', 'No due date']])}
    </div>
    ${active && html`<button type="button" class="btn btn-quiet" onClick=${() => setFilter({})}>Clear filters</button>`}
    <p class="filter-count" aria-live="polite">${active ? `${shown} of ${total} tasks` : `${total} tasks`}</p>
  </form>`;
}

function Card({ t, projectId, query, onKeyMove, dragging, onDragStart, onDragEnd }) {
  const overdue = isOverdue(t);
  const href = `${ROOT}/projects/${projectId}/tasks/${t.id}${query ? '?' + query : ''}`;
  return html`<li class=${'card' + (dragging ? ' is-dragging' : '')} draggable="true" data-task=${t.id}
      onDragStart=${(e) => { e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', String(t.id)); onDragStart(t.id); }}
      onDragEnd=${onDragEnd}>
    <div class="card-top">
      <span class=${'prio prio-' + t.priority}>${t.priority}</span>
      ${(t.labels || []).map((l) => html`<span class="label" style=${{ '--c': l.color }}>${l.name}</span>`)}
    </div>
    <a class="card-title" href=${href} aria-describedby="move-help" onKeyDown=${(e) => onKeyMove(e, t)}>${t.title}</a>
    <div class="card-meta">
      ${hasDate(t.due_date) && html`<span class=${'due' + (overdue ? ' overdue' : '')}>${overdue ? 'Overdue · ' : 'Due '}${formatDate(t.due_date)}</span>`}
      ${t.subtask_count > 0 && html`<span class="meta" title="Subtasks done"><${Icon} name="check" />${t.subtasks_done}/${t.subtask_count}<span class="sr-only"> subtasks done</span></span>`}
      ${t.comment_count > 0 && html`<span class="meta" title="Comments"><${Icon} name="comment" />${t.comment_count}<span class="sr-only"> comments</span></span>`}
      ${t.file_count > 0 && html`<span class="meta" title="Files"><${Icon} name="clip" />${t.file_count}<span class="sr-only"> files</span></span>`}
      <span class="spacer"></span>
      ${t.assigned_to && html`<span title=${fullName(t.assigned_to)}><${Avatar} user=${t.assigned_to} /><span class="sr-only">Assigned to ${fullName(t.assigned_to)}</span></span>`}
    </div>
  </li>`;
}

function QuickAdd({ status, onAdd }) {
  const [title, setTitle] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = async (e) => {
    e.preventDefault();
    if (!title.trim()) return;
    setBusy(true);
    if (await onAdd(status, title.trim())) setTitle('');
    setBusy(false);
  };
  return html`<form class="quick-add" onSubmit=${submit}>
    <label class="sr-only" for=${'qa-' + status}>New task in ${statusName(status)}</label>
    <input id=${'qa-' + status} value=${title} placeholder="+ Add a task" onInput=${(e) => setTitle(e.currentTarget.value)} disabled=${busy} />
  </form>`;
}

export function Board({ user, projectId, taskId, query }) {
  const [ctx, setCtx] = useState(null);
  const [tasks, setTasks] = useState(null);
  const [error, setError] = useState('');
  const [dragId, setDragId] = useState(null);
  const [dropAt, setDropAt] = useState(null); // {status, index}
  const [editing, setEditing] = useState(false);
  const [announce, setAnnounce] = useState('');
  const focusAfter = useRef(null);
  useTitle(ctx ? ctx.project.name : 'Board');

  const loadTasks = async () => {
    const list = await api('GET', `/projects/${projectId}/tasks?view=summary`);
    setTasks(list.map(summarize));
  };
  const load = async () => {
    try {
      const [c] = await Promise.all([loadProjectContext(projectId), loadTasks()]);
      // Marks for bench/web_client.mjs: all data here, then the board on screen.
      performance.mark('tarnwell:board-data');
      setCtx(c);
    } catch (e) { setError(e.message); }
  };
  useEffect(() => { setCtx(null); setTasks(null); setError(''); load(); }, [projectId]);

  const filter = useMemo(() => {
    const f = {};
    for (const k of FILTER_KEYS) if (query.get(k)) f[k] = query.get(k);
    return f;
  }, [query.toString()]);
  const setFilter = (f) => {
    const q = new URLSearchParams();
    for (const k of FILTER_KEYS) if (f[k]) q.set(k, f[k]);
    const s = q.toString();
    navigate(`${location.pathname}${s ? '?' + s : ''}`, { replace: true });
  };

  const columns = useMemo(() => {
    if (!tasks) return [];
    const statuses = [...BASE_STATUSES];
    for (const t of tasks) if (!statuses.includes(t.status)) statuses.push(t.status);
    return statuses.map((s) => ({
      status: s,
      all: tasks.filter((t) => t.status === s).sort(byPosition),
    }));
  }, [tasks]);

  const ready = !!(ctx && tasks);
  useLayoutEffect(() => {
    if (!ready) return;
    performance.mark('tarnwell:board-ready');
    requestAnimationFrame(() => setTimeout(() => performance.mark('tarnwell:board-painted')));
  }, [ready]);

  // A card moved by keyboard is a new element in its new place: focus follows it.
  useLayoutEffect(() => {
    if (focusAfter.current) {
      const el = document.querySelector(`[data-task="${focusAfter.current}"] .card-title`);
      focusAfter.current = null;
      if (el) el.focus();
    }
  });

  if (error) return html`<main class="page" id="main"><h1>Board</h1><p class="form-error" role="alert">${error}</p><p><a href="${ROOT}/">Back to projects</a></p></main>`;
  if (!ctx || !tasks) return html`<main class="page" id="main"><p class="muted">Loading board…</p></main>`;

  const { project, members, labels } = ctx;
  const role = roleIn(project, user, members);
  const queryString = query.toString();

  // Moves a task to `index` among the other tasks of `status`, saving status and position;
  // the board shows the move at once and takes it back if the server refuses.
  const move = async (task, status, index) => {
    const others = tasks.filter((t) => t.status === status && t.id !== task.id).sort(byPosition);
    index = Math.max(0, Math.min(index, others.length));
    const before = others[index - 1];
    const after = others[index];
    const changes = new Map(); // id -> {status?, position}
    let pos;
    if (!before && !after) pos = 0;
    else if (!before) pos = after.position - STEP;
    else if (!after) pos = before.position + STEP;
    else if (after.position - before.position > 1) pos = Math.floor((before.position + after.position) / 2);
    if (pos === undefined || (before && after && before.position === after.position)) {
      // No room between the neighbours: number the column afresh.
      const order = [...others];
      order.splice(index, 0, task);
      order.forEach((t, i) => { if (t.position !== i * STEP || t.id === task.id) changes.set(t.id, { position: i * STEP }); });
    } else {
      changes.set(task.id, { position: pos });
    }
    changes.get(task.id).status = status;
    if (task.status === status && changes.size === 1 && changes.get(task.id).position === task.position) return;
    const snapshot = tasks;
    setTasks(tasks.map((t) => (changes.has(t.id) ? { ...t, ...changes.get(t.id) } : t)));
    setAnnounce(`Moved “${task.title}” to ${statusName(status)}, position ${index + 1}.`);
    try {
      const saved = await Promise.all([...changes].map(([id, c]) => {
        const body = { position: c.position };
        if (id === task.id && status !== task.status) body.status = status;
        return api('PUT', `/projects/${projectId}/tasks/${id}`, body);
      }));
      const byId = new Map(saved.map((t) => [t.id, t]));
      setTasks((cur) => cur.map((t) => {
        const s = byId.get(t.id);
        return s ? { ...t, status: s.status, position: s.position, completed_at: s.completed_at } : t;
      }));
    } catch (e) {
      setTasks(snapshot);
      notify(`The move was not saved and has been undone: ${e.message}`, 'error');
    }
  };

  const onKeyMove = (e, t) => {
    if (!e.altKey || !['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(e.key)) return;
    e.preventDefault();
    const col = columns.findIndex((c) => c.status === t.status);
    const idx = columns[col].all.findIndex((x) => x.id === t.id);
    focusAfter.current = t.id;
    if (e.key === 'ArrowUp') move(t, t.status, idx - 1);
    else if (e.key === 'ArrowDown') move(t, t.status, idx + 1);
    else {
      const target = columns[col + (e.key === 'ArrowLeft' ? -1 : 1)];
      if (target) move(t, target.status, 0);
    }
  };

  const quickAdd = async (status, title) => {
    try {
      let t = await api('POST', `/projects/${projectId}/tasks`, { title });
      const col = tasks.filter((x) => x.status === status).sort(byPosition);
      const top = col.length ? col[0].position - STEP : 0;
      if (status !== 'todo' || top !== 0) {
        t = await api('PUT', `/projects/${projectId}/tasks/${t.id}`, { status, position: top });
      }
      setTasks((cur) => [...cur, summarize({ labels: [], ...t })]);
      setAnnounce(`Added “${title}” to ${statusName(status)}.`);
      return true;
    } catch (e) { notify(e.message, 'error'); return false; }
  };

  const dropIndex = (e, status) => {
    const list = e.currentTarget.querySelectorAll('.card:not(.is-dragging)');
    let i = 0;
    for (const el of list) {
      const r = el.getBoundingClientRect();
      if (e.clientY > r.top + r.height / 2) i++;
    }
    return { status, index: i };
  };

  const visible = (list) => list.filter((t) => matches(t, filter, user.id));
  const shown = columns.reduce((n, c) => n + visible(c.all).length, 0);
  const closePanel = () => navigate(`${ROOT}/projects/${projectId}${queryString ? '?' + queryString : ''}`);

  return html`<main class="board-page" id="main">
    <div class="board-head" style=${{ '--c': project.color }}>
      <div class="board-title">
        <a class="back" href="${ROOT}/">Projects</a>
        <h1>${project.name}</h1>
        <span class="chip">${project.status.replace(/_/g, ' ')}</span>
        <span class="chip chip-role">You: ${role}</span>
      </div>
      ${canManage(role) && html`<div class="board-actions">
        <a class="btn btn-small" href="${ROOT}/projects/${projectId}/members">Members</a>
        <button type="button" class="btn btn-small" onClick=${() => setEditing(true)}>Edit project</button>
      </div>`}
    </div>
    <${FilterBar} filter=${filter} setFilter=${setFilter} members=${members} labels=${labels} shown=${shown} total=${tasks.length} />
    <p id="move-help" class="hint board-hint">Drag cards to move them, or focus a card’s title and press Alt with an arrow key: left or right to another column, up or down within the column.</p>
    <p class="sr-only" aria-live="assertive">${announce}</p>
    <div class="columns">
      ${columns.map((c) => {
        const list = visible(c.all);
        const dropping = dropAt && dropAt.status === c.status;
        return html`<section class=${'column' + (dropping ? ' is-over' : '')} aria-labelledby=${'col-' + c.status} data-status=${c.status}>
          <h2 id=${'col-' + c.status}>${statusName(c.status)} <span class="count">${list.length}</span></h2>
          <${QuickAdd} status=${c.status} onAdd=${quickAdd} />
          <ul class="cards"
            onDragOver=${(e) => { if (dragId === null) return; e.preventDefault(); const d = dropIndex(e, c.status); if (!dropAt || d.status !== dropAt.status || d.index !== dropAt.index) setDropAt(d); }}
            onDragLeave=${(e) => { if (!e.currentTarget.contains(e.relatedTarget)) setDropAt(null); }}
            onDrop=${(e) => {
              e.preventDefault();
              const d = dropIndex(e, c.status);
              const t = tasks.find((x) => x.id === dragId);
              setDropAt(null); setDragId(null);
              if (!t) return;
              // The index counts visible cards; place after the visible card before it.
              const vis = list.filter((x) => x.id !== t.id);
              const anchor = vis[d.index - 1];
              const all = c.all.filter((x) => x.id !== t.id);
              move(t, c.status, anchor ? all.indexOf(anchor) + 1 : (vis[0] ? all.indexOf(vis[0]) : 0));
            }}>
            ${list.map((t) => html`<${Card} key=${t.id} t=${t} projectId=${projectId} query=${queryString}
              dragging=${dragId === t.id} onKeyMove=${onKeyMove}
              onDragStart=${setDragId} onDragEnd=${() => { setDragId(null); setDropAt(null); }} />`)}
            ${list.length === 0 && html`<li class="column-empty">${c.all.length ? 'No task matches the filter' : 'No tasks'}</li>`}
          </ul>
        </section>`;
      })}
    </div>
    ${taskId && html`<${TaskPanel} key=${taskId} user=${user} role=${role} ctx=${ctx} taskId=${taskId}
      onClose=${closePanel}
      onChanged=${(t) => { if (t === null) { setTasks((cur) => cur.filter((x) => x.id !== taskId)); } else { loadTasks(); } }}
      onLabelsChanged=${(ls) => setCtx({ ...ctx, labels: ls })} />`}
    ${editing && html`<${ProjectForm} project=${project} onClose=${() => setEditing(false)}
      onDone=${(p) => { setEditing(false); setCtx({ ...ctx, project: { ...project, ...p } }); notify('Project saved.'); }} />`}
  </main>`;
}
