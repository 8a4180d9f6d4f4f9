// The Activity view with 2,000 history records, in Debian's Chromium against the fake backend:
// start-up, one whole re-render against the browser taking the same final markup in one
// assignment (goal: a ratio of at most 1.5), typing 8 characters into the search, and a schedule
// change while another view is shown. Each figure is the median of several runs, measured in
// the page; the baseline is measured in the same run.

import { Bench } from '../tests/support/bench.js';
import { failedSendSchedules, longHistory } from '../tests/support/long-history.js';

const RECORDS = 2000;
const RUNS = 11;
const GOAL = 1.5;
const TYPED = 'invoices';

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

const bench = await new Bench().start();
let failed = false;
try {
  const nowS = Math.floor(Date.now() / 1000);
  const history = longHistory(RECORDS, nowS);
  const responses = {
    get_transfer_history: { value: history },
    get_scheduled_transfers: { value: failedSendSchedules(history) },
  };

  // Start-up: from the start of navigation to the end of the start-up sequence, with the long
  // history and, as the baseline, with none.
  const startUp = async (withHistory) => {
    const times = [];
    for (let run = 0; run < 3; run += 1) {
      const page = await bench.newPage({ viewport: { width: 1320, height: 860 } });
      await page.addInitScript(() => {
        new MutationObserver((_, observer) => {
          if (document.documentElement?.dataset.started !== 'true') return;
          window.__startedAt = performance.now();
          observer.disconnect();
        }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-started'] });
      });
      bench.shared = page;
      await bench.open({ responses: withHistory ? responses : {} });
      times.push(await page.evaluate(() => window.__startedAt));
      await page.context().close();
    }
    return median(times);
  };
  const startWith = await startUp(true);
  const startWithout = await startUp(false);
  console.log(`start-up with ${RECORDS} records: ${ms(startWith)}; with none: ${ms(startWithout)}`);

  const page = await bench.open({ responses, hash: '#activity' });
  const rows = await page.locator('#activity-list > li').count();
  if (rows !== RECORDS) throw new Error(`the Activity list shows ${rows} rows, not ${RECORDS}`);

  // One re-render of the whole list, and the same final markup set in one assignment; each
  // starts from an emptied list and ends with the layout done.
  const rerender = await page.evaluate(async (runs) => {
    const { renderActivity } = await import('/js/activity.js');
    const { page: state } = await import('/js/state.js');
    const list = document.getElementById('activity-list');
    const table = document.getElementById('activity-table');
    const layout = () => list.getBoundingClientRect().height + document.body.offsetHeight;
    const emptied = () => {
      state.activitySearch = 'no record matches this';
      renderActivity();
      layout();
      state.activitySearch = '';
    };
    const render = [];
    const assign = [];
    let markup = '';
    for (let i = 0; i < runs; i += 1) {
      emptied();
      let start = performance.now();
      renderActivity();
      layout();
      render.push(performance.now() - start);
      markup = list.innerHTML;

      emptied();
      table.hidden = false;
      document.getElementById('activity-nomatch').hidden = true;
      start = performance.now();
      list.innerHTML = markup;
      layout();
      assign.push(performance.now() - start);
    }
    renderActivity();
    return { render, assign, bytes: markup.length };
  }, RUNS);
  const renderMs = median(rerender.render);
  const assignMs = median(rerender.assign);
  const ratio = renderMs / assignMs;
  const met = ratio <= GOAL;
  failed ||= !met;
  console.log(`one Activity re-render at ${RECORDS} records: ${ms(renderMs)}; the same markup (${Math.round(rerender.bytes / 1024)} KB) in one assignment: ${ms(assignMs)}; ratio ${ratio.toFixed(2)} (goal ≤ ${GOAL}: ${met ? 'met' : 'missed'})`);

  // Typing into the search: each key's time from its press to the next frame, then the
  // re-render of the filtered list once typing pauses.
  await page.evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', () => {
      const start = performance.now();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => window.__keys.push(performance.now() - start);
        channel.port2.postMessage(null);
      });
    }, true);
  });
  const expected = history.filter((record) => record.sourceName.toLowerCase().includes(TYPED)).length;
  await page.focus('#activity-search');
  for (const key of TYPED) await page.keyboard.press(key);
  await page.waitForFunction((count) => document.querySelectorAll('#activity-list > li').length === count, expected, { polling: 'raf' });
  await page.waitForFunction((count) => window.__keys.length === count, TYPED.length, { polling: 'raf' });
  const keys = await page.evaluate(() => window.__keys);
  const filtered = await page.evaluate(async (runs) => {
    const { renderActivity } = await import('/js/activity.js');
    const { page: state } = await import('/js/state.js');
    const list = document.getElementById('activity-list');
    const typed = state.activitySearch;
    const times = [];
    for (let i = 0; i < runs; i += 1) {
      state.activitySearch = 'no record matches this';
      renderActivity();
      state.activitySearch = typed;
      const start = performance.now();
      renderActivity();
      list.getBoundingClientRect();
      times.push(performance.now() - start);
    }
    return times;
  }, RUNS);
  const perKey = keys.reduce((sum, time) => sum + time, 0) / keys.length;
  const filteredMs = median(filtered);
  console.log(`typing ${TYPED.length} characters into the search: ${ms(perKey)} per key from press to next frame, then one re-render of ${ms(filteredMs)} (${expected} rows); ${ms((perKey * keys.length + filteredMs) / keys.length)} per keystroke in all`);

  // A schedule change while the Transfer view is shown: the re-reads and whatever they re-render.
  await page.evaluate(async () => (await import('/js/views.js')).setView('transfer'));
  const changes = await page.evaluate(async (runs) => {
    const handlers = window.__bench.listeners.get('schedules-changed');
    const times = [];
    for (let i = 0; i < runs; i += 1) {
      const start = performance.now();
      await Promise.all(handlers.map((handler) => handler({ event: 'schedules-changed', payload: null })));
      times.push(performance.now() - start);
    }
    return times;
  }, RUNS);
  console.log(`a schedule change while Activity is not shown: ${ms(median(changes))}`);
  await page.context().close();
} finally {
  await bench.stop();
}
process.exit(failed ? 1 : 0);
