// The list of the user's projects, with creating, editing and deleting.
import { html, useState, useEffect, Field, FormError, useAction, useTitle, Modal, Confirm, navigate, notify, formatDate, canManage, roleIn, ROOT } from './ui.js';
import { api } from './api.js';

const COLORS = ['#2563eb', '#7c3aed', '#db2777', '#dc2626', '#ea580c', '#ca8a04', '#16a34a', '#0891b2', '#475569'];
export const PROJECT_STATUSES = ['active', 'on_hold', 'completed', 'archived'];

function counts(tasks) {
  const c = { total: tasks.length, done: 0, open: 0 };
  for (const t of tasks) { if (t.status === 'done') c.done++; else c.open++; }
  return c;
}

// Project roles come from the members route; the owner is known from the project itself.
async function loadRole(project, user) {
  if (project.owner_id === user.id) return 'owner';
  return roleIn(project, user, await api('GET', `/projects/${project.id}/members`));
}

export function ProjectForm({ project, onDone, onClose }) {
  const editing = !!project;
  const [form, setForm] = useState({
    name: project ? project.name : '', description: project ? project.description : '',
    color: project ? project.color : COLORS[0], status: project ? project.status : 'active',
  });
  const set = (k) => (v) => setForm({ ...form, [k]: v });
  const { busy, error, fields, run } = useAction();
  const submit = (e) => {
    e.preventDefault();
    run(async () => {
      const body = { name: form.name, description: form.description, color: form.color };
      if (editing) body.status = form.status;
      const saved = editing ? await api('PUT', `/projects/${project.id}`, body) : await api('POST', '/projects', body);
      onDone(saved);
    });
  };
  return html`<${Modal} title=${editing ? 'Edit project' : 'New project'} onClose=${onClose}>
    <form onSubmit=${submit} novalidate>
      <${Field} label="Name" name="name" value=${form.name} onInput=${set('name')} error=${fields.name} required autofocus />
      <${Field} label="Description" name="description" as="textarea" rows="3" value=${form.description} onInput=${set('description')} />
      <fieldset class="colors"><legend>Colour</legend>
        ${COLORS.map((c) => html`<label class="swatch" style=${{ '--c': c }}>
          <input type="radio" name="color" value=${c} checked=${form.color === c} onChange=${() => set('color')(c)} />
          <span class="sr-only">${c}</span></label>`)}
      </fieldset>
      ${editing && html`<${Field} label="Status" name="status" as="select" value=${form.status} onInput=${set('status')}>
        ${[...new Set([...PROJECT_STATUSES, form.status])].map((s) => html`<option value=${s}>${s.replace(/_/g, ' ')}</option>`)}
      <//>`}
      <${FormError} error=${Object.keys(fields).length ? '' : error} />
      <div class="actions">
        <button type="button" class="btn" onClick=${onClose}>Cancel</button>
        <button class="btn btn-primary" disabled=${busy}>${editing ? 'Save' : 'Create project'}</button>
      </div>
    </form>
  <//>`;
}

export function ProjectList({ user }) {
  useTitle('Projects');
  const [projects, setProjects] = useState(null);
  const [extra, setExtra] = useState({}); // id -> {role, counts}
  const [error, setError] = useState('');
  const [dialog, setDialog] = useState(null);

  const load = async () => {
    try {
      const list = await api('GET', '/projects');
      list.sort((a, b) => a.name.localeCompare(b.name));
      setProjects(list);
      list.forEach(async (p) => {
        try {
          const [role, tasks] = await Promise.all([
            loadRole(p, user),
            api('GET', `/projects/${p.id}/tasks?view=summary`),
          ]);
          setExtra((x) => ({ ...x, [p.id]: { role, counts: counts(tasks) } }));
        } catch (e) { notify(e.message, 'error'); }
      });
    } catch (e) { setError(e.message); }
  };
  useEffect(() => { load(); }, []);

  const remove = async (p) => {
    try {
      await api('DELETE', `/projects/${p.id}`);
      notify(`Project “${p.name}” deleted.`);
      setDialog(null);
      load();
    } catch (e) { notify(e.message, 'error'); }
  };

  return html`<main class="page" id="main">
    <div class="page-head">
      <h1>Projects</h1>
      <button type="button" class="btn btn-primary" onClick=${() => setDialog({ kind: 'new' })}>New project</button>
    </div>
    ${error && html`<p class="form-error" role="alert">${error}</p>`}
    ${projects === null && !error && html`<p class="muted">Loading projects…</p>`}
    ${projects && projects.length === 0 && html`<div class="empty">
      <h2>No projects yet</h2><p>Create a project to plan your team’s work on a board.</p>
      <button type="button" class="btn btn-primary" onClick=${() => setDialog({ kind: 'new' })}>Create your first project</button></div>`}
    ${projects && projects.length > 0 && html`<ul class="project-grid">
      ${projects.map((p) => {
        const x = extra[p.id] || {};
        const role = x.role || (p.owner_id === user.id ? 'owner' : '');
        return html`<li class="project-card" style=${{ '--c': p.color }} data-project=${p.id}>
          <div class="project-top">
            <h2><a href="${ROOT}/projects/${p.id}">${p.name}</a></h2>
            <span class="chip">${p.status.replace(/_/g, ' ')}</span>
          </div>
          ${p.description && html`<p class="project-desc">${p.description}</p>`}
          <dl class="facts">
            <div><dt>Your role</dt><dd>${role || '…'}</dd></div>
            <div><dt>Tasks</dt><dd>${x.counts ? `${x.counts.open} open · ${x.counts.done} done` : '…'}</dd></div>
            <div><dt>Members</dt><dd>${(p.members || []).length}</dd></div>
            <div><dt>Dates</dt><dd>${p.start_date || p.end_date ? `${formatDate(p.start_date) || '…'} – ${formatDate(p.end_date) || '…'}` : `since ${formatDate(p.created_at)}`}</dd></div>
          </dl>
          <div class="card-actions">
            <a class="btn btn-small" href="${ROOT}/projects/${p.id}">Board<span class="sr-only"> of ${p.name}</span></a>
            ${canManage(role) && html`<a class="btn btn-small" href="${ROOT}/projects/${p.id}/members">Members<span class="sr-only"> of ${p.name}</span></a>
              <button type="button" class="btn btn-small" onClick=${() => setDialog({ kind: 'edit', p })}>Edit<span class="sr-only"> ${p.name}</span></button>`}
            ${p.owner_id === user.id && html`<button type="button" class="btn btn-small btn-danger-quiet push-end" onClick=${() => setDialog({ kind: 'delete', p })}>Delete<span class="sr-only"> ${p.name}</span></button>`}
          </div>
        </li>`;
      })}
    </ul>`}
    ${dialog && dialog.kind === 'new' && html`<${ProjectForm} onClose=${() => setDialog(null)}
      onDone=${(p) => { setDialog(null); notify(`Project “${p.name}” created.`); navigate(`${ROOT}/projects/${p.id}`); }} />`}
    ${dialog && dialog.kind === 'edit' && html`<${ProjectForm} project=${dialog.p} onClose=${() => setDialog(null)}
      onDone=${() => { setDialog(null); notify('Project saved.'); load(); }} />`}
    ${dialog && dialog.kind === 'delete' && html`<${Confirm} title="Delete project?"
      text=${`“${dialog.p.name}” and its board will be gone for everyone. This cannot be undone.`}
      action="Delete project" onClose=${() => setDialog(null)} onConfirm=${() => remove(dialog.p)} />`}
  </main>`;
}
