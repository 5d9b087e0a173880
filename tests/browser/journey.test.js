// A team's way through the web client: an account, a project, a member added by e-mail who
// sees it in a second browser, tasks made and moved, subtasks, a comment, files up and down,
// labels, the profile, signing out. Every screen passes axe-core and is photographed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { startServer, launch, watchedPage, checkA11y, shoot, apiClient, register } from './lib.js';

let server;
let browser;
before(async () => { server = await startServer(); browser = await launch(); });
after(async () => { await browser?.close(); await server?.stop(); });

const card = (page, title) => page.locator('.card', { has: page.getByRole('link', { name: title, exact: true }) });
const column = (page, status) => page.locator(`section.column[data-status="${status}"]`);

async function taskByTitle(api, projectId, title) {
  const tasks = await api.data('GET', `/projects/${projectId}/tasks`);
  const t = tasks.find((x) => x.title === title);
  assert.ok(t, `task ${title} exists`);
  return t;
}

test('a team plans its work in the browser', async () => {
  const bob = await register(server.url, 'bob@example.com', 'Bob', 'Baker');
  const ownerCtx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await watchedPage(ownerCtx, 'owner');

  // The root leads to sign-in.
  await page.goto(`${server.url}/`);
  await page.waitForURL(/\/app\/signin$/);
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  await checkA11y(page, 'sign-in');
  await shoot(page, 'signin');

  // Registration: the server's refusals appear in words next to their fields.
  await page.getByRole('link', { name: 'Create an account' }).click();
  page.expectFailure(/\/auth\/register$/, 400);
  await page.getByRole('button', { name: 'Create account' }).click();
  const firstName = page.getByLabel('First name');
  await assert.doesNotReject(page.locator('.field:has(#' + (await firstName.getAttribute('id')) + ') .field-error', { hasText: 'Please fill this in.' }).waitFor());
  assert.equal(await firstName.getAttribute('aria-invalid'), 'true');
  await checkA11y(page, 'register with errors');
  await firstName.fill('Ann');
  await page.getByLabel('Last name').fill('Archer');
  await page.getByLabel('E-mail').fill('bob@example.com');
  await page.getByLabel('Password').fill('secret-pass-1');
  page.expectFailure(/\/auth\/register$/, 409);
  await page.getByRole('button', { name: 'Create account' }).click();
  await page.getByText('An account with this e-mail address exists already.').waitFor();
  await page.getByLabel('E-mail').fill('ann@example.com');
  await page.getByRole('button', { name: 'Create account' }).click();
  await page.getByRole('heading', { name: 'No projects yet' }).waitFor();
  const annToken = await page.evaluate(() => localStorage.getItem('tarnwell.token'));
  const ann = apiClient(server.url, annToken);

  // A project.
  await page.getByRole('button', { name: 'New project' }).click();
  await page.getByLabel('Name').fill('Spring launch');
  await page.getByLabel('Description').fill('Everything for the launch week.');
  await page.getByRole('button', { name: 'Create project' }).click();
  await page.waitForURL(/\/app\/projects\/\d+$/);
  const projectId = Number(/projects\/(\d+)/.exec(page.url())[1]);
  await page.getByRole('heading', { name: 'Spring launch' }).waitFor();

  // A member by e-mail; an unknown address is refused next to the field.
  await page.getByRole('link', { name: 'Members' }).click();
  await page.getByRole('heading', { name: 'Members of Spring launch' }).waitFor();
  page.expectFailure(/\/members\/by-email$/, 404);
  await page.getByLabel('E-mail address').fill('nobody@example.com');
  await page.getByRole('button', { name: 'Add member' }).click();
  await page.getByText('Nobody has an account with this e-mail address yet.').waitFor();
  await page.getByLabel('E-mail address').fill('bob@example.com');
  await page.getByRole('button', { name: 'Add member' }).click();
  await page.locator('tr[data-member="bob@example.com"]').waitFor();
  const roles = async () => (await ann.data('GET', `/projects/${projectId}/members`)).map((m) => [m.user.email, m.role]);
  assert.deepEqual(await roles(), [['ann@example.com', 'owner'], ['bob@example.com', 'member']]);
  // A role changed and changed back; a third person added and removed again.
  await page.getByLabel('Role of Bob Baker').selectOption('manager');
  await page.getByText('Bob Baker is now manager.').waitFor();
  assert.deepEqual(await roles(), [['ann@example.com', 'owner'], ['bob@example.com', 'manager']]);
  await page.getByLabel('Role of Bob Baker').selectOption('member');
  await page.getByText('Bob Baker is now member.').waitFor();
  await register(server.url, 'cy@example.com', 'Cy', 'Cole');
  await page.getByLabel('E-mail address').fill('cy@example.com');
  await page.getByRole('button', { name: 'Add member' }).click();
  await page.getByRole('button', { name: 'Remove Cy Cole' }).click();
  await page.getByRole('dialog', { name: 'Remove member?' }).getByRole('button', { name: 'Remove' }).click();
  await page.locator('tr[data-member="cy@example.com"]').waitFor({ state: 'detached' });
  assert.deepEqual(await roles(), [['ann@example.com', 'owner'], ['bob@example.com', 'member']]);
  await checkA11y(page, 'members');
  await shoot(page, 'members');

  // Tasks by quick-add.
  await page.getByRole('link', { name: 'Back to the board' }).click();
  for (const title of ['Book the venue', 'Design the banner', 'Write the announcement']) {
    await page.getByLabel('New task in To do').fill(title);
    await page.getByLabel('New task in To do').press('Enter');
    await card(page, title).waitFor();
  }

  // The member, in a browser of their own, sees the project and adds a task of their own.
  const bobCtx = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const bobPage = await watchedPage(bobCtx, 'member');
  await bobPage.goto(`${server.url}/app/`);
  await bobPage.getByLabel('E-mail').fill('bob@example.com');
  await bobPage.getByLabel('Password').fill(bob.password);
  await bobPage.getByRole('button', { name: 'Sign in' }).click();
  await bobPage.getByRole('link', { name: 'Spring launch', exact: true }).click();
  await card(bobPage, 'Book the venue').waitFor();
  await bobPage.getByLabel('New task in In progress').fill('Order the flyers');
  await bobPage.getByLabel('New task in In progress').press('Enter');
  await card(bobPage, 'Order the flyers').waitFor();
  assert.equal((await taskByTitle(ann, projectId, 'Order the flyers')).status, 'in_progress');

  // A task past its due date is marked overdue on its card.
  const flyers = await taskByTitle(ann, projectId, 'Order the flyers');
  await ann.data('PUT', `/projects/${projectId}/tasks/${flyers.id}`, { due_date: '2025-01-31T12:00:00Z' });

  // Dragging a card to done saves status and completion.
  await page.reload();
  await card(page, 'Order the flyers').locator('.due.overdue', { hasText: 'Overdue' }).waitFor();
  await card(page, 'Write the announcement').dragTo(column(page, 'done').locator('.cards'));
  await column(page, 'done').locator('.card', { hasText: 'Write the announcement' }).waitFor();
  await assert.doesNotReject(async () => {
    for (let i = 0; i < 50; i++) {
      const t = await taskByTitle(ann, projectId, 'Write the announcement');
      if (t.status === 'done' && t.completed_at) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the move was not saved');
  });

  // The keyboard moves a card too: Alt+Right to the next column, Alt+Down within it.
  await card(page, 'Design the banner').getByRole('link').focus();
  await page.keyboard.press('Alt+ArrowRight');
  await column(page, 'in_progress').locator('.card', { hasText: 'Design the banner' }).waitFor();
  await page.waitForFunction(() => document.activeElement && document.activeElement.textContent === 'Design the banner');
  await page.keyboard.press('Alt+ArrowDown');
  await page.waitForFunction(() => [...document.querySelectorAll('section[data-status="in_progress"] .card-title')].map((a) => a.textContent).join('|') === 'Order the flyers|Design the banner');
  for (let i = 0; i < 50; i++) {
    const t = await taskByTitle(ann, projectId, 'Design the banner');
    const o = await taskByTitle(ann, projectId, 'Order the flyers');
    if (t.status === 'in_progress' && t.position > o.position) break;
    assert.ok(i < 49, 'the keyboard move was saved');
    await new Promise((r) => setTimeout(r, 100));
  }

  // Dragging within a column: the first card dropped on the lower half of the second.
  const inProgressOrder = () => page.evaluate(() => [...document.querySelectorAll('section[data-status="in_progress"] .card-title')].map((a) => a.textContent).join('|'));
  const target = card(page, 'Design the banner');
  const box = await target.boundingBox();
  await card(page, 'Order the flyers').dragTo(target, { targetPosition: { x: box.width / 2, y: box.height - 4 } });
  await page.waitForFunction(() => [...document.querySelectorAll('section[data-status="in_progress"] .card-title')].map((a) => a.textContent).join('|') === 'Design the banner|Order the flyers');
  for (let i = 0; ; i++) {
    const d = await taskByTitle(ann, projectId, 'Design the banner');
    const o = await taskByTitle(ann, projectId, 'Order the flyers');
    if (d.position < o.position && o.status === 'in_progress') break;
    assert.ok(i < 50, `the drag within the column was saved (${await inProgressOrder()})`);
    await new Promise((r) => setTimeout(r, 100));
  }

  // A move the server refuses (the task was deleted meanwhile) is taken back, with a message.
  const venue = await taskByTitle(ann, projectId, 'Book the venue');
  await ann.data('DELETE', `/projects/${projectId}/tasks/${venue.id}`);
  page.expectFailure(new RegExp(`/tasks/${venue.id}$`), 404);
  await card(page, 'Book the venue').dragTo(column(page, 'done').locator('.cards'));
  await page.getByText('The move was not saved and has been undone').waitFor();
  await column(page, 'todo').locator('.card', { hasText: 'Book the venue' }).waitFor();
  await page.getByRole('button', { name: 'Dismiss message' }).click();
  await page.reload();
  await column(page, 'done').locator('.card', { hasText: 'Write the announcement' }).waitFor();

  // The task's own page: fields, subtasks, comments.
  await card(page, 'Design the banner').getByRole('link').click();
  await page.waitForURL(new RegExp(`/app/projects/${projectId}/tasks/\\d+$`));
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Priority').selectOption('high');
  await dialog.getByLabel('Due date').fill('2030-06-15');
  await dialog.getByLabel('Assignee').selectOption({ label: 'Bob Baker' });
  await dialog.getByRole('button', { name: 'Save changes' }).click();
  await page.getByText('Task saved.').waitFor();
  const banner = await taskByTitle(ann, projectId, 'Design the banner');
  assert.equal(banner.priority, 'high');
  assert.equal(banner.assigned_to_id, bob.user.id);
  assert.match(banner.due_date, /^2030-06-15T23:59:59/);

  for (const s of ['Pick the colours', 'Print a proof']) {
    await dialog.getByLabel('New subtask').fill(s);
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    await dialog.getByText(s).waitFor();
  }
  for (const s of ['Pick the colours', 'Print a proof']) {
    await dialog.getByRole('checkbox', { name: s }).check();
    await dialog.locator('.count', { hasText: s === 'Print a proof' ? '2/2' : '1/2' }).first().waitFor();
  }
  let full = await ann.data('GET', `/projects/${projectId}/tasks/${banner.id}`);
  assert.deepEqual(full.subtasks.map((x) => [x.title, x.status]), [['Pick the colours', 'done'], ['Print a proof', 'done']]);
  assert.ok(full.subtasks.every((x) => x.completed_at));
  await dialog.getByLabel('New subtask').fill('Throw away');
  await dialog.getByRole('button', { name: 'Add', exact: true }).click();
  await dialog.getByRole('button', { name: 'Rename subtask Throw away' }).click();
  await dialog.getByLabel('Subtask title').fill('Ask the printer');
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await dialog.getByRole('checkbox', { name: 'Ask the printer' }).waitFor();
  await dialog.getByRole('button', { name: 'Delete subtask Ask the printer' }).click();
  await dialog.getByRole('checkbox', { name: 'Ask the printer' }).waitFor({ state: 'detached' });
  full = await ann.data('GET', `/projects/${projectId}/tasks/${banner.id}`);
  assert.equal(full.subtasks.length, 2);

  // Labels: one made here and attached, then taken off and put back.
  await dialog.getByRole('button', { name: 'Create a label' }).click();
  await dialog.getByLabel('Label name').fill('Print');
  await dialog.getByRole('button', { name: 'Create and attach' }).click();
  await dialog.getByRole('button', { name: 'Remove label Print' }).click();
  await dialog.getByLabel('Add a label').selectOption({ label: 'Print' });
  await dialog.getByRole('button', { name: 'Attach' }).click();
  await dialog.getByRole('button', { name: 'Remove label Print' }).waitFor();
  full = await ann.data('GET', `/projects/${projectId}/tasks/${banner.id}`);
  assert.deepEqual(full.labels.map((l) => l.name), ['Print']);

  // Comments: one edited, one deleted, by their author.
  await dialog.getByLabel('Add a comment').fill('To be removed');
  await dialog.getByRole('button', { name: 'Comment' }).click();
  const doomed = dialog.locator('.comment', { hasText: 'To be removed' });
  await doomed.getByRole('button', { name: 'Delete' }).click();
  await doomed.waitFor({ state: 'detached' });
  await dialog.getByLabel('Add a comment').fill('The blue one, please.');
  await dialog.getByRole('button', { name: 'Comment' }).click();
  const remark = dialog.locator('.comment', { hasText: 'The blue one, please.' });
  await remark.getByRole('button', { name: 'Edit' }).click();
  await dialog.getByLabel('Edit comment').fill('The dark blue one, please.');
  await dialog.locator('.comment').getByRole('button', { name: 'Save' }).click();
  await dialog.locator('.comment-text', { hasText: 'The dark blue one, please.' }).waitFor();
  full = await ann.data('GET', `/projects/${projectId}/tasks/${banner.id}`);
  assert.deepEqual(full.comments.map((c) => c.content), ['The dark blue one, please.']);

  // Files: two at once, with a progress bar each (uploads are slowed so that it shows).
  // A file over the limit is refused at once, next to its name, without being sent.
  await dialog.locator('#file-input').setInputFiles([{ name: 'huge.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(10 * 1024 * 1024 + 1) }]);
  await dialog.getByText('huge.bin is 10.0 MB; a file may be 10 MB at most.').waitFor();
  await dialog.locator('.file.uploading', { hasText: 'huge.bin' }).getByRole('button', { name: 'Dismiss' }).click();
  const big = randomBytes(1536 * 1024);
  const small = Buffer.from('Venue contract draft\n');
  const cdp = await ownerCtx.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 1024 * 1024 });
  await dialog.locator('#file-input').setInputFiles([
    { name: 'banner.bin', mimeType: 'application/octet-stream', buffer: big },
    { name: 'contract.txt', mimeType: 'text/plain', buffer: small },
  ]);
  const bar = dialog.getByRole('progressbar', { name: 'Uploading banner.bin' });
  await bar.waitFor();
  await page.waitForFunction(() => { const p = document.querySelector('progress[aria-label="Uploading banner.bin"]'); return !p || p.value > 0; });
  await dialog.locator('.file:not(.uploading)', { hasText: 'banner.bin' }).waitFor({ timeout: 20000 });
  await dialog.locator('.file:not(.uploading)', { hasText: 'contract.txt' }).waitFor();
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await checkA11y(page, 'task detail');
  await page.evaluate(() => { document.querySelector('dialog.modal').scrollTop = 0; });
  await shoot(page, 'task');

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    dialog.getByRole('button', { name: 'Download banner.bin' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'banner.bin');
  assert.ok(readFileSync(await download.path()).equals(big), 'the download is the uploaded bytes');

  await dialog.getByRole('button', { name: 'Delete contract.txt' }).click();
  await page.getByRole('dialog', { name: 'Delete file?' }).getByRole('button', { name: 'Delete' }).click();
  await page.getByText('File deleted.').waitFor();
  await dialog.locator('.file', { hasText: 'contract.txt' }).waitFor({ state: 'detached' });
  const files = await ann.data('GET', `/projects/${projectId}/files`);
  assert.deepEqual(files.map((f) => f.original_name), ['banner.bin']);

  // Back on the board the card shows what the task holds; the filter lives in the URL.
  await dialog.getByRole('button', { name: 'Close' }).first().click();
  await page.waitForURL(new RegExp(`/app/projects/${projectId}$`));
  const bannerCard = card(page, 'Design the banner');
  await bannerCard.locator('.prio-high').waitFor();
  await bannerCard.locator('.label', { hasText: 'Print' }).waitFor();
  await bannerCard.locator('.meta[title="Subtasks done"]', { hasText: '2/2' }).waitFor();
  await bannerCard.locator('.meta[title=Comments]', { hasText: '1' }).waitFor();
  await bannerCard.locator('.meta[title=Files]', { hasText: '1' }).waitFor();
  await page.getByLabel('Search').fill('banner');
  await page.waitForURL(/\?q=banner$/);
  await page.getByText('1 of 3 tasks').waitFor();
  await page.reload();
  await page.getByText('1 of 3 tasks').waitFor();
  assert.equal(await page.getByLabel('Search').inputValue(), 'banner');
  await page.getByRole('button', { name: 'Clear filters' }).click();
  await page.getByLabel('Label').selectOption({ label: 'Print' });
  await page.waitForURL(/\?label=\d+$/);
  await page.getByText('1 of 3 tasks').waitFor();
  await page.getByRole('button', { name: 'Clear filters' }).click();
  await page.getByText('3 tasks', { exact: true }).waitFor();
  await checkA11y(page, 'board');
  await shoot(page, 'board');

  await page.getByRole('link', { name: 'Projects', exact: true }).click();
  await page.getByRole('link', { name: 'Spring launch', exact: true }).waitFor();
  await checkA11y(page, 'project list');
  await shoot(page, 'projects');

  // Profile: a new name, and a wrong current password refused next to its field.
  await page.locator('a.me').click();
  await page.getByLabel('First name').fill('Annie');
  await page.getByRole('button', { name: 'Save profile' }).click();
  await page.getByText('Profile saved.').waitFor();
  assert.equal((await ann.data('GET', '/auth/profile')).first_name, 'Annie');
  page.expectFailure(/\/auth\/change-password$/, 400);
  await page.getByLabel('Current password').fill('not-my-password');
  await page.getByLabel('New password').fill('another-pass-2');
  await page.getByRole('button', { name: 'Change password' }).click();
  await page.getByText('This is not your current password.').waitFor();
  await checkA11y(page, 'profile');
  await shoot(page, 'profile');

  // Signing out forgets the token.
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByText('You have signed out.').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwell.token')), null);
  await page.goto(`${server.url}/app/projects/${projectId}`);
  await page.waitForURL(/\/app\/signin\?next=/);

  page.assertClean();
  bobPage.assertClean();
  await ownerCtx.close();
  await bobCtx.close();
});
