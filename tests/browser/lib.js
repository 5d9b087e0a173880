// What the browser tests share: the real server binary started in a fresh data directory,
// Debian's chromium driven by Playwright, a page that fails the test on any console error or
// failed request the journey did not expect, axe-core, screenshots and API calls.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const here = path.dirname(new URL(import.meta.url).pathname);
export const BINARY = process.env.TARNWELL_BINARY || path.resolve(here, '../../build/tarnwell');
export const SHOTS = process.env.TARNWELL_SCREENSHOTS || path.resolve(here, '../../build/screenshots');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const AXE = readFileSync(path.join(here, 'node_modules/axe-core/axe.min.js'), 'utf8');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Starts the binary as an operator does, in a new directory, on a free loopback port.
export async function startServer(env = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarnwell-browser-'));
  const port = await freePort();
  const child = spawn(BINARY, [], {
    cwd: dir,
    env: { ...process.env, TARNWELL_LISTEN: `127.0.0.1:${port}`, TARNWELL_ADMIN_PASSWORD: 'admin-password-1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  // The log line names the address it listens on.
  const deadline = Date.now() + 15000;
  let base = null;
  while (!base) {
    if (child.exitCode !== null) throw new Error(`server exited:\n${log}`);
    if (Date.now() > deadline) throw new Error(`server did not start:\n${log}`);
    const m = /Starting server on (\S+)/.exec(log);
    if (m) {
      const addr = m[1].startsWith(':') ? `127.0.0.1${m[1]}` : m[1];
      const url = `http://${addr}`;
      try { if ((await fetch(`${url}/health`)).ok) base = url; } catch { /* not yet */ }
    }
    if (!base) await new Promise((r) => setTimeout(r, 50));
  }
  return {
    url: base,
    dir,
    log: () => log,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => { if (child.exitCode !== null) r(); else child.once('exit', r); });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launch() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--disable-gpu', '--no-first-run'] });
}

// A page whose console errors, uncaught errors and failed requests fail the test, except
// the failures the test declares with `expect(pattern, status)` before causing them.
export async function watchedPage(context, name) {
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const problems = [];
  const allowed = [];
  const isAllowed = (url, status) => allowed.some((a) => a.pattern.test(url) && (a.status === undefined || a.status === status));
  page.on('pageerror', (e) => problems.push(`${name}: uncaught ${e.message}`));
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    // Chromium reports every refused request on the console too; those are judged below.
    if (/Failed to load resource: the server responded with a status of/.test(msg.text())) return;
    problems.push(`${name}: console error ${msg.text()}`);
  });
  page.on('requestfailed', (r) => {
    const f = r.failure();
    if (f && /ERR_ABORTED/.test(f.errorText) && r.resourceType() !== 'document') return; // cancelled by navigation
    problems.push(`${name}: request failed ${r.method()} ${r.url()} ${f && f.errorText}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400 && !isAllowed(r.url(), r.status())) problems.push(`${name}: ${r.status()} for ${r.request().method()} ${r.url()}`);
  });
  page.expectFailure = (pattern, status) => allowed.push({ pattern, status });
  page.assertClean = () => assert.deepEqual(problems, [], problems.join('\n'));
  page.problems = problems;
  return page;
}

// axe-core in the page (evaluated through the driver, so the page's policy still forbids
// inline script): no serious or critical violation.
export async function checkA11y(page, screen) {
  await page.evaluate(AXE);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(bad.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')})`), [],
    `accessibility violations on ${screen}`);
}

export const SIZES = { desktop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

// Screenshots of the screen at both sizes, then back to the size the test runs at.
export async function shoot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  const before = page.viewportSize();
  for (const [label, size] of Object.entries(SIZES)) {
    await page.setViewportSize(size);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(100);
    await page.screenshot({ path: path.join(SHOTS, `${name}-${label}-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(before);
}

// The API as a script calls it, for setting up and for checking what the browser did.
export function apiClient(base, token) {
  const call = async (method, p, body) => {
    const res = await fetch(`${base}/api/v1${p}`, {
      method,
      headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    let json = null;
    try { json = JSON.parse(text); } catch { /* not JSON */ }
    return { status: res.status, json, text, headers: res.headers };
  };
  return {
    call,
    async data(method, p, body) {
      const r = await call(method, p, body);
      assert.ok(r.status < 300, `${method} ${p}: ${r.status} ${r.text}`);
      return r.json.data;
    },
  };
}

export async function register(base, email, first, last, password = 'secret-pass-1') {
  const r = await apiClient(base).call('POST', '/auth/register', { email, password, first_name: first, last_name: last });
  assert.equal(r.status, 201, r.text);
  return { token: r.json.data.token, user: r.json.data.user, password };
}
