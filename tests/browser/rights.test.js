// A member without project rights: the client offers no control they may not use, and the
// server refuses the request when they force it anyway.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launch, watchedPage, checkA11y, apiClient, register } from './lib.js';

let server;
let browser;
before(async () => { server = await startServer(); browser = await launch(); });
after(async () => { await browser?.close(); await server?.stop(); });

test('a plain member sees no edit controls and a forced change is refused', async () => {
  const owner = await register(server.url, 'olga@example.com', 'Olga', 'Owner');
  const carol = await register(server.url, 'carol@example.com', 'Carol', 'Member');
  const api = apiClient(server.url, owner.token);
  const project = await api.data('POST', '/projects', { name: 'Roadmap', description: 'Owner only edits' });
  await api.data('POST', `/projects/${project.id}/members`, { user_id: carol.user.id, role: 'member' });
  const task = await api.data('POST', `/projects/${project.id}/tasks`, { title: 'Plan the quarter' });
  await api.data('POST', `/projects/${project.id}/tasks/${task.id}/comments`, { content: 'Owner remark' });

  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await watchedPage(ctx, 'member');
  await page.goto(`${server.url}/app/signin`);
  await page.getByLabel('E-mail').fill('carol@example.com');
  await page.getByLabel('Password').fill(carol.password);
  await page.getByRole('button', { name: 'Sign in' }).click();

  // Project list: the card, but no edit, members or delete control.
  const cardEl = page.locator(`[data-project="${project.id}"]`);
  await cardEl.getByRole('link', { name: 'Roadmap', exact: true }).waitFor();
  await cardEl.getByText('member', { exact: true }).waitFor();
  for (const name of [/^Edit/, /^Delete/, /^Members/]) {
    assert.equal(await cardEl.getByRole('button', { name }).count() + await cardEl.getByRole('link', { name }).count(), 0, String(name));
  }

  // Board: no project controls; tasks stay workable (any member may work on tasks).
  await cardEl.getByRole('link', { name: 'Roadmap', exact: true }).click();
  await page.getByRole('heading', { name: 'Roadmap' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Edit project' }).count(), 0);
  assert.equal(await page.getByRole('link', { name: 'Members' }).count(), 0);
  await page.getByLabel('New task in To do').waitFor();

  // The task: someone else's comment cannot be edited or deleted; no label creation.
  await page.getByRole('link', { name: 'Plan the quarter' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('Owner remark').waitFor();
  assert.equal(await dialog.locator('.comment').getByRole('button').count(), 0);
  assert.equal(await dialog.getByRole('button', { name: 'Create a label' }).count(), 0);
  await checkA11y(page, 'task detail as member');
  await dialog.getByRole('button', { name: 'Close' }).first().click();

  // Members page reached by its URL: the list only, no add, role or remove control.
  await page.goto(`${server.url}/app/projects/${project.id}/members`);
  await page.getByText('Only the owner or a manager can change who is in this project.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Add member' }).count(), 0);
  assert.equal(await page.getByRole('combobox').count(), 0);
  assert.equal(await page.getByRole('button', { name: /^Remove/ }).count(), 0);

  // Forced requests with the member's own token are refused by the server.
  page.expectFailure(new RegExp(`/projects/${project.id}(/members(/\\d+)?)?$`), 403);
  const forced = await page.evaluate(async ({ id, ownerId }) => {
    const auth = { Authorization: `Bearer ${localStorage.getItem('tarnwell.token')}`, 'Content-Type': 'application/json' };
    const put = await fetch(`/api/v1/projects/${id}`, { method: 'PUT', headers: auth, body: JSON.stringify({ name: 'Hijacked' }) });
    const del = await fetch(`/api/v1/projects/${id}`, { method: 'DELETE', headers: auth });
    const rm = await fetch(`/api/v1/projects/${id}/members/${ownerId}`, { method: 'DELETE', headers: auth });
    return [[put.status, (await put.json()).error], [del.status, (await del.json()).error], [rm.status, (await rm.json()).error]];
  }, { id: project.id, ownerId: owner.user.id });
  assert.deepEqual(forced, [
    [403, 'Insufficient permissions'],
    [403, 'Only project owner can delete project'],
    [403, 'Insufficient permissions'],
  ]);
  assert.equal((await api.data('GET', `/projects/${project.id}`)).name, 'Roadmap');

  page.assertClean();
  await ctx.close();
});
