// A token that expires while the app is open: the next request returns the user to sign-in
// with a message, and signing in again leads back to the page they were on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launch, watchedPage, apiClient, register } from './lib.js';

const TTL = 3;
let server;
let browser;
before(async () => { server = await startServer({ TARNWELL_TOKEN_TTL: String(TTL) }); browser = await launch(); });
after(async () => { await browser?.close(); await server?.stop(); });

test('an expired session returns to sign-in and back to the wanted page', async () => {
  const dan = await register(server.url, 'dan@example.com', 'Dan', 'Dawson');
  const project = await apiClient(server.url, dan.token).data('POST', '/projects', { name: 'Expiring' });

  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await watchedPage(ctx, 'expiry');
  const wanted = `/app/projects/${project.id}?q=report`;
  await page.goto(`${server.url}${wanted}`);
  await page.waitForURL(/\/app\/signin\?next=/);
  await page.getByLabel('E-mail').fill('dan@example.com');
  await page.getByLabel('Password').fill(dan.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForURL((u) => u.pathname + u.search === wanted);
  await page.getByRole('heading', { name: 'Expiring' }).waitFor();

  // Past the token's lifetime, the next thing the user does needs the server.
  await page.waitForTimeout((TTL + 1.5) * 1000);
  page.expectFailure(/\/api\/v1\//, 401);
  await page.getByLabel('New task in To do').fill('Write the report');
  await page.getByLabel('New task in To do').press('Enter');
  await page.waitForURL(/\/app\/signin\?/);
  const url = new URL(page.url());
  assert.equal(url.searchParams.get('next'), wanted);
  assert.equal(url.searchParams.get('reason'), 'expired');
  await page.getByText('Your session has ended. Please sign in again').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwell.token')), null);

  await page.getByLabel('E-mail').fill('dan@example.com');
  await page.getByLabel('Password').fill(dan.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForURL((u) => u.pathname + u.search === wanted);
  await page.getByRole('heading', { name: 'Expiring' }).waitFor();
  page.assertClean();
  await ctx.close();
});
