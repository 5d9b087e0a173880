// The API on this origin: the envelope unwrapped, failures turned into errors whose text a
// person can read, each put next to the field it concerns when it names one.

const TOKEN_KEY = 'tarnwell.token';
const BASE = '/api/v1';

export function token() { return localStorage.getItem(TOKEN_KEY); }
export function setToken(t) {
  if (t) localStorage.setItem(TOKEN_KEY, t); else localStorage.removeItem(TOKEN_KEY);
}

// Called once when a signed-in request is refused for its token (expired or revoked).
let onSessionLost = () => {};
export function whenSessionLost(fn) { onSessionLost = fn; }

export class ApiError extends Error {
  constructor(status, message, fields = {}) {
    super(message);
    this.status = status;
    this.fields = fields; // JSON key -> message
  }
}

// Binding failures name the record field ("FirstName") and the rule ("min").
const FIELD_KEYS = {
  Email: 'email', Password: 'password', FirstName: 'first_name', LastName: 'last_name',
  CurrentPassword: 'current_password', NewPassword: 'new_password', Name: 'name',
  Title: 'title', Content: 'content', UserID: 'user_id', Role: 'role', Color: 'color',
};
const RULE_TEXT = {
  required: 'Please fill this in.',
  email: 'Enter an e-mail address such as name@example.com.',
  min: 'Use at least 6 characters.',
};
// Fixed server messages, in plain words and on the field they concern.
const MESSAGES = {
  'Invalid email or password': ['password', 'That e-mail address and password do not match an account.'],
  'User with this email already exists': ['email', 'An account with this e-mail address exists already. Sign in instead.'],
  'Current password is incorrect': ['current_password', 'This is not your current password.'],
  'User not found': ['email', 'Nobody has an account with this e-mail address yet.'],
  'User is already a member of this project': ['email', 'This person is a member already.'],
  'Insufficient permissions': [null, 'Only the project owner or a manager may do this.'],
  'Only project owner can delete project': [null, 'Only the project owner may delete it.'],
  'File size too large (max 10MB)': [null, 'This file is larger than 10 MB, the most a file may be.'],
  'Access denied to project': [null, 'You are not a member of this project.'],
  'Project not found': [null, 'This project does not exist, or it was deleted.'],
  'Task not found': [null, 'This task does not exist, or it was deleted.'],
  'Label already exists': ['name', 'A label of this name exists already.'],
  'Invalid color: must be #rrggbb': ['color', 'Choose a colour such as #2563eb.'],
  'Email required': ['email', 'Please fill this in.'],
  'Only the author can edit a comment': [null, 'Only its author can edit a comment.'],
};

export function explain(status, body) {
  const fields = {};
  let message = (body && body.error) || '';
  if (message === 'Validation failed' && body.data && body.data.error) {
    const text = body.data.error;
    for (const line of text.split('\n')) {
      const m = /Error:Field validation for '(\w+)' failed on the '(\w+)' tag/.exec(line);
      if (m) fields[FIELD_KEYS[m[1]] || m[1].toLowerCase()] = RULE_TEXT[m[2]] || 'This value is not accepted.';
    }
    message = Object.keys(fields).length ? 'Please check the marked fields.' : 'The server could not read this form.';
  } else if (MESSAGES[message]) {
    const [field, text] = MESSAGES[message];
    if (field) fields[field] = text;
    message = text;
  } else if (!message) {
    message = status >= 500 ? 'The server failed. Please try again in a moment.'
      : status === 0 ? 'The server cannot be reached. Check your connection.'
        : `The request was refused (${status}).`;
  }
  return new ApiError(status, message, fields);
}

function headers(json) {
  const h = {};
  if (json) h['Content-Type'] = 'application/json';
  const t = token();
  if (t) h.Authorization = `Bearer ${t}`;
  return h;
}

function sessionRefused(status, body) {
  return status === 401 && token() && body &&
    ['Invalid token', 'User not found', 'Authorization header required'].includes(body.error);
}

// Returns the whole envelope; `api` below returns its data.
export async function request(method, path, body, { raw = false } = {}) {
  let res;
  try {
    res = await fetch(BASE + path, {
      method,
      headers: headers(body !== undefined),
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch {
    throw explain(0, null);
  }
  if (raw && res.ok) return res;
  let parsed = null;
  const type = res.headers.get('Content-Type') || '';
  if (type.startsWith('application/json')) parsed = await res.json().catch(() => null);
  if (sessionRefused(res.status, parsed)) {
    setToken(null);
    onSessionLost();
    // The sign-in page says why; nothing else needs to.
    throw new ApiError(401, '');
  }
  if (!res.ok || !parsed || parsed.success === false) throw explain(res.status, parsed);
  parsed.headers = res.headers;
  return parsed;
}

export async function api(method, path, body) {
  return (await request(method, path, body)).data;
}

// Uploads one file with progress (fetch reports none for uploads).
export function upload(projectId, file, taskId, onProgress) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', `${BASE}/projects/${projectId}/files`);
    const t = token();
    if (t) xhr.setRequestHeader('Authorization', `Bearer ${t}`);
    xhr.upload.onprogress = (e) => { if (e.lengthComputable) onProgress(e.loaded / e.total); };
    xhr.onload = () => {
      let body = null;
      try { body = JSON.parse(xhr.responseText); } catch { /* not JSON */ }
      if (sessionRefused(xhr.status, body)) { setToken(null); onSessionLost(); }
      if (xhr.status >= 200 && xhr.status < 300 && body && body.success) resolve(body.data);
      else reject(explain(xhr.status, body));
    };
    xhr.onerror = () => reject(explain(0, null));
    const form = new FormData();
    form.append('file', file, file.name);
    if (taskId) form.append('task_id', String(taskId));
    xhr.send(form);
  });
}

// Downloads a file through the API (it needs the token, so a plain link cannot).
export async function download(projectId, file) {
  const res = await request('GET', `/projects/${projectId}/files/${file.id}`, undefined, { raw: true });
  const blob = await res.blob();
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = file.original_name || 'download';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
