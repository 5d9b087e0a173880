// A project's members: their roles, adding by e-mail, changing a role, removing.
import { html, useState, useEffect, useTitle, Field, FormError, useAction, notify, Avatar, fullName, roleIn, canManage, Confirm, ROOT } from './ui.js';
import { api } from './api.js';
import { loadProjectContext } from './board.js';

const ROLES = ['member', 'manager'];
const cap = (s) => s.charAt(0).toUpperCase() + s.slice(1);

export function Members({ user, projectId }) {
  const [ctx, setCtx] = useState(null);
  const [error, setError] = useState('');
  const [email, setEmail] = useState('');
  const [newRole, setNewRole] = useState('member');
  const [confirm, setConfirm] = useState(null);
  const { busy, error: addError, fields, run } = useAction();
  useTitle(ctx ? `Members of ${ctx.project.name}` : 'Members');

  const load = () => loadProjectContext(projectId).then(setCtx, (e) => setError(e.message));
  useEffect(() => { load(); }, [projectId]);

  if (error) return html`<main class="page" id="main"><h1>Members</h1><p class="form-error" role="alert">${error}</p></main>`;
  if (!ctx) return html`<main class="page" id="main"><p class="muted">Loading members…</p></main>`;
  const { project, members } = ctx;
  const role = roleIn(project, user, members);
  const manage = canManage(role);

  const add = (e) => {
    e.preventDefault();
    run(async () => {
      await api('POST', `/projects/${projectId}/members/by-email`, { email: email.trim(), role: newRole });
      notify(`${email.trim()} was added as ${newRole}.`);
      setEmail('');
      await load();
    });
  };
  const changeRole = async (m, r) => {
    try {
      await api('PUT', `/projects/${projectId}/members/${m.user.id}`, { role: r });
      notify(`${fullName(m.user)} is now ${r}.`);
    } catch (e) { notify(e.message, 'error'); }
    load();
  };
  const remove = async (m) => {
    try {
      await api('DELETE', `/projects/${projectId}/members/${m.user.id}`);
      notify(`${fullName(m.user)} was removed from the project.`);
      setConfirm(null);
      load();
    } catch (e) { notify(e.message, 'error'); }
  };

  return html`<main class="page" id="main">
    <p><a class="back" href="${ROOT}/projects/${projectId}">Back to the board</a></p>
    <div class="page-head"><h1>Members of ${project.name}</h1></div>
    ${!manage && html`<p class="banner">Only the owner or a manager can change who is in this project.</p>`}
    ${manage && html`<form class="add-member" onSubmit=${add} novalidate aria-labelledby="add-h">
      <h2 id="add-h">Add a member</h2>
      <div class="row-add">
        <${Field} label="E-mail address" name="email" type="email" value=${email} onInput=${setEmail} error=${fields.email} hint="They need an account already." />
        <${Field} label="Role" name="role" as="select" value=${newRole} onInput=${setNewRole}>
          ${ROLES.map((r) => html`<option value=${r}>${cap(r)}</option>`)}<//>
        <button class="btn btn-primary" disabled=${busy}>Add member</button>
      </div>
      <${FormError} error=${Object.keys(fields).length ? '' : addError} />
    </form>`}
    <table class="members">
      <caption class="sr-only">Members and their roles</caption>
      <thead><tr><th scope="col">Name</th><th scope="col">E-mail</th><th scope="col">Role</th>${manage && html`<th scope="col"><span class="sr-only">Actions</span></th>`}</tr></thead>
      <tbody>
        ${members.map((m) => {
          const isOwner = m.user.id === project.owner_id;
          const r = isOwner ? 'owner' : (m.role || 'member');
          return html`<tr key=${m.user.id} data-member=${m.user.email}>
            <td><span class="who"><${Avatar} user=${m.user} /> ${fullName(m.user)}</span></td>
            <td class="email">${m.user.email}</td>
            <td>${manage && !isOwner
              ? html`<label class="sr-only" for=${'role-' + m.user.id}>Role of ${fullName(m.user)}</label>
                <select id=${'role-' + m.user.id} value=${r} onChange=${(e) => changeRole(m, e.currentTarget.value)}>
                  ${[...new Set([...ROLES, r])].map((x) => html`<option value=${x}>${cap(x)}</option>`)}</select>`
              : html`<span class="chip">${r}</span>`}</td>
            ${manage && html`<td>${!isOwner && html`<button type="button" class="btn btn-small btn-danger-quiet" onClick=${() => setConfirm(m)}>Remove<span class="sr-only"> ${fullName(m.user)}</span></button>`}</td>`}
          </tr>`;
        })}
      </tbody>
    </table>
    ${confirm && html`<${Confirm} title="Remove member?" text=${`${fullName(confirm.user)} will no longer see this project.`} action="Remove"
      onClose=${() => setConfirm(null)} onConfirm=${() => remove(confirm)} />`}
  </main>`;
}
