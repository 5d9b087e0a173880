// The application shell: who is signed in, the header, and which screen the URL shows.
import { html, render, useState, useEffect, useLocation, navigate, Notice, ROOT, Avatar, fullName } from './ui.js';
import { api, token, setToken, whenSessionLost } from './api.js';
import { SignIn, Register } from './auth.js';
import { ProjectList } from './projects.js';
import { Board } from './board.js';
import { Members } from './members.js';
import { Profile } from './profile.js';

const PUBLIC = [`${ROOT}/signin`, `${ROOT}/register`];

function signInUrl(reason) {
  const here = location.pathname + location.search;
  const next = PUBLIC.includes(location.pathname) ? '' : here;
  const q = new URLSearchParams();
  if (next && next !== `${ROOT}/`) q.set('next', next);
  if (reason) q.set('reason', reason);
  const s = q.toString();
  return `${ROOT}/signin${s ? '?' + s : ''}`;
}

function App() {
  const { path, query } = useLocation();
  const [user, setUser] = useState(undefined); // undefined: not known yet

  useEffect(() => {
    whenSessionLost(() => { setUser(null); navigate(signInUrl('expired'), { replace: true }); });
    if (!token()) { setUser(null); return; }
    api('GET', '/auth/profile').then(setUser, () => setUser(null));
  }, []);

  const onSignedIn = (auth) => {
    setToken(auth.token);
    setUser(auth.user);
    const next = query.get('next');
    navigate(next && next.startsWith(`${ROOT}/`) ? next : `${ROOT}/`, { replace: true });
  };
  const signOut = () => {
    setToken(null);
    setUser(null);
    navigate(`${ROOT}/signin?reason=signedout`, { replace: true });
  };

  useEffect(() => {
    if (user === null && !PUBLIC.includes(path)) navigate(signInUrl(''), { replace: true });
    if (user && PUBLIC.includes(path)) navigate(`${ROOT}/`, { replace: true });
  }, [user, path]);

  if (user === undefined) return html`<p class="boot">Loading Tarnwell…</p>`;

  let screen = null;
  let m;
  if (path === `${ROOT}/signin`) screen = html`<${SignIn} onSignedIn=${onSignedIn} reason=${query.get('reason')} />`;
  else if (path === `${ROOT}/register`) screen = html`<${Register} onSignedIn=${onSignedIn} />`;
  else if (!user) screen = null;
  else if (path === `${ROOT}/` || path === ROOT) screen = html`<${ProjectList} user=${user} />`;
  else if (path === `${ROOT}/profile`) screen = html`<${Profile} user=${user} onChange=${setUser} />`;
  else if ((m = /^\/app\/projects\/(\d+)\/members$/.exec(path))) screen = html`<${Members} user=${user} projectId=${Number(m[1])} />`;
  else if ((m = /^\/app\/projects\/(\d+)(?:\/tasks\/(\d+))?$/.exec(path))) {
    screen = html`<${Board} user=${user} projectId=${Number(m[1])} taskId=${m[2] ? Number(m[2]) : null} query=${query} />`;
  } else {
    screen = html`<main class="page" id="main"><h1>Page not found</h1><p>There is nothing at this address. <a href="${ROOT}/">Go to your projects</a>.</p></main>`;
  }

  return html`
    <a class="skip-link" href="#main">Skip to content</a>
    ${user && html`<header class="topbar">
      <a class="brand" href="${ROOT}/"><span class="logo" aria-hidden="true">T</span><span>Tarnwell</span></a>
      <nav aria-label="Main" class="topnav">
        <a href="${ROOT}/" aria-current=${path === `${ROOT}/` ? 'page' : undefined}>Projects</a>
        <a href="${ROOT}/profile" class="me" aria-current=${path === `${ROOT}/profile` ? 'page' : undefined}>
          <${Avatar} user=${user} /><span class="me-name">${fullName(user)}</span></a>
        <button type="button" class="btn btn-quiet" onClick=${signOut}>Sign out</button>
      </nav>
    </header>`}
    ${screen}
    <${Notice} />`;
}

const root = document.getElementById('app');
root.textContent = '';
render(html`<${App} />`, root);
