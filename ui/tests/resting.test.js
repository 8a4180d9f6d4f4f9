// What the pointer rests on in a list stays where it is in the window as anything above it joins,
// grows, shrinks or goes without the user: rows of Queue, Activity and Connections, and the
// connection requests' section as it shows and hides. At each size and zoom, with the page at its
// top (where no scroll anchor holds anything) and scrolled down the list (where the change lies
// between the first row in view and the pointer's, or above both).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, closePage, emit, respond, until } from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const START = Date.parse('2026-05-01T10:00:00Z');
const NOW_S = Math.floor(START / 1000);
const SIZES = [[980, 680], [1280, 800], [1920, 1080]].flatMap(([width, height]) => [1, 1.5, 2].map((zoom) => ({ width, height, zoom })));
const ROWS = 14;
const LONG = 'The destination disk answered slowly and the transfer waits for it to catch up before the next file. '.repeat(4).trim();
const id = (n) => String(n).padStart(2, '0');
const sharingOn = { get_network_status: { value: { enabled: true, expiresAt: NOW_S + 36000, reason: '' } } };

const entry = (n, long) => ({
  id: `q${id(n)}`, kind: 'Queued', status: 'Waiting', direction: 'Outgoing', peerId: 'lap', peerName: 'Laptop', sourceName: `Source ${n}`,
  destinationName: 'Laptop', remoteDestinationId: null, remoteDestinationName: null, remoteDestinationPath: null, fileCount: 4,
  totalBytes: 4096, transferredBytes: 0, transferredFiles: 0, dueAt: NOW_S + n, createdAt: NOW_S - 60, finishedAt: null,
  detail: long ? LONG : 'Laptop is offline.', attempts: 1, nextAttemptAt: NOW_S + 3600, paths: ['/p'], destination: null,
});
const record = (n, long) => ({
  recordId: `rec-${id(n)}`, jobId: `job-${id(n)}`, direction: 'Sent', sourceName: `Source ${n}`, peerName: 'Laptop', localPath: '/src/photos',
  bytesTransferred: 2048, filesTransferred: 2, plannedBytes: 0, plannedFiles: 0, outcome: long ? 'Failed' : 'Completed', detail: long ? LONG : '',
  finishedAt: NOW_S - 60 * (n + 2), scheduled: false,
});
const device = (n, long) => ({
  id: `d${id(n)}`, displayName: long ? `Device ${id(n)} ${LONG}` : `Device ${id(n)}`, os: 'linux', enabled: true, connectionMode: 'both',
  incomingPolicy: 'ask-every-time', allowFolderAccess: true, receiveDestinationId: null,
});
const request = (pendingId) => ({
  paired: false, device: device(99), message: 'Compare the codes.', pendingId, sas: 'K7 Q2 9X',
});

// Each view's rows, its list as the backend gives it, how the page hears of a change, and the
// control in row n the pointer rests on. A row that joins comes first (the newest, or the soonest:
// number -1); `long` is the row drawn taller.
const VIEWS = {
  queue: {
    rows: (numbers, long) => numbers.map((n) => entry(n, n === long)),
    show: async (page, rows) => {
      await respond(page, { get_scheduled_transfers: { value: rows } });
      await emit(page, 'schedules-changed');
    },
    row: (n) => `#queue-list [data-entry-id="q${id(n)}"]`,
    control: (n) => `#queue-list [data-entry-id="q${id(n)}"] [data-key="cancel:q${id(n)}"]`,
  },
  activity: {
    rows: (numbers, long) => numbers.map((n) => record(n, n === long)),
    show: async (page, rows) => {
      await respond(page, { get_transfer_history: { value: rows } });
      await emit(page, 'schedules-changed');
    },
    row: (n) => `[data-record-id="native-rec-${id(n)}"]`,
    control: (n) => `[data-record-id="native-rec-${id(n)}"] [data-action="open-location"]`,
  },
  connections: {
    rows: (numbers, long) => numbers.map((n) => device(n, n === long)),
    show: async (page, rows) => {
      await respond(page, { get_paired_devices: { value: rows } });
      await emit(page, 'devices-changed');
    },
    row: (n) => `#active-list > li:has([data-connection-menu="d${id(n)}"])`,
    control: (n) => `[data-connection-menu="d${id(n)}"]`,
  },
};

const numbers = (from) => Array.from({ length: ROWS }, (_, i) => from + i);
const requests = (page, list) => page.evaluate(async (shown) => {
  (await import('/js/state.js')).page.pendingConnectionRequests = shown;
  (await import('/js/connections.js')).renderConnections();
}, list);

// What changes above row `at` (the pointer's): rows before and after, and the requests shown.
const CHANGES = [
  { what: 'a row joins at the top', before: () => ({ rows: numbers(0) }), after: () => ({ rows: [-1, ...numbers(0)] }) },
  { what: 'the row above is drawn taller', before: () => ({ rows: numbers(0) }), after: (at) => ({ rows: numbers(0), long: at - 1 }), changes: (at) => at - 1 },
  { what: 'the row above is drawn shorter', before: (at) => ({ rows: numbers(0), long: at - 1 }), after: () => ({ rows: numbers(0) }), changes: (at) => at - 1 },
  // The list keeps its height, so only the rows' places tell that anything moved.
  { what: 'the row above grows while the row below shrinks by as much', before: (at) => ({ rows: numbers(0), long: at + 1 }), after: (at) => ({ rows: numbers(0), long: at - 1 }), changes: (at) => at - 1 },
  { what: 'the row above goes', before: () => ({ rows: numbers(0) }), after: (at) => ({ rows: numbers(0).filter((n) => n !== at - 1) }) },
  { view: 'connections', what: 'a connection request arrives', before: () => ({ rows: numbers(0) }), after: () => ({ rows: numbers(0), requests: ['pend-1'] }) },
  { view: 'connections', what: 'a second request arrives', before: () => ({ rows: numbers(0), requests: ['pend-1'] }), after: () => ({ rows: numbers(0), requests: ['pend-2', 'pend-1'] }) },
  { view: 'connections', what: 'the last request goes', before: () => ({ rows: numbers(0), requests: ['pend-1'] }), after: () => ({ rows: numbers(0) }) },
  // What the pointer rests on was under a dialog, the pointer moving over it, that closed with
  // the pointer resting.
  {
    view: 'connections',
    what: 'a request arrives after a dialog over the pointer closed',
    before: () => ({ rows: numbers(0) }),
    after: () => ({ rows: numbers(0), requests: ['pend-1'] }),
    rest: async (page, control, { x, y }) => {
      await control.click();
      await page.locator('#connection-menu [role="menuitem"]', { hasText: 'Connection settings' }).focus();
      await page.keyboard.press('Space');
      await until(() => page.isVisible('#modal-backdrop.open'), 'the dialog to open');
      await page.mouse.move(x + 1, y);
      await page.mouse.move(x, y);
      await page.keyboard.press('Escape');
      await until(() => page.isHidden('#modal-backdrop.open'), 'the dialog to close');
    },
  },
];
// The pointer's row: the third, at the top of the page; the tenth, mid-window down the list.
const PLACES = [['at the top', 2, 'nearest'], ['scrolled', 9, 'center']];

// A frame drawn since now: the page has been laid out and its resize observers have run.
const drawn = (page) => page.evaluate(() => new Promise((resolve) => {
  const watch = new ResizeObserver(() => {
    watch.disconnect();
    resolve();
  });
  watch.observe(document.body);
}));

// Shows what `state` says, and waits for the page to draw it.
async function show(page, view, { rows, long, requests: pending = [] }) {
  const { rows: make, show: give, row } = VIEWS[view];
  await give(page, make(rows, long));
  if (view === 'connections') await requests(page, pending.map(request));
  const last = row(rows.at(-1));
  await until(async () => {
    await page.clock.runFor(20);
    return page.evaluate(([selector, count, tall, ids]) => {
      const shown = [...(document.querySelector(selector)?.parentElement.children ?? [])].filter((row) => !row.matches('.leaving'));
      return shown.length === count && shown.filter((row) => row.textContent.includes('catch up')).length === tall
        && ids.every((pendingId) => document.querySelector(`#request-list [data-pending-id="${pendingId}"]`))
        && document.querySelectorAll('#request-list > :not(.leaving)').length === ids.length;
    }, [last, rows.length, long === undefined ? 0 : 1, pending]);
  }, `${view}: ${rows.length} rows and ${pending.length} requests to show`);
  await drawn(page);
}

describe('what the pointer rests on stays as what is above it changes', () => {
  for (const { width, height, zoom } of SIZES) {
    test(`at ${width}×${height} at ${zoom * 100} %`, async () => {
      const page = await bench.open({
        viewport: { width, height }, zoom, clock: START, hash: '#queue',
        responses: { ...sharingOn, get_scheduled_transfers: { value: [] }, get_transfer_history: { value: [] }, get_paired_devices: { value: [] } },
      });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const moved = [];
      for (const view of Object.keys(VIEWS)) {
        await page.evaluate(async (name) => (await import('/js/views.js')).setView(name), view);
        for (const change of CHANGES.filter((each) => (each.view ?? view) === view)) {
          for (const [where, at, block] of PLACES) {
            const label = `${view}, ${change.what}, ${where}`;
            // The pointer away (where it holds nothing), the list as it was, the window at its top.
            await page.mouse.move(1, 1);
            await show(page, view, change.before(at));
            await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
            const control = page.locator(VIEWS[view].control(at));
            // Rows drawn only near the view (Activity's) take their heights once drawn: the control
            // is brought into view until it stands still there.
            let box = null;
            for (let again = 0; again < 20; again += 1) {
              await control.evaluate((element, how) => element.scrollIntoView({ block: how, behavior: 'instant' }), block);
              await drawn(page);
              const now = await control.boundingBox();
              if (JSON.stringify(now) === JSON.stringify(box)) break;
              box = now;
            }
            const scrolled = await page.evaluate(() => window.scrollY);
            const was = await control.boundingBox();
            const inner = await page.evaluate(() => window.innerHeight);
            assert.ok(was.y >= 0 && was.y + was.height <= inner + 1, `${label}: the control is in view: ${JSON.stringify(was)} in ${inner}`);
            if (where === 'scrolled') assert.ok(scrolled > 0, `${label}: the window is scrolled`);
            const changed = change.changes && page.locator(VIEWS[view].row(change.changes(at)));
            const tall = changed && (await changed.boundingBox()).height;
            const pointer = { x: was.x + was.width / 2, y: was.y + was.height / 2 };
            await page.mouse.move(pointer.x, pointer.y);
            await change.rest?.(page, control, pointer);
            await show(page, view, change.after(at));
            if (changed) assert.notEqual((await changed.boundingBox()).height, tall, `${label}: the row changed its height`);
            const now = await control.boundingBox();
            const by = now.y - was.y;
            if (Math.abs(by) > 1 || Math.abs(now.x - was.x) > 1) moved.push(`${label}: ${VIEWS[view].control(at)} moved by ${by.toFixed(1)} px`);
          }
        }
      }
      await closePage(page);
      assert.deepEqual(moved, [], 'what the pointer rests on moved');
    });
  }
});

// The room the hold gives above the views (the last request gone at the page's top) stays while
// the pointer is in the page's flow, even over nothing (the room itself, the bar above the views):
// taking it away there would bring what lay below it under the pointer. It goes once the pointer
// is where that moves nothing (here the sidebar). The pointer moves from the heading it rested on
// straight up across the room to the window's top.
describe('the room the hold gives goes only where taking it away moves nothing under the pointer', () => {
  for (const { width, height, zoom } of SIZES) {
    test(`at ${width}×${height} at ${zoom * 100} %`, async () => {
      const page = await bench.open({
        viewport: { width, height }, zoom, clock: START, hash: '#connections',
        responses: { ...sharingOn, get_paired_devices: { value: [] } },
      });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.evaluate(async () => (await import('/js/views.js')).setView('connections'));
      const room = () => page.evaluate(() => parseFloat(document.querySelector('.views').style.paddingTop) || 0);
      await page.mouse.move(1, 1);
      await show(page, 'connections', { rows: numbers(0), requests: ['pend-1'] });
      // The heading in view, the window as near its top as that allows.
      const scrolled = await page.evaluate(() => {
        const heading = document.querySelector('#active-heading');
        window.scrollTo({ top: 0, behavior: 'instant' });
        if (heading.getBoundingClientRect().bottom > innerHeight) heading.scrollIntoView({ block: 'end', behavior: 'instant' });
        return window.scrollY;
      });
      await drawn(page);
      const heading = page.locator('#active-heading');
      const was = await heading.boundingBox();
      const x = was.x + Math.min(was.width / 2, 40);
      const from = was.y + was.height / 2;
      await page.mouse.move(x, from);
      await show(page, 'connections', { rows: numbers(0) });
      // Where the window was scrolled further than the section was tall, it scrolled back instead.
      if (scrolled === 0) assert.ok((await room()) > 0, 'the hold gave room above the views');
      const moved = [];
      for (let step = 1; step <= 24 && moved.length === 0; step += 1) {
        const y = from + ((2 - from) * step) / 24;
        await page.mouse.move(x, y);
        await drawn(page);
        const now = await heading.boundingBox();
        if (Math.abs(now.y - was.y) > 1) moved.push(`the pointer at ${y.toFixed(0)} px: the heading it came from moved by ${(now.y - was.y).toFixed(1)} px`);
      }
      assert.deepEqual(moved, [], 'what lay below the room moved as the pointer crossed it');
      const sidebar = await page.locator('.sidebar').boundingBox();
      await page.mouse.move(sidebar.x + sidebar.width / 2, sidebar.y + sidebar.height - 4);
      await drawn(page);
      assert.equal(await room(), 0, 'the room went with the pointer on the sidebar');
      await closePage(page);
    });
  }
});
