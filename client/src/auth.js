// Sign-in and registration.
import { html, useState, Field, FormError, useAction, useTitle, ROOT } from './ui.js';
import { api } from './api.js';

const REASONS = {
  expired: 'Your session has ended. Please sign in again to continue where you were.',
  signedout: 'You have signed out.',
};

function AuthCard({ title, children, footer }) {
  return html`<main class="auth" id="main">
    <div class="auth-card">
      <p class="auth-brand"><span class="logo" aria-hidden="true">T</span> Tarnwell</p>
      <h1>${title}</h1>
      ${children}
      <p class="auth-footer">${footer}</p>
    </div>
  </main>`;
}

export function SignIn({ onSignedIn, reason }) {
  useTitle('Sign in');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const { busy, error, fields, run } = useAction();
  const submit = (e) => {
    e.preventDefault();
    run(async () => onSignedIn(await api('POST', '/auth/login', { email, password })));
  };
  const next = new URLSearchParams(location.search).get('next');
  return html`<${AuthCard} title="Sign in" footer=${html`New here? <a href=${`${ROOT}/register${next ? '?next=' + encodeURIComponent(next) : ''}`}>Create an account</a>`}>
    ${REASONS[reason] && html`<p class=${'banner' + (reason === 'expired' ? ' banner-warn' : '')} role="status">${REASONS[reason]}</p>`}
    <form onSubmit=${submit} novalidate>
      <${Field} label="E-mail" name="email" type="email" autocomplete="username" value=${email} onInput=${setEmail} error=${fields.email} required />
      <${Field} label="Password" name="password" type="password" autocomplete="current-password" value=${password} onInput=${setPassword} error=${fields.password} required />
      <${FormError} error=${Object.keys(fields).length ? '' : error} />
      <button class="btn btn-primary btn-wide" disabled=${busy}>${busy ? 'Signing in…' : 'Sign in'}</button>
    </form>
  <//>`;
}

export function Register({ onSignedIn }) {
  useTitle('Create an account');
  const [form, setForm] = useState({ first_name: '', last_name: '', email: '', password: '' });
  const set = (k) => (v) => setForm({ ...form, [k]: v });
  const { busy, error, fields, run } = useAction();
  const submit = (e) => {
    e.preventDefault();
    run(async () => onSignedIn(await api('POST', '/auth/register', form)));
  };
  return html`<${AuthCard} title="Create an account" footer=${html`Have an account? <a href="${ROOT}/signin">Sign in</a>`}>
    <form onSubmit=${submit} novalidate>
      <div class="row2">
        <${Field} label="First name" name="first_name" autocomplete="given-name" value=${form.first_name} onInput=${set('first_name')} error=${fields.first_name} required />
        <${Field} label="Last name" name="last_name" autocomplete="family-name" value=${form.last_name} onInput=${set('last_name')} error=${fields.last_name} required />
      </div>
      <${Field} label="E-mail" name="email" type="email" autocomplete="email" value=${form.email} onInput=${set('email')} error=${fields.email} required />
      <${Field} label="Password" name="password" type="password" autocomplete="new-password" hint="At least 6 characters." value=${form.password} onInput=${set('password')} error=${fields.password} required />
      <${FormError} error=${Object.keys(fields).length ? '' : error} />
      <button class="btn btn-primary btn-wide" disabled=${busy}>${busy ? 'Creating…' : 'Create account'}</button>
    </form>
  <//>`;
}
