// The Schedule view: the schedule dialog and the arguments it saves, the desktop lists of
// active and past schedules with their actions, the tabs by keyboard, and browser schedules
// that run a browser-only copy at their time (a 30-day one under a fake clock).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  Bench, callNames, clearCalls, closePage, emit, flush, lastCall, lastToast, respond, until,
} from './support/bench.js';
import { readPickedFolder, usePickedFolder } from './support/picked-folder.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const START = Date.parse('2026-05-01T10:00:00Z');
const DAY = 86400000;
const MAX_TIMER = 2147483647;
const laptop = { id: 'lap', displayName: 'Laptop', os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: false };
const summary = { sourceName: 'Project', fileCount: 3, totalBytes: 1536, sensitiveFiles: [], linkedFileCount: 0, skippedLinks: [] };
const text = (page, selector) => page.textContent(selector);
// The date-time field's form of a time, in the same local time zone as the browser's.
const fieldValue = (ms) => {
  const d = new Date(ms);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
};
const chooseFiles = async (page) => {
  await page.click('#choose-source');
  await page.click('[data-source-kind="files"]');
  await flush(page);
};

describe('the schedule dialog in the desktop app', () => {
  test('it proposes two minutes from now, refuses the past, and saves a send with the default destination', async () => {
    const page = await bench.open({
      clock: START,
      responses: {
        get_paired_devices: { value: [laptop] },
        get_remote_destinations: { value: [] },
        pick_source_files: { value: ['/home/u/Project'] },
        inspect_paths: { value: summary },
        create_scheduled_transfer: [{ error: 'The device is set to receive only.' }, { value: { id: 'new' } }],
      },
    });
    await page.click('#schedule-button');
    assert.equal(await lastToast(page), 'Choose the files or folder you want to schedule first');
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    await chooseFiles(page);
    await page.click('#schedule-button');
    assert.equal(await text(page, '#modal-title'), 'Schedule this transfer');
    assert.equal(await page.inputValue('#schedule-run-at'), fieldValue(START + 120000));
    assert.equal(await page.getAttribute('#schedule-run-at', 'min'), fieldValue(START));
    assert.equal(await page.inputValue('#schedule-destination'), '\u2068Laptop\u2069 · Default receive folder');

    await page.fill('#schedule-run-at', fieldValue(START - 60000));
    await page.click('#schedule-save');
    assert.equal(await lastToast(page), 'Choose a future time');
    assert.equal(await page.isVisible('#schedule-save'), true);

    const due = START + 3600000;
    await page.fill('#schedule-run-at', fieldValue(due));
    await page.click('#schedule-save');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not save scheduleThe device is set to receive only.');
    assert.equal(await page.isEnabled('#schedule-save'), true);
    await clearCalls(page);
    await page.click('#schedule-save');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'create_scheduled_transfer'), {
      paths: ['/home/u/Project'], conflictPolicy: 'keep-both', peerId: 'lap', destination: null, dueAt: due / 1000,
      verifyDestination: false, remoteDestinationId: 'default', remoteDestinationName: 'Default receive folder', remoteDestinationPath: null,
    });
    assert.deepEqual((await callNames(page)).slice(1), ['get_scheduled_transfers', 'get_paused_transfers']);
    assert.match(await lastToast(page), /^Transfer scheduled/);
    assert.equal(await page.isVisible('#schedule-view'), true);
    await closePage(page);
  });

  test('a local schedule sends the folder and leaves every remote argument null', async () => {
    const page = await bench.open({
      clock: START,
      responses: { pick_source_files: { value: ['/a', '/b'] }, inspect_paths: { value: summary }, pick_local_destination: { value: '/backup' } },
    });
    await chooseFiles(page);
    await page.click('#schedule-button');
    assert.equal(await lastToast(page), 'Choose a paired computer or local destination first');
    await page.click('#destination-device-change');
    await page.click('#choose-local-copy');
    await page.click('#destination-any');
    await flush(page);
    await page.check('#delete-originals');
    await page.click('#schedule-button');
    assert.equal(await page.inputValue('#schedule-destination'), 'backup');
    const due = START + DAY + 30000; // seconds are dropped, whole minutes remain
    await page.fill('#schedule-run-at', fieldValue(due));
    await page.click('#schedule-save');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'create_scheduled_transfer'), {
      paths: ['/a', '/b'], conflictPolicy: 'keep-both', peerId: null, destination: '/backup', dueAt: (START + DAY) / 1000,
      verifyDestination: true, remoteDestinationId: null, remoteDestinationName: null, remoteDestinationPath: null,
    });
    await closePage(page);
  });
});

describe('desktop lists', () => {
  const S = START / 1000;
  const base = {
    kind: 'Scheduled', direction: 'Outgoing', peerId: 'lap', peerName: 'Laptop', destinationName: 'Laptop', fileCount: 2, totalBytes: 2048,
    createdAt: S - 100, finishedAt: null, attempts: 0, nextAttemptAt: 0, detail: 'Upcoming', paths: ['/p'], destination: null,
  };
  const entry = (id, extra) => ({ ...base, id, sourceName: `Source ${id}`, dueAt: S + 3600, status: 'Scheduled', ...extra });
  const schedules = [
    entry('s1'),
    entry('w1', { status: 'Waiting', attempts: 3, detail: 'Laptop is offline.' }),
    entry('r1', { status: 'Running' }),
    entry('b1', { status: 'Blocked', detail: 'Pre-transfer checks need attention: Disk full.' }),
    entry('i1', { direction: 'Incoming', detail: 'Upcoming transfer from Laptop' }),
    entry('q1', { kind: 'Queued' }),
    entry('c1', { status: 'Completed', direction: 'Incoming', destination: '/recv/x', finishedAt: S - 100, detail: 'Received 2 files.' }),
    entry('f1', { status: 'Failed', dueAt: S - 150, detail: '__KEELWAYCOURIER_RETRYABLE__:Laptop refused.' }),
    entry('c2', { status: 'Completed', direction: 'Incoming', finishedAt: S - 200, detail: 'Received.' }),
  ];
  const card = (page, id) => page.locator(`[data-key="${id}"]`);

  test('while another view is shown the dot and counts follow; the lists are drawn once it is shown', async () => {
    const page = await bench.open({ clock: START });
    await respond(page, { get_scheduled_transfers: { value: schedules } });
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.equal(await page.isVisible('#schedule-nav-status'), true);
    assert.deepEqual([await page.textContent('#schedule-tab-count'), await page.textContent('#past-tab-count')], ['5', '3']);
    assert.equal(await page.locator('#schedule-list > li, #past-list > li').count(), 0);
    await page.click('.nav-button[data-view="schedule"]');
    assert.equal(await page.locator('#schedule-list > li').count(), 5);
    assert.equal(await page.locator('#past-list > li').count(), 3);
    await closePage(page);
  });

  test('labels, notes and who may cancel; past schedules newest first with their icons and locations', async () => {
    const page = await bench.open({
      hash: '#schedule',
      clock: START,
      responses: {
        get_scheduled_transfers: { value: schedules },
        cancel_scheduled_transfer: [{ error: 'State lock poisoned' }, { value: null }],
        open_known_location: [{ error: 'The folder is gone.' }, { value: null }],
      },
    });
    assert.equal(await text(page, '#schedule-tab-count'), '5');
    assert.equal(await page.isVisible('#schedule-nav-status'), true);
    const labels = await page.locator('#schedule-list .schedule-label').allTextContents();
    assert.deepEqual(labels, ['OUTGOING · PERSISTENT', 'OUTGOING · WAITING · ATTEMPT 3', 'OUTGOING · RUNNING · ATTEMPT 0', 'OUTGOING · BLOCKED · ATTEMPT 0', 'INCOMING · SCHEDULED']);
    assert.equal(await card(page, 'schedule:s1').locator('.muted').textContent(), '2 files · 2.0 KB → Laptop');
    assert.equal(await card(page, 'schedule:b1').locator('.schedule-note').textContent(), 'Needs attention — see Queue. Pre-transfer checks need attention: Disk full.');
    assert.equal(await card(page, 'schedule:i1').locator('.schedule-note').textContent(), 'From Laptop');
    assert.equal(await card(page, 'schedule:w1').locator('.schedule-note path').count(), 2, 'an alert icon while waiting');
    assert.deepEqual(await page.locator('#schedule-list button').evaluateAll((nodes) => nodes.map((node) => node.dataset.cancelSchedule)), ['s1', 'w1', 'b1']);
    assert.equal(await card(page, 'schedule:s1').locator('.date-day').textContent(), fieldValue(START + 3600000).slice(8, 10));

    const cancel = card(page, 'schedule:s1').locator('button');
    await cancel.click();
    await flush(page);
    assert.deepEqual(await lastCall(page, 'cancel_scheduled_transfer'), { id: 's1' });
    assert.equal(await lastToast(page), 'Could not cancel scheduleState lock poisoned');
    assert.equal(await cancel.isEnabled(), true);
    await clearCalls(page);
    await cancel.click();
    await flush(page);
    assert.deepEqual((await callNames(page)).slice(1).sort(), ['get_paused_transfers', 'get_scheduled_transfers', 'get_transfer_history']);
    assert.equal(await lastToast(page), 'Schedule cancelled');

    await page.click('#past-tab');
    assert.equal(await text(page, '#past-tab-count'), '3');
    assert.deepEqual(await page.locator('#past-list .schedule-title').allTextContents(), ['Source c1', 'Source f1', 'Source c2']);
    assert.deepEqual(await page.locator('#past-list .schedule-label').allTextContents(), ['Completed', 'Failed', 'Completed']);
    assert.equal(await card(page, 'past:f1').locator('.schedule-note').textContent(), 'Laptop refused.');
    assert.equal(await card(page, 'past:c1').locator('.date-box.soft').count(), 1);
    assert.equal(await card(page, 'past:f1').locator('.date-box.soft').count(), 0);
    assert.match(await card(page, 'past:c1').locator('.schedule-time').textContent(), /^Scheduled for /);
    assert.equal(await card(page, 'past:c1').locator('button').getAttribute('title'), 'Open the folder used for this transfer');
    assert.equal(await card(page, 'past:c2').locator('button').getAttribute('title'), 'Older record: open the current receiving folder');
    assert.equal(await card(page, 'past:f1').locator('button').count(), 0);
    for (const toast of ['Could not open file locationThe folder is gone.', 'Opened received file locationThe folder used for this schedule']) {
      await card(page, 'past:c2').locator('button').click();
      await flush(page);
      assert.deepEqual(await lastCall(page, 'open_known_location'), { kind: 'schedule', id: 'c2' });
      assert.equal(await lastToast(page), toast);
    }
    await closePage(page);
  });

  test('a paused send is told paused, with Resume and a Cancel that asks, as in the Queue', async () => {
    const paused = entry('p1', { status: 'Running', attempts: 1, detail: 'Paused with 1.0 KB of 2.0 KB and 1 of 2 files saved on Laptop. Nothing more is sent until you resume it.' });
    const page = await bench.open({
      hash: '#schedule',
      clock: START,
      responses: { get_scheduled_transfers: { value: [paused, entry('r1', { status: 'Running', attempts: 1 })] }, get_paused_transfers: { value: ['p1'] } },
    });
    const labels = () => page.locator('#schedule-list .schedule-label').allTextContents();
    const buttons = (id) => card(page, `schedule:${id}`).locator('button').allTextContents();
    assert.deepEqual(await labels(), ['OUTGOING · PAUSED · ATTEMPT 1', 'OUTGOING · RUNNING · ATTEMPT 1']);
    assert.deepEqual(await buttons('p1'), ['Resume', 'Cancel']);
    assert.deepEqual(await buttons('r1'), []);
    assert.deepEqual(
      await page.evaluate(async () => {
        const { queueEntries } = await import('/js/queue.js');
        return queueEntries().map((item) => item.id);
      }),
      ['p1'],
      'the Queue tells the same',
    );

    await card(page, 'schedule:p1').getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await page.isVisible('#modal-backdrop'), true);
    assert.equal(await text(page, '#modal-title'), 'Cancel this transfer?');
    await page.click('text="Keep transferring"');
    assert.equal(await lastCall(page, 'cancel_transfer'), undefined);
    await card(page, 'schedule:p1').getByRole('button', { name: 'Cancel' }).click();
    await page.click('#cancel-confirm');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'cancel_transfer'), { jobId: 'p1' });
    assert.equal(await lastToast(page), 'Transfer cancellation requested');

    await card(page, 'schedule:p1').getByRole('button', { name: 'Resume' }).click();
    await flush(page);
    assert.deepEqual(await lastCall(page, 'set_transfer_paused'), { jobId: 'p1', paused: false });
    assert.deepEqual(await labels(), ['OUTGOING · RUNNING · ATTEMPT 1', 'OUTGOING · RUNNING · ATTEMPT 1']);
    assert.deepEqual(await buttons('p1'), []);
    await closePage(page);
  });

  test('the tabs follow the arrow keys, Home and End', async () => {
    const page = await bench.open({ hash: '#schedule' });
    const selected = () => page.evaluate(() => ({
      tab: document.querySelector('#schedule-view [aria-selected="true"]').id,
      focus: document.activeElement.id,
      past: !document.getElementById('past-panel').hidden,
      tabStops: [...document.querySelectorAll('#schedule-view [role="tab"]')].map((tab) => tab.tabIndex),
    }));
    await page.focus('#schedule-tab');
    const steps = [
      ['ArrowRight', 'past-tab'], ['ArrowRight', 'schedule-tab'], ['ArrowLeft', 'past-tab'], ['Home', 'schedule-tab'], ['End', 'past-tab'],
    ];
    for (const [key, tab] of steps) {
      await page.keyboard.press(key);
      const now = await selected();
      assert.deepEqual(now, { tab, focus: tab, past: tab === 'past-tab', tabStops: tab === 'past-tab' ? [-1, 0] : [0, -1] }, key);
    }
    await closePage(page);
  });
});

describe('browser schedules', () => {
  const openBrowserOnly = async (clock) => {
    const page = await bench.open({ desktop: false, clock });
    await usePickedFolder(page, 'scheduled');
    await page.setInputFiles('#source-files-input', [{ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') }]);
    await page.click('#destination-device-change');
    await page.click('#choose-local-copy');
    await page.click('#destination-any');
    await flush(page);
    return page;
  };
  const waitFor = (page, check) => until(() => page.evaluate(check));

  test('a copy due in 30 days re-arms every 2,147,483,647 ms and runs once, at its time', async () => {
    const page = await openBrowserOnly(START);
    await page.evaluate(() => {
      const original = window.setTimeout;
      window.__longTimers = [];
      window.setTimeout = (fn, ms, ...rest) => {
        if (ms > 60000) window.__longTimers.push(ms);
        return original(fn, ms, ...rest);
      };
    });
    await page.click('#schedule-button');
    assert.equal(await text(page, '#modal-title'), 'Schedule this local copy');
    assert.equal(await page.inputValue('#schedule-destination'), 'scheduled');
    await page.fill('#schedule-run-at', fieldValue(START + 30 * DAY));
    await page.click('#schedule-save');
    assert.match(await lastToast(page), /^Local copy scheduled/);
    assert.equal(await page.isVisible('#schedule-view'), true);
    assert.equal(await text(page, '#schedule-list .schedule-label'), 'LOCAL · PAGE MUST REMAIN OPEN');
    assert.equal(await text(page, '#schedule-list .muted'), '1 file · 5 bytes → scheduled');
    assert.equal(await text(page, '#schedule-list .schedule-note'), 'One-time local copy');

    const rest = 30 * DAY - MAX_TIMER;
    await page.clock.runFor(MAX_TIMER);
    assert.deepEqual(await page.evaluate(() => window.__longTimers), [MAX_TIMER, rest]);
    assert.deepEqual(await readPickedFolder(page, 'scheduled'), {});
    await page.clock.runFor(rest - 1);
    assert.deepEqual(await readPickedFolder(page, 'scheduled'), {});
    await page.clock.runFor(1);
    await waitFor(page, async () => (await import('/js/state.js')).page.pastSchedules.length === 1);
    assert.deepEqual(await readPickedFolder(page, 'scheduled'), { 'notes.txt': 'hello' });
    assert.equal(await text(page, '#past-tab-count'), '1');
    assert.equal(await text(page, '#schedule-tab-count'), '0');
    await page.click('.nav-button[data-view="schedule"]');
    assert.equal(await text(page, '#past-list .schedule-note'), '1 file written to scheduled');
    const activity = await page.evaluate(async () => (await import('/js/state.js')).page.activityRecords.map((r) => [r.outcome, r.scheduled]));
    assert.deepEqual(activity, [['Completed', true]]);
    await page.clock.runFor(40 * DAY);
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.activityRecords.length), 1, 'it ran once');
    await closePage(page);
  });

  test('cancelling a browser schedule records it, with an alert rather than a check', async () => {
    const page = await openBrowserOnly(START);
    await page.click('#schedule-button');
    await page.click('#schedule-save');
    await page.click('#schedule-list [data-cancel-schedule]');
    assert.equal(await lastToast(page), 'Schedule cancelled');
    assert.equal(await text(page, '#schedule-tab-count'), '0');
    const past = page.locator('#past-list .schedule-card');
    assert.equal(await past.locator('.schedule-label').textContent(), 'Cancelled');
    assert.equal(await past.locator('.schedule-note').textContent(), 'Cancelled before it started');
    assert.equal(await past.locator('.schedule-note path').count(), 2, 'the alert icon, not the check');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('keelwayCourierPastSchedules')).map((entry) => entry.outcome));
    assert.deepEqual(stored, ['Cancelled']);
    await page.clock.runFor(10 * 60000);
    assert.deepEqual(await readPickedFolder(page, 'scheduled'), {});
    await closePage(page);
  });

  test('without files and a destination the dialog does not open', async () => {
    const page = await bench.open({ desktop: false });
    assert.equal(await page.isDisabled('#schedule-button'), true);
    await page.evaluate(async () => (await import('/js/schedule.js')).scheduleModal());
    assert.equal(await lastToast(page), 'Choose files and a destination first');
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    await closePage(page);
  });
});
