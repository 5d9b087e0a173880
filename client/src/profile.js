// The signed-in user's name, avatar and password.
import { html, useState, useTitle, Field, FormError, useAction, notify, Avatar } from './ui.js';
import { api } from './api.js';

export function Profile({ user, onChange }) {
  useTitle('Profile');
  const [form, setForm] = useState({ first_name: user.first_name, last_name: user.last_name, avatar: user.avatar });
  const [pw, setPw] = useState({ current_password: '', new_password: '' });
  const profile = useAction();
  const password = useAction();
  const saveProfile = (e) => {
    e.preventDefault();
    profile.run(async () => {
      if (form.avatar && !/^https?:\/\//.test(form.avatar)) {
        const err = new Error('Please check the marked fields.');
        err.fields = { avatar: 'Use a web address starting with https://.' };
        throw err;
      }
      const u = await api('PUT', '/auth/profile', form);
      onChange(u);
      notify('Profile saved.');
    });
  };
  const savePassword = (e) => {
    e.preventDefault();
    password.run(async () => {
      await api('PUT', '/auth/change-password', pw);
      setPw({ current_password: '', new_password: '' });
      notify('Password changed.');
    });
  };
  return html`<main class="page page-narrow" id="main">
    <h1>Profile</h1>
    <form class="panel" onSubmit=${saveProfile} novalidate aria-labelledby="profile-h">
      <h2 id="profile-h">About you</h2>
      <div class="profile-who"><${Avatar} user=${{ ...user, avatar: form.avatar }} size="lg" /><div><strong>${user.email}</strong><p class="muted">Your e-mail address is your sign-in and cannot be changed here.</p></div></div>
      <div class="row2">
        <${Field} label="First name" name="first_name" value=${form.first_name} onInput=${(v) => setForm({ ...form, first_name: v })} error=${profile.fields.first_name} />
        <${Field} label="Last name" name="last_name" value=${form.last_name} onInput=${(v) => setForm({ ...form, last_name: v })} error=${profile.fields.last_name} />
      </div>
      <${Field} label="Avatar URL" name="avatar" type="url" value=${form.avatar} onInput=${(v) => setForm({ ...form, avatar: v })} error=${profile.fields.avatar} hint="A link to a square picture; without one, your initials are shown." />
      <${FormError} error=${Object.keys(profile.fields).length ? '' : profile.error} />
      <div class="actions"><button class="btn btn-primary" disabled=${profile.busy}>Save profile</button></div>
    </form>
    <form class="panel" onSubmit=${savePassword} novalidate aria-labelledby="pw-h">
      <h2 id="pw-h">Change password</h2>
      <${Field} label="Current password" name="current_password" type="password" autocomplete="current-password" value=${pw.current_password} onInput=${(v) => setPw({ ...pw, current_password: v })} error=${password.fields.current_password} />
      <${Field} label="New password" name="new_password" type="password" autocomplete="new-password" hint="At least 6 characters." value=${pw.new_password} onInput=${(v) => setPw({ ...pw, new_password: v })} error=${password.fields.new_password} />
      <${FormError} error=${Object.keys(password.fields).length ? '' : password.error} />
      <div class="actions"><button class="btn btn-primary" disabled=${password.busy}>Change password</button></div>
    </form>
  </main>`;
}
