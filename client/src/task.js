// A task's detail, over the board with its own URL: fields, subtasks, comments, files and
// labels.
import {
  html, useState, useEffect, useRef, Modal, Field, FormError, useAction, notify, Avatar, fullName,
  formatDateTime, formatSize, dateInputValue, dueFromDateInput, statusName, PRIORITIES, canManage, Confirm, Icon,
} from './ui.js';
import { api, upload, download } from './api.js';

const MAX_FILE_BYTES = 10 * 1024 * 1024;

function Details({ task, ctx, onSaved }) {
  const [form, setForm] = useState(() => ({
    title: task.title, description: task.description, status: task.status, priority: task.priority,
    due: dateInputValue(task.due_date), assigned_to_id: task.assigned_to_id ? String(task.assigned_to_id) : '',
  }));
  const set = (k) => (v) => setForm({ ...form, [k]: v });
  const { busy, error, fields, run } = useAction();
  const statuses = [...new Set(['todo', 'in_progress', 'done', task.status])];
  const priorities = [...new Set([...PRIORITIES, task.priority])];
  const submit = (e) => {
    e.preventDefault();
    run(async () => {
      const body = { title: form.title, description: form.description, status: form.status, priority: form.priority };
      if (form.due) body.due_date = dueFromDateInput(form.due);
      if (form.assigned_to_id) body.assigned_to_id = Number(form.assigned_to_id);
      if (!form.title.trim()) { const err = new Error('Please check the marked fields.'); err.fields = { title: 'Please fill this in.' }; throw err; }
      const saved = await api('PUT', `/projects/${ctx.project.id}/tasks/${task.id}`, body);
      notify('Task saved.');
      onSaved(saved);
    });
  };
  return html`<form class="task-form" onSubmit=${submit} novalidate>
    <${Field} label="Title" name="title" value=${form.title} onInput=${set('title')} error=${fields.title} required />
    <${Field} label="Description" name="description" as="textarea" rows="4" value=${form.description} onInput=${set('description')} />
    <div class="row2">
      <${Field} label="Status" name="status" as="select" value=${form.status} onInput=${set('status')}>
        ${statuses.map((s) => html`<option value=${s}>${statusName(s)}</option>`)}<//>
      <${Field} label="Priority" name="priority" as="select" value=${form.priority} onInput=${set('priority')}>
        ${priorities.map((p) => html`<option value=${p}>${p}</option>`)}<//>
    </div>
    <div class="row2">
      <${Field} label="Due date" name="due_date" type="date" value=${form.due} onInput=${set('due')} />
      <${Field} label="Assignee" name="assigned_to_id" as="select" value=${form.assigned_to_id} onInput=${set('assigned_to_id')}>
        ${!task.assigned_to_id && html`<option value="">Nobody</option>`}
        ${ctx.members.map((m) => html`<option value=${String(m.user.id)}>${fullName(m.user)}</option>`)}<//>
    </div>
    <${FormError} error=${Object.keys(fields).length ? '' : error} />
    <div class="actions"><button class="btn btn-primary" disabled=${busy}>${busy ? 'Saving…' : 'Save changes'}</button></div>
  </form>`;
}

function Subtasks({ task, base, reload }) {
  const [title, setTitle] = useState('');
  const [renaming, setRenaming] = useState(null);
  const subs = [...(task.subtasks || [])].sort((a, b) => a.position - b.position || a.id - b.id);
  const done = subs.filter((s) => s.status === 'done').length;
  const act = async (fn) => { try { await fn(); await reload(); } catch (e) { notify(e.message, 'error'); } };
  return html`<section class="panel-section" aria-labelledby="subtasks-h">
    <h3 id="subtasks-h">Subtasks <span class="count">${done}/${subs.length}</span></h3>
    ${subs.length > 0 && html`<progress class="subtask-progress" max=${subs.length} value=${done} aria-label="Subtasks done">${done} of ${subs.length}</progress>`}
    <ul class="checklist">
      ${subs.map((s) => html`<li key=${s.id}>
        ${renaming && renaming.id === s.id
          ? html`<form class="inline-form" onSubmit=${(e) => { e.preventDefault(); const t = renaming.title.trim(); setRenaming(null); if (t) act(() => api('PUT', `${base}/subtasks/${s.id}`, { title: t })); }}>
              <label class="sr-only" for=${'ren-' + s.id}>Subtask title</label>
              <input id=${'ren-' + s.id} value=${renaming.title} autofocus onInput=${(e) => setRenaming({ id: s.id, title: e.currentTarget.value })} />
              <button class="btn btn-small">Save</button>
              <button type="button" class="btn btn-small btn-quiet" onClick=${() => setRenaming(null)}>Cancel</button></form>`
          : html`<label class="check"><input type="checkbox" checked=${s.status === 'done'}
                onChange=${(e) => act(() => api('PUT', `${base}/subtasks/${s.id}`, { status: e.currentTarget.checked ? 'done' : 'todo' }))} />
              <span class=${s.status === 'done' ? 'is-done' : ''}>${s.title}</span></label>
            <button type="button" class="btn-icon" aria-label=${`Rename subtask ${s.title}`} onClick=${() => setRenaming({ id: s.id, title: s.title })}><${Icon} name="pencil" /></button>
            <button type="button" class="btn-icon" aria-label=${`Delete subtask ${s.title}`} onClick=${() => act(() => api('DELETE', `${base}/subtasks/${s.id}`))}><${Icon} name="trash" /></button>`}
      </li>`)}
    </ul>
    <form class="inline-form" onSubmit=${(e) => { e.preventDefault(); const t = title.trim(); if (!t) return; setTitle(''); act(() => api('POST', `${base}/subtasks`, { title: t })); }}>
      <label class="sr-only" for="new-subtask">New subtask</label>
      <input id="new-subtask" value=${title} placeholder="Add a subtask" onInput=${(e) => setTitle(e.currentTarget.value)} />
      <button class="btn btn-small">Add</button>
    </form>
  </section>`;
}

function Comments({ task, base, user, role, reload }) {
  const [text, setText] = useState('');
  const [editing, setEditing] = useState(null);
  const [error, setError] = useState('');
  const comments = [...(task.comments || [])].sort((a, b) => (a.created_at < b.created_at ? -1 : 1));
  const act = async (fn) => { setError(''); try { await fn(); await reload(); return true; } catch (e) { setError(e.message); return false; } };
  return html`<section class="panel-section" aria-labelledby="comments-h">
    <h3 id="comments-h">Comments <span class="count">${comments.length}</span></h3>
    <ul class="comments">
      ${comments.map((c) => {
        const mine = c.user_id === user.id;
        return html`<li key=${c.id} class="comment">
          <${Avatar} user=${c.user} />
          <div class="comment-body">
            <p class="comment-head"><strong>${fullName(c.user) || 'Someone'}</strong> <time datetime=${c.created_at}>${formatDateTime(c.created_at)}</time>${c.updated_at !== c.created_at && ' · edited'}</p>
            ${editing && editing.id === c.id
              ? html`<form onSubmit=${async (e) => { e.preventDefault(); if (await act(() => api('PUT', `${base}/comments/${c.id}`, { content: editing.content }))) setEditing(null); }}>
                  <label class="sr-only" for=${'ec-' + c.id}>Edit comment</label>
                  <textarea id=${'ec-' + c.id} rows="3" value=${editing.content} onInput=${(e) => setEditing({ id: c.id, content: e.currentTarget.value })}></textarea>
                  <div class="actions"><button type="button" class="btn btn-small" onClick=${() => setEditing(null)}>Cancel</button><button class="btn btn-small btn-primary">Save</button></div></form>`
              : html`<p class="comment-text">${c.content}</p>`}
            ${!(editing && editing.id === c.id) && (mine || canManage(role)) && html`<p class="comment-actions">
              ${mine && html`<button type="button" class="link-btn" onClick=${() => setEditing({ id: c.id, content: c.content })}>Edit</button>`}
              <button type="button" class="link-btn" onClick=${() => act(() => api('DELETE', `${base}/comments/${c.id}`))}>Delete</button></p>`}
          </div>
        </li>`;
      })}
    </ul>
    <form onSubmit=${async (e) => { e.preventDefault(); if (!text.trim()) return; if (await act(() => api('POST', `${base}/comments`, { content: text }))) setText(''); }}>
      <label for="new-comment">Add a comment</label>
      <textarea id="new-comment" rows="3" value=${text} onInput=${(e) => setText(e.currentTarget.value)}></textarea>
      ${error && html`<p class="field-error" role="alert">${error}</p>`}
      <div class="actions"><button class="btn btn-primary btn-small">Comment</button></div>
    </form>
  </section>`;
}

function Files({ task, ctx, reload }) {
  const [uploads, setUploads] = useState([]); // {key, name, progress, error}
  const [over, setOver] = useState(false);
  const [confirm, setConfirm] = useState(null);
  const input = useRef(null);
  const projectId = ctx.project.id;
  const names = new Map(ctx.members.map((m) => [m.user.id, fullName(m.user)]));
  const files = [...(task.files || [])].sort((a, b) => (a.created_at < b.created_at ? 1 : -1));

  const send = (list) => {
    const items = [...list].map((f, i) => ({ key: `${Date.now()}-${i}-${f.name}`, name: f.name, progress: 0, error: '', file: f }));
    setUploads((u) => [...u, ...items]);
    const update = (key, patch) => setUploads((u) => u.map((x) => (x.key === key ? { ...x, ...patch } : x)));
    Promise.all(items.map(async (it) => {
      // The server refuses these too, but only after the whole body was sent.
      if (it.file.size > MAX_FILE_BYTES) {
        update(it.key, { error: `${it.name} is ${formatSize(it.file.size)}; a file may be 10 MB at most.` });
        return;
      }
      try {
        await upload(projectId, it.file, task.id, (p) => update(it.key, { progress: p }));
        setUploads((u) => u.filter((x) => x.key !== it.key));
      } catch (e) { update(it.key, { error: e.message }); }
    })).then(reload);
  };

  return html`<section class=${'panel-section dropzone' + (over ? ' is-over' : '')} aria-labelledby="files-h"
      onDragOver=${(e) => { if ([...e.dataTransfer.types].includes('Files')) { e.preventDefault(); setOver(true); } }}
      onDragLeave=${() => setOver(false)}
      onDrop=${(e) => { if (e.dataTransfer.files.length) { e.preventDefault(); setOver(false); send(e.dataTransfer.files); } }}>
    <h3 id="files-h">Files <span class="count">${files.length}</span></h3>
    <ul class="files">
      ${files.map((f) => html`<li key=${f.id} class="file">
        <div class="file-main"><span class="file-name">${f.original_name}</span>
          <span class="muted">${formatSize(f.file_size)} · ${names.get(f.uploaded_by_id) || 'a former member'}</span></div>
        <button type="button" class="btn btn-small" onClick=${() => download(projectId, f).catch((e) => notify(e.message, 'error'))}>Download<span class="sr-only"> ${f.original_name}</span></button>
        <button type="button" class="btn btn-small btn-danger-quiet" onClick=${() => setConfirm(f)}>Delete<span class="sr-only"> ${f.original_name}</span></button>
      </li>`)}
      ${uploads.map((u) => html`<li key=${u.key} class="file uploading">
        <div class="file-main"><span class="file-name">${u.name}</span>
          ${u.error ? html`<span class="field-error" role="alert">${u.error}</span>`
            : html`<progress max="1" value=${u.progress} aria-label=${`Uploading ${u.name}`}></progress>`}</div>
        ${u.error && html`<button type="button" class="btn btn-small" onClick=${() => setUploads((x) => x.filter((y) => y.key !== u.key))}>Dismiss</button>`}
      </li>`)}
    </ul>
    <div class="drop-hint">
      <input ref=${input} id="file-input" type="file" multiple class="sr-only" onChange=${(e) => { send(e.currentTarget.files); e.currentTarget.value = ''; }} />
      <label for="file-input" class="btn btn-small">Choose files</label>
      <span class="muted">or drop them here (up to 10 MB each)</span>
    </div>
    ${confirm && html`<${Confirm} title="Delete file?" text=${`“${confirm.original_name}” will be deleted for everyone.`}
      onClose=${() => setConfirm(null)}
      onConfirm=${async () => { try { await api('DELETE', `/projects/${projectId}/files/${confirm.id}`); notify('File deleted.'); setConfirm(null); reload(); } catch (e) { notify(e.message, 'error'); } }} />`}
  </section>`;
}

function Labels({ task, ctx, role, base, reload, onLabelsChanged }) {
  const [adding, setAdding] = useState('');
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const [color, setColor] = useState('#2563eb');
  const { error, fields, run } = useAction();
  const attached = task.labels || [];
  const free = ctx.labels.filter((l) => !attached.some((a) => a.id === l.id));
  const act = async (fn) => { try { await fn(); await reload(); } catch (e) { notify(e.message, 'error'); } };
  return html`<section class="panel-section" aria-labelledby="labels-h">
    <h3 id="labels-h">Labels</h3>
    <ul class="label-list">
      ${attached.map((l) => html`<li key=${l.id} class="label" style=${{ '--c': l.color }}>${l.name}
        <button type="button" class="label-x" aria-label=${`Remove label ${l.name}`} onClick=${() => act(() => api('DELETE', `${base}/labels/${l.id}`))}>×</button></li>`)}
      ${attached.length === 0 && html`<li class="muted">No labels</li>`}
    </ul>
    ${free.length > 0 && html`<form class="inline-form" onSubmit=${(e) => { e.preventDefault(); if (adding) { const id = adding; setAdding(''); act(() => api('POST', `${base}/labels/${id}`)); } }}>
      <label class="sr-only" for="add-label">Add a label</label>
      <select id="add-label" value=${adding} onChange=${(e) => setAdding(e.currentTarget.value)}>
        <option value="">Choose a label…</option>
        ${free.map((l) => html`<option value=${String(l.id)}>${l.name}</option>`)}
      </select>
      <button class="btn btn-small">Attach</button></form>`}
    ${canManage(role) && !creating && html`<button type="button" class="link-btn" onClick=${() => setCreating(true)}>Create a label</button>`}
    ${creating && html`<form class="label-create" onSubmit=${(e) => {
      e.preventDefault();
      run(async () => {
        const l = await api('POST', `/projects/${ctx.project.id}/labels`, { name, color });
        onLabelsChanged([...ctx.labels, l]);
        await api('POST', `${base}/labels/${l.id}`);
        setName(''); setCreating(false);
        await reload();
      });
    }}>
      <${Field} label="Label name" name="name" value=${name} onInput=${setName} error=${fields.name} />
      <${Field} label="Colour" name="color" type="color" value=${color} onInput=${setColor} />
      <${FormError} error=${Object.keys(fields).length ? '' : error} />
      <div class="actions"><button type="button" class="btn btn-small" onClick=${() => setCreating(false)}>Cancel</button><button class="btn btn-small btn-primary">Create and attach</button></div>
    </form>`}
  </section>`;
}

export function TaskPanel({ user, role, ctx, taskId, onClose, onChanged, onLabelsChanged }) {
  const [task, setTask] = useState(null);
  const [error, setError] = useState('');
  const [confirm, setConfirm] = useState(false);
  const base = `/projects/${ctx.project.id}/tasks/${taskId}`;
  const reload = async () => {
    try {
      const t = await api('GET', base);
      setTask(t);
      onChanged(t);
    } catch (e) { setError(e.message); }
  };
  useEffect(() => { api('GET', base).then(setTask, (e) => setError(e.message)); }, [taskId]);
  const remove = async () => {
    try {
      await api('DELETE', base);
      notify('Task deleted.');
      onChanged(null);
      onClose();
    } catch (e) { notify(e.message, 'error'); }
  };
  return html`<${Modal} title=${task ? task.title : 'Task'} onClose=${onClose} wide>
    ${error && html`<p class="form-error" role="alert">${error}</p>`}
    ${!task && !error && html`<p class="muted">Loading task…</p>`}
    ${task && html`<div class="task-grid">
      <div class="task-main">
        <${Details} key=${task.updated_at} task=${task} ctx=${ctx} onSaved=${() => reload()} />
        <${Subtasks} task=${task} base=${base} reload=${reload} />
        <${Comments} task=${task} base=${base} user=${user} role=${role} reload=${reload} />
      </div>
      <div class="task-side">
        <${Labels} task=${task} ctx=${ctx} role=${role} base=${base} reload=${reload} onLabelsChanged=${onLabelsChanged} />
        <${Files} task=${task} ctx=${ctx} reload=${reload} />
        <section class="panel-section">
          <p class="muted">Created by ${fullName(task.created_by)} · ${formatDateTime(task.created_at)}</p>
          ${task.completed_at && html`<p class="muted">Completed ${formatDateTime(task.completed_at)}</p>`}
          <button type="button" class="btn btn-small btn-danger-quiet" onClick=${() => setConfirm(true)}>Delete task</button>
        </section>
      </div>
    </div>`}
    ${confirm && html`<${Confirm} title="Delete task?" text=${`“${task.title}” will be deleted with its subtasks and comments.`} onClose=${() => setConfirm(false)} onConfirm=${remove} />`}
  <//>`;
}
