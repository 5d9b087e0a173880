// Measures the web client: the bytes of a first load (compressed, as sent) and the time from
// a 200-task board's data arriving to the board on screen. A measurement, not a test: it
// prints figures and asserts nothing.
//
//   node bench/web_client.mjs            (needs `npm ci` in tests/browser and a built binary;
//                                          TARNWELL_BINARY picks it, default build/tarnwell)
//   RUNS=10 TASKS=200 node bench/web_client.mjs
import { startServer, launch, apiClient, register } from '../tests/browser/lib.js';

const RUNS = Number(process.env.RUNS || 7);
const TASKS = Number(process.env.TASKS || 200);
const PRIORITIES = ['low', 'medium', 'high', 'urgent'];
const STATUSES = ['todo', 'in_progress', 'done', 'review'];

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const server = await startServer();
const browser = await launch();
try {
  // A board as a busy team has it: 200 tasks over four statuses, assignees, due dates, and
  // on every task two subtasks and a comment (labels too, where the server has them).
  const owner = await register(server.url, 'bench-owner@example.com', 'Bench', 'Owner');
  const mate = await register(server.url, 'bench-mate@example.com', 'Team', 'Mate');
  const api = apiClient(server.url, owner.token);
  const project = await api.data('POST', '/projects', { name: 'Bench board' });
  await api.data('POST', `/projects/${project.id}/members`, { user_id: mate.user.id, role: 'member' });
  const label = (await api.call('POST', `/projects/${project.id}/labels`, { name: 'bench', color: '#16a34a' })).json;
  for (let i = 0; i < TASKS; i += 20) {
    await Promise.all(Array.from({ length: Math.min(20, TASKS - i) }, async (_, k) => {
      const n = i + k;
      const base = `/projects/${project.id}/tasks`;
      const t = await api.data('POST', base, {
        title: `Task ${n + 1}: something the team has to do`, description: 'Details of the work.',
        priority: PRIORITIES[n % 4], assigned_to_id: n % 2 ? mate.user.id : owner.user.id,
        due_date: new Date(Date.now() + (n - 50) * 864e5).toISOString(),
      });
      await api.data('PUT', `${base}/${t.id}`, { status: STATUSES[n % 4], position: n * 1024 });
      await api.data('POST', `${base}/${t.id}/subtasks`, { title: 'first step' });
      await api.data('POST', `${base}/${t.id}/subtasks`, { title: 'second step' });
      await api.data('POST', `${base}/${t.id}/comments`, { content: 'A remark.' });
      if (label && label.success) await api.call('POST', `${base}/${t.id}/labels/${label.data.id}`);
    }));
  }

  const firstLoads = [];
  const renders = [];
  const paints = [];
  let summaryBytes = 0;
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript((t) => localStorage.setItem('tarnwell.token', t), owner.token);
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    const urls = new Map();
    let appBytes = 0;
    cdp.on('Network.responseReceived', (e) => urls.set(e.requestId, e.response.url));
    cdp.on('Network.loadingFinished', (e) => {
      const url = urls.get(e.requestId) || '';
      if (new URL(url).pathname.startsWith('/app/')) appBytes += e.encodedDataLength;
      if (url.includes(`/projects/${project.id}/tasks`)) summaryBytes = e.encodedDataLength;
    });
    await page.goto(`${server.url}/app/projects/${project.id}`);
    await page.waitForFunction(() => performance.getEntriesByName('tarnwell:board-painted').length > 0, null, { timeout: 30000 });
    const m = await page.evaluate(() => {
      const at = (n) => performance.getEntriesByName(n)[0].startTime;
      return { ready: at('tarnwell:board-ready') - at('tarnwell:board-data'), painted: at('tarnwell:board-painted') - at('tarnwell:board-data'), cards: document.querySelectorAll('.card').length };
    });
    if (m.cards !== TASKS) throw new Error(`the board shows ${m.cards} cards, not ${TASKS}`);
    firstLoads.push(appBytes);
    renders.push(m.ready);
    paints.push(m.painted);
    await context.close();
  }
  const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;
  console.log(`runs: ${RUNS}, tasks on the board: ${TASKS}`);
  console.log(`first load of the app (HTML, JS, CSS as sent, gzip): ${(median(firstLoads) / 1024).toFixed(1)} KiB`);
  console.log(`tasks list as sent to the board: ${(summaryBytes / 1024).toFixed(1)} KiB`);
  console.log(`data arrived -> board rendered (DOM committed): ${fmt(renders)}`);
  console.log(`data arrived -> board painted (next frame):     ${fmt(paints)}`);
} finally {
  await browser.close();
  await server.stop();
}
