// Builds the API reference from the definitions below: docs/openapi.json (OpenAPI 3.1, served
// by the server at GET /api/v1/openapi.json) and docs/API.md (the same, for people).
//   node tools/openapi/build.mjs           writes both files
//   node tools/openapi/build.mjs --check   fails when either differs from what it would write
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// ---- schema helpers ------------------------------------------------------------------------

const ref = (name) => ({ $ref: `#/components/schemas/${name}` });
const orNull = (schema) => ({ anyOf: [schema, { type: 'null' }] });
const listOrNull = (name) => ({ type: ['array', 'null'], items: ref(name) });
const int = { type: 'integer', minimum: 0 };
const intOrNull = { type: ['integer', 'null'], minimum: 0 };
const text = { type: 'string' };
const time = { type: 'string', format: 'date-time' };
const timeOrNull = { type: ['string', 'null'], format: 'date-time' };

// An object whose keys are all present, in this order, and no others.
function exact(properties, description) {
  const schema = {
    type: 'object',
    additionalProperties: false,
    required: Object.keys(properties),
    properties,
  };
  if (description) schema.description = description;
  return schema;
}

const common = {
  id: int,
  created_at: time,
  updated_at: time,
  deleted_at: timeOrNull,
};

const emptyNote =
  'Where a record is embedded but was not loaded, it appears as the empty record: every ' +
  'field zero ("id" 0, "" texts, "0001-01-01T00:00:00Z" times, null lists).';

const schemas = {
  User: exact(
    {
      ...common,
      email: text,
      first_name: text,
      last_name: text,
      avatar: text,
      role: { type: 'string', description: 'The system role ("member" by default); not a project role.' },
      projects: listOrNull('Project'),
      owned_projects: listOrNull('Project'),
      tasks: listOrNull('Task'),
      comments: listOrNull('Comment'),
      file_uploads: listOrNull('FileUpload'),
    },
    'An account. The password hash is never part of it. ' + emptyNote,
  ),
  Project: exact(
    {
      ...common,
      name: text,
      description: text,
      status: { type: 'string', description: 'Free text; "active" when created.' },
      start_date: timeOrNull,
      end_date: timeOrNull,
      color: text,
      owner_id: int,
      owner: ref('User'),
      members: listOrNull('User'),
      tasks: listOrNull('Task'),
      files: listOrNull('FileUpload'),
    },
    'A project. "members" lists users (their "role" is the system role); project roles are ' +
      'listed by GET /api/v1/projects/{project_id}/members. ' + emptyNote,
  ),
  Task: exact(
    {
      ...common,
      title: text,
      description: text,
      status: { type: 'string', description: 'Free text; "todo" when created; "done" means completed.' },
      priority: { type: 'string', description: 'Free text; "medium" by default.' },
      due_date: timeOrNull,
      completed_at: timeOrNull,
      position: { type: 'integer' },
      project_id: int,
      assigned_to_id: intOrNull,
      created_by_id: int,
      project: ref('Project'),
      assigned_to: orNull(ref('User')),
      created_by: ref('User'),
      comments: listOrNull('Comment'),
      files: listOrNull('FileUpload'),
      subtasks: listOrNull('Subtask'),
      labels: { ...listOrNull('Label'), description: 'Attached labels, in the order they were attached.' },
    },
    'A task. ' + emptyNote,
  ),
  TaskSummary: exact(
    {
      ...common,
      title: text,
      description: text,
      status: text,
      priority: text,
      due_date: timeOrNull,
      completed_at: timeOrNull,
      position: { type: 'integer' },
      project_id: int,
      assigned_to_id: intOrNull,
      created_by_id: int,
      assigned_to: orNull(ref('UserFields')),
      created_by: ref('UserFields'),
      labels: { type: 'array', items: ref('LabelFields'), description: 'In the order they were attached.' },
      comment_count: { ...int, description: 'Live comments of the task.' },
      subtask_count: { ...int, description: 'Live subtasks of the task.' },
      subtasks_done: { ...int, description: 'Live subtasks with status "done".' },
      file_count: { ...int, description: 'Live files attached to the task.' },
    },
    'A task as a board card (view=summary): no project and no nested comments, subtasks or ' +
      'files, but their counts.',
  ),
  Subtask: exact(
    {
      ...common,
      title: text,
      description: text,
      status: text,
      position: { type: 'integer' },
      completed_at: timeOrNull,
      parent_task_id: int,
      assigned_to_id: intOrNull,
      parent_task: ref('Task'),
      assigned_to: orNull(ref('User')),
    },
    'A subtask. ' + emptyNote,
  ),
  Comment: exact(
    {
      ...common,
      content: text,
      task_id: int,
      user_id: int,
      task: ref('Task'),
      user: ref('User'),
    },
    'A comment; "user" is its author. ' + emptyNote,
  ),
  Label: exact(
    {
      ...common,
      name: text,
      color: { type: 'string', description: '"#rrggbb"; "#6b7280" by default.' },
      project_id: int,
      project: ref('Project'),
      tasks: listOrNull('Task'),
    },
    'A label of a project. ' + emptyNote,
  ),
  FileUpload: exact(
    {
      ...common,
      file_name: text,
      original_name: text,
      file_path: text,
      file_size: int,
      mime_type: text,
      description: text,
      uploaded_by_id: int,
      project_id: intOrNull,
      task_id: intOrNull,
      uploaded_by: ref('User'),
      project: orNull(ref('Project')),
      task: orNull(ref('Task')),
    },
    'A stored file. ' + emptyNote,
  ),
  UserFields: exact(
    { ...common, email: text, first_name: text, last_name: text, avatar: text, role: text },
    'A user\'s own fields, without association keys (in TaskSummary).',
  ),
  LabelFields: exact(
    { ...common, name: text, color: text, project_id: int },
    'A label\'s own fields, without association keys (in TaskSummary).',
  ),
  Membership: exact(
    {
      id: int,
      user: ref('User'),
      role: { type: 'string', description: 'The project role: free text; "owner" and "manager" may manage the project.' },
      created_at: time,
    },
    'A live membership of a project.',
  ),
  Auth: exact({ token: { type: 'string', description: 'A bearer token.' }, user: ref('User') }),
  Health: exact({ message: { const: 'Tarnwell API is running' }, status: { const: 'ok' } }),
  Readiness: exact({
    database: { type: 'string', description: '"ok", or why the store did not answer.' },
    status: { enum: ['ok', 'unavailable'] },
  }),
  BindingError: exact(
    {
      success: { const: false },
      message: { const: '' },
      data: exact({ error: { type: 'string', description: 'What failed to bind, e.g. "Key: \'CreateTaskRequest.Title\' Error:Field validation for \'Title\' failed on the \'required\' tag".' } }),
      error: { const: 'Validation failed' },
    },
    'A body that does not bind: not JSON, a value of the wrong type, or a rule not met.',
  ),
};

// ---- request bodies ------------------------------------------------------------------------

// Binding rules: "required" (a non-empty text, a non-zero number), "email", "min=N" (at least
// N characters). Keys a route does not know are ignored; a missing key is the empty value.
function body(name, fields, description) {
  const properties = {};
  const required = [];
  for (const [key, f] of Object.entries(fields)) {
    properties[key] = { ...f.schema };
    if (f.rules) {
      properties[key].description =
        (f.schema.description ? f.schema.description + ' ' : '') + `Rules: ${f.rules}.`;
      if (f.rules.includes('required')) required.push(key);
    }
  }
  const schema = { type: 'object', properties, description };
  if (required.length) schema.required = required;
  schemas[name] = schema;
  return name;
}
const field = (schema, rules) => ({ schema, rules });
const keep = ' Empty or absent keeps the stored value.';

// ---- operations ----------------------------------------------------------------------------

const paths = {};
const authErrors = [
  'Authorization header required',
  'Invalid authorization header format',
  'Invalid token',
  'User not found',
];
const projectParam = { name: 'project_id', in: 'path', required: true, schema: { type: 'string' }, description: 'The project id.' };
const pathParam = (name, description) => ({ name, in: 'path', required: true, schema: { type: 'string' }, description });

function success(message, data) {
  const properties = { success: { const: true }, message: { const: message } };
  if (data) properties.data = data;
  return exact(properties);
}

function failure(messages) {
  return exact({ success: { const: false }, message: { const: '' }, error: { enum: [...new Set(messages)] } });
}

// op(method, path, route): route has summary, description, tag, auth (bearer token needed),
// project (the project guard runs), params, body (a request schema name) or multipart,
// ok: [status, message, data schema] (or a ready response object in `answer`),
// errors: {status: [messages]}, binding (a body that fails to bind gives 400), store (reads the
// store without a guard, so it may answer 503).
function op(method, path, route) {
  const errors = {};
  const add = (status, messages) => {
    errors[status] = [...(errors[status] || []), ...messages];
  };
  if (route.auth) add(401, authErrors);
  if (route.project) {
    add(400, ['Project ID required']);
    add(403, ['Access denied to project']);
    add(404, ['Project not found']);
  }
  for (const [status, messages] of Object.entries(route.errors || {})) add(status, messages);
  // A store that cannot be read (by a guard or by the handler's own lookup).
  if (route.auth || route.project || route.store) add(503, ['Service temporarily unavailable']);
  if (route.binding) add(400, []);
  if (route.body) add(413, ['Request body too large']);

  const responses = {};
  if (route.ok) {
    const [status, message, data] = route.ok;
    responses[status] = {
      description: message,
      content: { 'application/json': { schema: success(message, data) } },
    };
  }
  Object.assign(responses, route.answers || {});
  for (const status of Object.keys(errors).sort()) {
    const messages = [...new Set(errors[status])];
    let schema = failure(messages);
    let description = messages.map((m) => `"${m}"`).join(', ');
    if (status === '400' && route.binding) {
      schema = messages.length ? { oneOf: [ref('BindingError'), schema] } : ref('BindingError');
      description = ['"Validation failed" (the body does not bind)', ...(messages.length ? [description] : [])].join(', ');
    }
    responses[status] = { description, content: { 'application/json': { schema } } };
    if (status === '503') {
      responses[status].description += ' (the database could not be read; try again)';
      responses[status].headers = {
        'Retry-After': { description: 'Seconds to wait before trying again.', schema: { const: '1' } },
      };
    }
  }
  if (route.auth || route.project || route.ok) {
    responses[500] = responses[500] || {
      description: 'A fault: the body is empty.',
    };
  }

  const operation = {
    tags: [route.tag],
    summary: route.summary,
    operationId: route.id,
  };
  if (route.description) operation.description = route.description;
  operation.parameters = [...(route.project ? [projectParam] : []), ...(route.params || [])];
  if (!operation.parameters.length) delete operation.parameters;
  if (route.body) {
    operation.requestBody = { required: true, content: { 'application/json': { schema: ref(route.body) } } };
  }
  if (route.multipart) operation.requestBody = route.multipart;
  operation.security = route.auth ? [{ bearer: [] }] : [];
  operation.responses = responses;
  paths[path] = paths[path] || {};
  paths[path][method] = operation;
}

const projectErrors500 = (...messages) => ({ 500: messages });
const listHeaders = {
  'X-Total-Count': { description: 'Paged answers only: the number of matching records.', schema: { type: 'integer' } },
  Link: {
    description:
      'Paged answers only: RFC 8288 links "first", "prev" (not on page 1), "next" (not on the last page) and "last", relative to the list\'s path, with the request\'s other parameters kept.',
    schema: { type: 'string' },
  },
};
const pageParams = [
  { name: 'page', in: 'query', schema: { type: 'integer', minimum: 1 }, description: 'Page number, from 1. Giving page or per_page turns paging on (and the X-Total-Count and Link headers). A page past the end is empty.' },
  { name: 'per_page', in: 'query', schema: { type: 'integer', minimum: 1, maximum: 100, default: 30 }, description: 'Records per page, 1 to 100; 30 when only page is given.' },
];
const pageErrors = [
  'Invalid page: must be a whole number from 1',
  'Invalid per_page: must be a whole number from 1 to 100',
];
const sortParam = (keys, fallback) => ({
  name: 'sort',
  in: 'query',
  schema: { type: 'string', enum: keys.flatMap((k) => [k, `-${k}`]) },
  description: `Sort key; a leading "-" sorts descending. Ties, and lists without sort, keep ${fallback}.`,
});
const sortError = (keys) =>
  `Invalid sort: must be one of ${keys.join(', ')}, with a leading - for descending order`;
const listParam = (name, description) => ({ name, in: 'query', schema: { type: 'string' }, description });
const listNote =
  'All list parameters are optional: without them the answer is the whole list. An empty value counts as absent; unknown parameters are ignored; a value a known parameter does not take answers 400.';

// ---- health, reference, uploads

op('get', '/health', {
  tag: 'Health',
  id: 'health',
  summary: 'Liveness',
  description: 'A plain object, not the envelope. Touches nothing else.',
  answers: { 200: { description: 'Running.', content: { 'application/json': { schema: ref('Health') } } } },
});
op('get', '/health/ready', {
  tag: 'Health',
  id: 'ready',
  summary: 'Readiness: the store answers a read within 1 s',
  answers: {
    200: { description: 'Ready.', content: { 'application/json': { schema: ref('Readiness') } } },
    503: { description: 'The store did not answer.', content: { 'application/json': { schema: ref('Readiness') } } },
  },
});
op('get', '/metrics', {
  tag: 'Health',
  id: 'metrics',
  summary: 'Request and store metrics in the Prometheus text format',
  description: 'Only with TARNWELL_METRICS=1; otherwise there is no such route. No token: keep it away from the public side of a proxy.',
  answers: { 200: { description: 'The metrics.', content: { 'text/plain': { schema: { type: 'string' } } } } },
});
for (const method of ['get', 'head']) {
  const head = method === 'head';
  const body = (type) => (head ? {} : { content: { [type]: { schema: { type: 'string' } } } });
  op(method, '/', {
    tag: 'Web client',
    id: head ? 'headRoot' : 'root',
    summary: 'Redirects to the web client',
    description: 'Only while the web client is on (TARNWELL_WEB_CLIENT, on by default).',
    answers: { 302: { description: 'Location: /app/', headers: { Location: { schema: { const: '/app/' } } }, ...body('text/html') } },
  });
  op(method, '/app/{filepath}', {
    tag: 'Web client',
    id: head ? 'headApp' : 'app',
    summary: 'The web client\'s files, compiled into the binary',
    description: 'Only while the web client is on. A path without an extension answers the application page.',
    params: [pathParam('filepath', 'A file of the client (may hold slashes).')],
    answers: {
      200: { description: 'The file (gzip to clients that take it).', ...body('*/*') },
      304: { description: 'Not modified.' },
      404: { description: 'No such file ("404 page not found").', ...body('text/plain') },
    },
  });
}
op('get', '/api/v1/openapi.json', {
  tag: 'Reference',
  id: 'openapi',
  summary: 'This document',
  description: 'The OpenAPI 3.1 document of every route; docs/API.md is made from it.',
  answers: { 200: { description: 'The document.', content: { 'application/json': { schema: { type: 'object', required: ['openapi', 'paths'] } } } } },
});
const uploadAnswers = (head) => {
  const bytes = head ? {} : { content: { '*/*': { schema: { type: 'string', format: 'binary' } } } };
  const plain = head ? {} : { content: { 'text/plain': { schema: { type: 'string' } } } };
  return {
    200: { description: 'The file. Sent with X-Content-Type-Options: nosniff and Content-Security-Policy: sandbox.', ...bytes },
    206: { description: 'A byte range of the file.', ...bytes },
    304: { description: 'Not modified.' },
    403: { description: 'Not readable by the server ("403 Forbidden").', ...plain },
    404: { description: 'No such file; a directory answers an HTML page with status 404.', content: head ? undefined : { 'text/plain': { schema: { type: 'string' } }, 'text/html': { schema: { type: 'string' } } } },
    412: { description: 'A precondition failed.' },
    416: { description: 'The range cannot be satisfied.' },
    500: { description: 'Reading failed ("500 Internal Server Error").', ...plain },
  };
};
for (const method of ['get', 'head']) {
  const answers = uploadAnswers(method === 'head');
  if (method === 'head') {
    for (const a of Object.values(answers)) delete a.content;
  }
  op(method, '/uploads/{filepath}', {
    tag: 'Files',
    id: method === 'get' ? 'getUpload' : 'headUpload',
    summary: method === 'get' ? 'A stored file by its stored name' : 'The headers of GET /uploads/{filepath}',
    description: 'Static serving of the upload directory with ranges and conditional requests. No token.',
    params: [pathParam('filepath', 'The path below the upload directory (may hold slashes).')],
    answers,
  });
}

// ---- auth

body('RegisterRequest', {
  email: field(text, 'required,email'),
  password: field(text, 'required,min=6'),
  first_name: field(text, 'required'),
  last_name: field(text, 'required'),
});
body('LoginRequest', { email: field(text, 'required,email'), password: field(text, 'required') });
body('UpdateProfileRequest', {
  first_name: field({ ...text, description: 'Empty or absent keeps the stored value.' }),
  last_name: field({ ...text, description: 'Empty or absent keeps the stored value.' }),
  avatar: field({ ...text, description: 'Empty or absent keeps the stored value.' }),
});
body('ChangePasswordRequest', {
  current_password: field(text, 'required'),
  new_password: field(text, 'required,min=6'),
});

op('post', '/api/v1/auth/register', {
  tag: 'Auth',
  id: 'register',
  summary: 'Create an account and sign in',
  body: 'RegisterRequest',
  binding: true,
  ok: [201, 'User created successfully', ref('Auth')],
  errors: { 409: ['User with this email already exists'], 500: ['Failed to hash password', 'Failed to create user', 'Failed to generate token'] },
});
op('post', '/api/v1/auth/login', {
  tag: 'Auth',
  id: 'login',
  summary: 'Sign in with e-mail and password',
  store: true,
  body: 'LoginRequest',
  binding: true,
  ok: [200, 'Login successful', ref('Auth')],
  description:
    'After repeated failed logins for one e-mail from one client address (10 in 15 minutes by default) the pair is answered 429 with Retry-After, before any password is checked, until the window passes.',
  errors: { 401: ['Invalid email or password'], 429: ['Too many login attempts'], 500: ['Failed to generate token'] },
});
op('get', '/api/v1/auth/profile', {
  tag: 'Auth',
  id: 'getProfile',
  summary: 'The signed-in account',
  auth: true,
  ok: [200, 'Profile retrieved successfully', ref('User')],
  errors: { 401: ['User not authenticated'] },
});
op('put', '/api/v1/auth/profile', {
  tag: 'Auth',
  id: 'updateProfile',
  summary: 'Change names and avatar',
  auth: true,
  body: 'UpdateProfileRequest',
  binding: true,
  ok: [200, 'Profile updated successfully', ref('User')],
  errors: { 401: ['User not authenticated'], 500: ['Failed to update profile'] },
});
op('put', '/api/v1/auth/change-password', {
  tag: 'Auth',
  id: 'changePassword',
  summary: 'Change the password',
  auth: true,
  body: 'ChangePasswordRequest',
  binding: true,
  ok: [200, 'Password changed successfully'],
  errors: {
    400: ['Current password is incorrect'],
    401: ['User not authenticated'],
    500: ['Failed to hash new password', 'Failed to update password'],
  },
});

// ---- users

op('get', '/api/v1/users', {
  tag: 'Users',
  id: 'findUser',
  summary: 'The account with exactly this e-mail address',
  description: 'For adding a member: any signed-in user may look up one address. Never a list of users.',
  auth: true,
  params: [{ name: 'email', in: 'query', required: true, schema: { type: 'string' }, description: 'The exact address (no case folding).' }],
  ok: [200, 'User retrieved successfully', ref('User')],
  errors: { 400: ['Email required'], 404: ['User not found'] },
});

// ---- projects

body('CreateProjectRequest', {
  name: field(text, 'required'),
  description: field(text),
  color: field({ ...text, description: '"#3b82f6" when empty.' }),
});
body('UpdateProjectRequest', {
  name: field({ ...text, description: keep.trim() }),
  description: field({ ...text, description: keep.trim() }),
  status: field({ ...text, description: keep.trim() }),
  color: field({ ...text, description: keep.trim() }),
});
body('AddMemberRequest', { user_id: field(int, 'required'), role: field({ ...text, description: 'Free text; "member" when empty.' }) });
body('AddMemberByEmailRequest', {
  email: field({ ...text, description: 'The exact address of an account.' }, 'required'),
  role: field({ ...text, description: 'Free text; "member" when empty.' }),
});
body('UpdateMemberRequest', { role: field({ ...text, description: 'Free text; "member" when empty.' }) });

const projectSortKeys = ['name', 'created_at', 'updated_at', 'status'];
op('post', '/api/v1/projects', {
  tag: 'Projects',
  id: 'createProject',
  summary: 'Create a project owned by the caller',
  auth: true,
  body: 'CreateProjectRequest',
  binding: true,
  ok: [201, 'Project created successfully', ref('Project')],
  errors: { 401: ['User not authenticated'], 500: ['Failed to create project'] },
});
op('get', '/api/v1/projects', {
  tag: 'Projects',
  id: 'listProjects',
  summary: 'The projects the caller owns or is a member of',
  description: listNote,
  auth: true,
  params: [
    ...pageParams,
    sortParam(projectSortKeys, 'the id order'),
    listParam('status', 'Comma-separated statuses; exact match.'),
    listParam('q', 'A substring of the name or description, ignoring ASCII case.'),
  ],
  ok: [200, 'Projects retrieved successfully', { type: 'array', items: ref('Project') }],
  errors: { 400: [...pageErrors, sortError(projectSortKeys)], 401: ['User not authenticated'], 500: ['Failed to fetch projects'] },
});
paths['/api/v1/projects'].get.responses[200].headers = listHeaders;

op('get', '/api/v1/projects/{project_id}', {
  tag: 'Projects',
  id: 'getProject',
  summary: 'A project with its owner, members, tasks and files',
  auth: true,
  project: true,
  ok: [200, 'Project retrieved successfully', ref('Project')],
});
op('put', '/api/v1/projects/{project_id}', {
  tag: 'Projects',
  id: 'updateProject',
  summary: 'Change a project (owner or manager)',
  auth: true,
  project: true,
  body: 'UpdateProjectRequest',
  binding: true,
  ok: [200, 'Project updated successfully', ref('Project')],
  errors: { 401: ['User not authenticated'], 403: ['Insufficient permissions'], 500: ['Failed to update project'] },
});
op('delete', '/api/v1/projects/{project_id}', {
  tag: 'Projects',
  id: 'deleteProject',
  summary: 'Delete a project (its owner only; soft)',
  auth: true,
  project: true,
  ok: [200, 'Project deleted successfully'],
  errors: { 401: ['User not authenticated'], 403: ['Only project owner can delete project'], 500: ['Failed to delete project'] },
});

// ---- members

const userIdParam = pathParam('user_id', 'The member\'s user id: digits only.');
op('get', '/api/v1/projects/{project_id}/members', {
  tag: 'Members',
  id: 'listMembers',
  summary: 'The live memberships with their project roles',
  description: 'One entry per user, in the order they joined. Any member.',
  auth: true,
  project: true,
  ok: [200, 'Members retrieved successfully', { type: 'array', items: ref('Membership') }],
  errors: { 500: ['Failed to fetch members'] },
});
const memberErrors = {
  401: ['User not authenticated'],
  403: ['Insufficient permissions'],
  404: ['User not found'],
  409: ['User is already a member of this project'],
  500: ['Failed to add member'],
};
op('post', '/api/v1/projects/{project_id}/members', {
  tag: 'Members',
  id: 'addMember',
  summary: 'Add a user by id (owner or manager)',
  auth: true,
  project: true,
  body: 'AddMemberRequest',
  binding: true,
  ok: [200, 'Member added successfully', ref('Project')],
  errors: memberErrors,
});
op('post', '/api/v1/projects/{project_id}/members/by-email', {
  tag: 'Members',
  id: 'addMemberByEmail',
  summary: 'Add the user with this exact e-mail address (owner or manager)',
  auth: true,
  project: true,
  body: 'AddMemberByEmailRequest',
  binding: true,
  ok: [200, 'Member added successfully', ref('Project')],
  errors: memberErrors,
});
op('put', '/api/v1/projects/{project_id}/members/{user_id}', {
  tag: 'Members',
  id: 'updateMember',
  summary: 'Change a member\'s project role (owner or manager)',
  description: 'Rights depend on the roles "owner" and "manager" exactly (case matters); any other text is a plain member.',
  auth: true,
  project: true,
  params: [userIdParam],
  body: 'UpdateMemberRequest',
  binding: true,
  ok: [200, 'Member updated successfully', ref('Membership')],
  errors: {
    400: ['User ID required', 'Invalid user ID'],
    401: ['User not authenticated'],
    403: ['Insufficient permissions'],
    404: ['User is not a member of this project'],
    500: ['Failed to update member'],
  },
});
op('delete', '/api/v1/projects/{project_id}/members/{user_id}', {
  tag: 'Members',
  id: 'removeMember',
  summary: 'Remove a member (owner or manager)',
  auth: true,
  project: true,
  params: [userIdParam],
  ok: [200, 'Member removed successfully', ref('Project')],
  errors: {
    400: ['User ID required', 'Invalid user ID'],
    401: ['User not authenticated'],
    403: ['Insufficient permissions'],
    404: ['User is not a member of this project'],
    500: ['Failed to remove member'],
  },
});

// ---- labels

body('CreateLabelRequest', {
  name: field({ ...text, description: 'Unique among the project\'s live labels.' }, 'required'),
  color: field({ ...text, description: '"#rrggbb"; "#6b7280" when empty.' }),
});
body('UpdateLabelRequest', {
  name: field({ ...text, description: 'Unique among the project\'s live labels.' + keep }),
  color: field({ ...text, description: '"#rrggbb".' + keep }),
});
const labelIdParam = pathParam('label_id', 'The label id.');
const manageErrors = { 401: ['User not authenticated'], 403: ['Insufficient permissions'] };
op('get', '/api/v1/projects/{project_id}/labels', {
  tag: 'Labels',
  id: 'listLabels',
  summary: 'The project\'s live labels',
  auth: true,
  project: true,
  ok: [200, 'Labels retrieved successfully', { type: 'array', items: ref('Label') }],
  errors: { 500: ['Failed to fetch labels'] },
});
op('post', '/api/v1/projects/{project_id}/labels', {
  tag: 'Labels',
  id: 'createLabel',
  summary: 'Create a label (owner or manager)',
  auth: true,
  project: true,
  body: 'CreateLabelRequest',
  binding: true,
  ok: [201, 'Label created successfully', ref('Label')],
  errors: { ...manageErrors, 400: ['Invalid color: must be #rrggbb'], 409: ['Label already exists'], 500: ['Failed to create label'] },
});
op('put', '/api/v1/projects/{project_id}/labels/{label_id}', {
  tag: 'Labels',
  id: 'updateLabel',
  summary: 'Change a label (owner or manager)',
  auth: true,
  project: true,
  params: [labelIdParam],
  body: 'UpdateLabelRequest',
  binding: true,
  ok: [200, 'Label updated successfully', ref('Label')],
  errors: {
    ...manageErrors,
    400: ['Invalid color: must be #rrggbb'],
    404: ['Label not found'],
    409: ['Label already exists'],
    500: ['Failed to update label'],
  },
});
op('delete', '/api/v1/projects/{project_id}/labels/{label_id}', {
  tag: 'Labels',
  id: 'deleteLabel',
  summary: 'Delete a label (owner or manager; soft)',
  description: 'The label leaves every task\'s "labels" list; its name may be used again.',
  auth: true,
  project: true,
  params: [labelIdParam],
  ok: [200, 'Label deleted successfully'],
  errors: { ...manageErrors, 404: ['Label not found'], 500: ['Failed to delete label'] },
});

// ---- tasks

body('CreateTaskRequest', {
  title: field(text, 'required'),
  description: field(text),
  priority: field({ ...text, description: '"medium" when empty.' }),
  due_date: field({ ...text, description: 'RFC 3339; a value that does not parse is ignored.' }),
  assigned_to_id: field(intOrNull),
});
body('UpdateTaskRequest', {
  title: field({ ...text, description: keep.trim() }),
  description: field({ ...text, description: keep.trim() }),
  status: field({ ...text, description: '"done" stamps completed_at, every time.' + keep }),
  priority: field({ ...text, description: keep.trim() }),
  due_date: field({ ...text, description: 'RFC 3339; a value that does not parse is ignored.' + keep }),
  assigned_to_id: field({ ...intOrNull, description: 'Absent or null keeps the stored value.' }),
  position: field({ type: ['integer', 'null'], description: 'Absent or null keeps the stored value.' }),
});
const taskIdParam = pathParam('task_id', 'The task id, within the project.');
const taskSortKeys = ['position', 'created_at', 'updated_at', 'due_date', 'priority', 'title'];
op('post', '/api/v1/projects/{project_id}/tasks', {
  tag: 'Tasks',
  id: 'createTask',
  summary: 'Create a task',
  auth: true,
  project: true,
  body: 'CreateTaskRequest',
  binding: true,
  ok: [201, 'Task created successfully', ref('Task')],
  errors: { 401: ['User not authenticated'], 500: ['Failed to create task'] },
});
op('get', '/api/v1/projects/{project_id}/tasks', {
  tag: 'Tasks',
  id: 'listTasks',
  summary: 'The project\'s tasks',
  description:
    listNote +
    ' Filters combine with AND. priority sorts low < medium < high < urgent, other values first; due_date sorts tasks without a due date last either way.',
  auth: true,
  project: true,
  params: [
    ...pageParams,
    sortParam(taskSortKeys, 'today\'s order (position, then newest first)'),
    { name: 'view', in: 'query', schema: { enum: ['full', 'summary'] }, description: '"summary": each task as a TaskSummary (a board card).' },
    listParam('status', 'Comma-separated statuses; exact match.'),
    listParam('priority', 'Comma-separated priorities; exact match.'),
    listParam('assigned_to_id', 'A user id, or "none" for unassigned tasks.'),
    listParam('label_id', 'Tasks with this live label attached.'),
    listParam('due_before', 'Due strictly before this instant: RFC 3339, or a date (its midnight UTC).'),
    listParam('due_after', 'Due strictly after this instant: RFC 3339, or a date (its midnight UTC).'),
    listParam('q', 'A substring of the title or description, ignoring ASCII case.'),
  ],
  ok: [
    200,
    'Tasks retrieved successfully',
    {
      anyOf: [
        { type: 'array', items: ref('Task') },
        { type: 'array', items: ref('TaskSummary') },
      ],
    },
  ],
  errors: {
    400: [
      ...pageErrors,
      sortError(taskSortKeys),
      'Invalid view: must be summary or full',
      'Invalid assigned_to_id: must be an id or none',
      'Invalid label_id: must be an id',
      'Invalid due_before: must be an RFC 3339 date-time or a date (YYYY-MM-DD)',
      'Invalid due_after: must be an RFC 3339 date-time or a date (YYYY-MM-DD)',
    ],
    500: ['Failed to fetch tasks'],
  },
});
paths['/api/v1/projects/{project_id}/tasks'].get.responses[200].headers = listHeaders;

op('get', '/api/v1/projects/{project_id}/tasks/{task_id}', {
  tag: 'Tasks',
  id: 'getTask',
  summary: 'A task with its comments (and authors), files, subtasks (and assignees) and labels',
  auth: true,
  project: true,
  params: [taskIdParam],
  ok: [200, 'Task retrieved successfully', ref('Task')],
  errors: { 400: ['Task ID required'], 404: ['Task not found'] },
});
op('put', '/api/v1/projects/{project_id}/tasks/{task_id}', {
  tag: 'Tasks',
  id: 'updateTask',
  summary: 'Change a task',
  auth: true,
  project: true,
  params: [taskIdParam],
  body: 'UpdateTaskRequest',
  binding: true,
  ok: [200, 'Task updated successfully', ref('Task')],
  errors: { 400: ['Task ID required'], 404: ['Task not found'], 500: ['Failed to update task'] },
});
op('delete', '/api/v1/projects/{project_id}/tasks/{task_id}', {
  tag: 'Tasks',
  id: 'deleteTask',
  summary: 'Delete a task (soft)',
  auth: true,
  project: true,
  params: [taskIdParam],
  ok: [200, 'Task deleted successfully'],
  errors: { 400: ['Task ID required'], 404: ['Task not found'], 500: ['Failed to delete task'] },
});
for (const [method, id, summary, message] of [
  ['post', 'attachLabel', 'Attach a label of the project to the task (idempotent)', 'Label attached successfully'],
  ['delete', 'detachLabel', 'Detach a label from the task (idempotent)', 'Label detached successfully'],
]) {
  op(method, '/api/v1/projects/{project_id}/tasks/{task_id}/labels/{label_id}', {
    tag: 'Labels',
    id,
    summary,
    description: 'Any member. Answers with the task as an update does.',
    auth: true,
    project: true,
    params: [taskIdParam, labelIdParam],
    ok: [200, message, ref('Task')],
    errors: {
      400: ['Task ID required'],
      404: ['Task not found', 'Label not found'],
      500: [method === 'post' ? 'Failed to attach label' : 'Failed to detach label'],
    },
  });
}

// ---- subtasks and comments

body('CreateSubtaskRequest', { title: field(text, 'required'), description: field(text), assigned_to_id: field(intOrNull) });
body('UpdateSubtaskRequest', {
  title: field({ ...text, description: keep.trim() }),
  description: field({ ...text, description: keep.trim() }),
  status: field({ ...text, description: '"done" stamps completed_at; any other status clears it.' + keep }),
  position: field({ type: ['integer', 'null'], description: 'Absent or null keeps the stored value.' }),
  assigned_to_id: field({ ...intOrNull, description: 'Absent or null keeps the stored value.' }),
});
body('CreateCommentRequest', { content: field(text, 'required') });
body('UpdateCommentRequest', { content: field(text, 'required') });
const subtaskIdParam = pathParam('subtask_id', 'The subtask id, within the task.');
const commentIdParam = pathParam('comment_id', 'The comment id, within the task.');
const taskLookup = { 400: ['Task ID required'], 404: ['Task not found'] };

op('post', '/api/v1/projects/{project_id}/tasks/{task_id}/subtasks', {
  tag: 'Subtasks',
  id: 'createSubtask',
  summary: 'Add a subtask',
  auth: true,
  project: true,
  params: [taskIdParam],
  body: 'CreateSubtaskRequest',
  binding: true,
  ok: [201, 'Subtask created successfully', ref('Subtask')],
  errors: { ...taskLookup, 500: ['Failed to create subtask'] },
});
op('put', '/api/v1/projects/{project_id}/tasks/{task_id}/subtasks/{subtask_id}', {
  tag: 'Subtasks',
  id: 'updateSubtask',
  summary: 'Change a subtask (any member)',
  auth: true,
  project: true,
  params: [taskIdParam, subtaskIdParam],
  body: 'UpdateSubtaskRequest',
  binding: true,
  ok: [200, 'Subtask updated successfully', ref('Subtask')],
  errors: { 400: ['Task ID required'], 404: ['Task not found', 'Subtask not found'], 500: ['Failed to update subtask'] },
});
op('delete', '/api/v1/projects/{project_id}/tasks/{task_id}/subtasks/{subtask_id}', {
  tag: 'Subtasks',
  id: 'deleteSubtask',
  summary: 'Delete a subtask (any member; soft)',
  auth: true,
  project: true,
  params: [taskIdParam, subtaskIdParam],
  ok: [200, 'Subtask deleted successfully'],
  errors: { 400: ['Task ID required'], 404: ['Task not found', 'Subtask not found'], 500: ['Failed to delete subtask'] },
});
op('post', '/api/v1/projects/{project_id}/tasks/{task_id}/comments', {
  tag: 'Comments',
  id: 'addComment',
  summary: 'Comment on a task; the caller is the author',
  auth: true,
  project: true,
  params: [taskIdParam],
  body: 'CreateCommentRequest',
  binding: true,
  ok: [201, 'Comment added successfully', ref('Comment')],
  errors: { ...taskLookup, 401: ['User not authenticated'], 500: ['Failed to create comment'] },
});
op('put', '/api/v1/projects/{project_id}/tasks/{task_id}/comments/{comment_id}', {
  tag: 'Comments',
  id: 'updateComment',
  summary: 'Change a comment (its author only)',
  auth: true,
  project: true,
  params: [taskIdParam, commentIdParam],
  body: 'UpdateCommentRequest',
  binding: true,
  ok: [200, 'Comment updated successfully', ref('Comment')],
  errors: {
    400: ['Task ID required'],
    401: ['User not authenticated'],
    403: ['Only the author can edit a comment'],
    404: ['Task not found', 'Comment not found'],
    500: ['Failed to update comment'],
  },
});
op('delete', '/api/v1/projects/{project_id}/tasks/{task_id}/comments/{comment_id}', {
  tag: 'Comments',
  id: 'deleteComment',
  summary: 'Delete a comment (its author, the project owner or a manager; soft)',
  auth: true,
  project: true,
  params: [taskIdParam, commentIdParam],
  ok: [200, 'Comment deleted successfully'],
  errors: {
    400: ['Task ID required'],
    401: ['User not authenticated'],
    403: ['Insufficient permissions'],
    404: ['Task not found', 'Comment not found'],
    500: ['Failed to delete comment'],
  },
});

// ---- files

const fileSortKeys = ['created_at', 'original_name', 'file_size'];
const fileIdParam = pathParam('file_id', 'The file id, within the project.');
op('post', '/api/v1/projects/{project_id}/files', {
  tag: 'Files',
  id: 'uploadFile',
  summary: 'Upload a file (at most 10 MiB)',
  description: 'A larger body is answered 400 "File size too large (max 10MB)" at once and the connection is closed.',
  auth: true,
  project: true,
  multipart: {
    required: true,
    content: {
      'multipart/form-data': {
        schema: {
          type: 'object',
          required: ['file'],
          properties: {
            file: { type: 'string', format: 'binary' },
            task_id: { type: 'string', description: 'A task id (digits); anything else stores no task.' },
          },
        },
      },
    },
  },
  ok: [201, 'File uploaded successfully', ref('FileUpload')],
  errors: {
    400: ['No file provided', 'File size too large (max 10MB)'],
    401: ['User not authenticated'],
    500: ['Failed to create upload directory', 'Failed to create file', 'Failed to save file', 'Failed to save file record'],
  },
});
op('get', '/api/v1/projects/{project_id}/files', {
  tag: 'Files',
  id: 'listFiles',
  summary: 'The project\'s files, newest first',
  description: listNote,
  auth: true,
  project: true,
  params: [
    ...pageParams,
    sortParam(fileSortKeys, 'newest first'),
    listParam('task_id', 'Files of this task, or "none" for files on no task.'),
  ],
  ok: [200, 'Files retrieved successfully', { type: 'array', items: ref('FileUpload') }],
  errors: { 400: [...pageErrors, sortError(fileSortKeys), 'Invalid task_id: must be an id or none'], 500: ['Failed to fetch files'] },
});
paths['/api/v1/projects/{project_id}/files'].get.responses[200].headers = listHeaders;
op('get', '/api/v1/projects/{project_id}/files/{file_id}', {
  tag: 'Files',
  id: 'downloadFile',
  summary: 'Download a file as an attachment',
  description: 'Content-Disposition names the original file; ranges and conditional requests work as under /uploads.',
  auth: true,
  project: true,
  params: [fileIdParam],
  answers: {
    200: { description: 'The file\'s bytes.', content: { 'application/octet-stream': { schema: { type: 'string', format: 'binary' } } } },
    206: { description: 'A byte range.', content: { 'application/octet-stream': { schema: { type: 'string', format: 'binary' } } } },
    304: { description: 'Not modified.' },
    412: { description: 'A precondition failed.' },
    416: { description: 'The range cannot be satisfied.' },
  },
  errors: { 400: ['File ID required'], 404: ['File not found', 'File not found on disk'] },
});
op('delete', '/api/v1/projects/{project_id}/files/{file_id}', {
  tag: 'Files',
  id: 'deleteFile',
  summary: 'Delete a file (its record soft, its stored bytes removed)',
  auth: true,
  project: true,
  params: [fileIdParam],
  ok: [200, 'File deleted successfully'],
  errors: { 400: ['File ID required'], 404: ['File not found'], 500: ['Failed to delete file record'] },
});

// ---- the document ---------------------------------------------------------------------------

const tags = [
  ['Health', 'Liveness, readiness and metrics; not the envelope.'],
  ['Web client', 'The browser client served by the same process.'],
  ['Reference', 'This document.'],
  ['Auth', 'Accounts and bearer tokens.'],
  ['Users', 'Finding an account.'],
  ['Projects', 'Projects the caller owns or belongs to.'],
  ['Members', 'Project members and their project roles.'],
  ['Labels', 'Labels of a project and on its tasks.'],
  ['Tasks', 'Tasks of a project.'],
  ['Subtasks', 'Subtasks of a task.'],
  ['Comments', 'Comments on a task.'],
  ['Files', 'Uploaded files.'],
].map(([name, description]) => ({ name, description }));

const doc = {
  openapi: '3.1.0',
  info: {
    title: 'Tarnwell API',
    version: '1.0.0',
    description:
      'The JSON API of a Tarnwell server. Every /api/v1 answer but this document is the envelope ' +
      '{"success","message","data","error"}: a success has success true, a fixed message and, ' +
      'where there is a payload, data; a failure has success false, an empty message and the ' +
      'fixed error text listed under each status. Rights: any member of a project may read it ' +
      'and work on its tasks, subtasks and comments; changing the project, its members, their ' +
      'roles and its labels needs the project role "owner" or "manager"; only the owner deletes ' +
      'the project. Any route may also answer 413 "Request body too large" for a JSON body over ' +
      '1 MiB and 500 with an empty body for a fault. Deletes are soft: records stay stored but ' +
      'are never shown again.',
  },
  servers: [{ url: '/' }],
  tags,
  paths: Object.fromEntries(Object.keys(paths).sort().map((p) => [p, paths[p]])),
  components: {
    securitySchemes: {
      bearer: { type: 'http', scheme: 'bearer', description: 'A token from /api/v1/auth/login or /api/v1/auth/register: "Authorization: Bearer <token>".' },
    },
    schemas,
  },
};

// ---- the Markdown reference ------------------------------------------------------------------

const cell = (s) => String(s ?? '').replace(/\|/g, '\\|').replace(/\n/g, ' ');
function typeOf(schema) {
  if (!schema) return '';
  if (schema.$ref) return schema.$ref.split('/').pop();
  if (schema.anyOf) return schema.anyOf.map(typeOf).join(' or ');
  if (schema.oneOf) return schema.oneOf.map(typeOf).join(' or ');
  if (schema.const !== undefined) return JSON.stringify(schema.const);
  if (schema.enum) return schema.enum.map((v) => JSON.stringify(v)).join(', ');
  const types = [].concat(schema.type || []);
  return types
    .map((t) => (t === 'array' ? `array of ${typeOf(schema.items)}` : schema.format && t === 'string' ? `string (${schema.format})` : t))
    .join(' or ');
}
function dataOf(response) {
  const schema = response.content?.['application/json']?.schema;
  if (!schema) return '';
  if (schema.properties?.data) return typeOf(schema.properties.data);
  if (schema.$ref) return typeOf(schema);
  return '';
}

function markdown() {
  const out = [];
  out.push('# Tarnwell API reference', '');
  out.push('Generated from `docs/openapi.json` (served at `GET /api/v1/openapi.json`) by');
  out.push('`node tools/openapi/build.mjs`; edit the definitions there, not this file.', '');
  out.push(doc.info.description, '');
  out.push('## Routes', '');
  for (const tag of tags) {
    out.push(`### ${tag.name}`, '', tag.description, '');
    for (const [path, item] of Object.entries(doc.paths)) {
      for (const [method, operation] of Object.entries(item)) {
        if (operation.tags[0] !== tag.name) continue;
        out.push(`#### \`${method.toUpperCase()} ${path}\``, '');
        out.push(`${operation.summary}. ${operation.security.length ? 'Bearer token.' : 'No token.'}`, '');
        if (operation.description) out.push(operation.description, '');
        const params = operation.parameters || [];
        if (params.length) {
          out.push('| parameter | in | type | meaning |', '|---|---|---|---|');
          for (const p of params) out.push(`| \`${p.name}\` | ${p.in} | ${cell(typeOf(p.schema))} | ${cell(p.description)} |`);
          out.push('');
        }
        const content = operation.requestBody?.content || {};
        for (const [type, media] of Object.entries(content)) {
          const schema = media.schema.$ref ? schemas[media.schema.$ref.split('/').pop()] : media.schema;
          out.push(`Body (${type}${media.schema.$ref ? `, ${typeOf(media.schema)}` : ''}):`, '');
          out.push('| key | type | meaning |', '|---|---|---|');
          for (const [key, s] of Object.entries(schema.properties)) out.push(`| \`${key}\` | ${cell(typeOf(s))} | ${cell(s.description)} |`);
          out.push('');
        }
        out.push('| status | data | messages |', '|---|---|---|');
        for (const [status, response] of Object.entries(operation.responses)) {
          out.push(`| ${status} | ${cell(dataOf(response))} | ${cell(response.description)} |`);
        }
        out.push('');
      }
    }
  }
  out.push('## Records', '');
  for (const [name, schema] of Object.entries(schemas)) {
    if (name.endsWith('Request')) continue;
    out.push(`### ${name}`, '');
    if (schema.description) out.push(schema.description, '');
    out.push('| key | type | note |', '|---|---|---|');
    for (const [key, s] of Object.entries(schema.properties)) out.push(`| \`${key}\` | ${cell(typeOf(s))} | ${cell(s.description)} |`);
    out.push('');
  }
  return out.join('\n');
}

const outputs = {
  [join(root, 'docs', 'openapi.json')]: JSON.stringify(doc, null, 2) + '\n',
  [join(root, 'docs', 'API.md')]: markdown() + '\n',
};

let stale = 0;
for (const [file, content] of Object.entries(outputs)) {
  if (process.argv.includes('--check')) {
    let current = '';
    try {
      current = readFileSync(file, 'utf8');
    } catch {}
    if (current !== content) {
      console.error(`${file} is not what tools/openapi/build.mjs makes: run it and commit the result`);
      stale++;
    }
  } else {
    writeFileSync(file, content);
  }
}
process.exit(stale ? 1 : 0);
