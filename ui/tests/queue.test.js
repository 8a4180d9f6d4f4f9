// The Queue view: waiting rows and their actions, the live card driven by progress events,
// Pause and Cancel (and what a refusal puts back), incoming requests and the pre-transfer
// check banner.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  Bench, callNames, clearCalls, closePage, countOf, emit, flush, lastCall, lastToast, respond, toasts, until,
} from './support/bench.js';
import { keyboardAt } from './support/keyboard-place.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const START = Date.parse('2026-05-01T10:00:00Z');
const NOW_S = Math.floor(START / 1000);
const entry = (id, extra = {}) => ({
  id, kind: 'Queued', status: 'Waiting', direction: 'Outgoing', peerId: 'lap', peerName: 'Laptop', sourceName: `Source ${id}`,
  destinationName: 'Laptop', remoteDestinationId: null, remoteDestinationName: null, remoteDestinationPath: null, fileCount: 4,
  totalBytes: 4096, transferredBytes: 0, transferredFiles: 0, dueAt: NOW_S, createdAt: NOW_S - 60, finishedAt: null,
  detail: 'Laptop is offline.', attempts: 1, nextAttemptAt: NOW_S + 5, paths: ['/p'], destination: null, ...extra,
});
const laptop = { id: 'lap', displayName: 'Laptop', os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: true };
const sharingOn = { get_network_status: { value: { enabled: true, expiresAt: NOW_S + 36000, reason: '' } } };
const text = (page, selector) => page.textContent(selector);
const row = (page, id) => page.locator(`#queue-list [data-entry-id="${id}"]`);
const progress = (extra = {}) => ({
  payloadDelta: 0, jobId: 'r1', direction: 'Sent', status: 'Transferring', sourceName: 'Source r1', peerName: 'Laptop',
  currentFile: 'notes.txt', bytesDone: 1024, totalBytes: 4096, filesDone: 1, totalFiles: 4, message: 'Sending notes.txt', ...extra,
});
const state = (page) => page.evaluate(async () => {
  const { page: p } = await import('/js/state.js');
  return { current: p.currentNativeJobId, displayed: p.displayedNativeJobId, confirmed: p.confirmedNativeJobId, paused: p.nativeTransferPaused, active: p.queueTransferActive };
});

describe('waiting rows', () => {
  const schedules = [
    entry('q1', { transferredBytes: 1024, transferredFiles: 1, remoteDestinationName: 'Photos' }),
    entry('b1', { status: 'Blocked', detail: 'Pre-transfer checks need attention: Disk full.' }),
    entry('i1', { direction: 'Incoming', peerId: 'lap', detail: 'Upcoming transfer from Laptop' }),
    entry('i2', { direction: 'Incoming' }),
    entry('b2', { kind: 'Scheduled', status: 'Blocked' }),
    entry('s1', { kind: 'Scheduled', status: 'Scheduled' }),
    entry('done', { status: 'Completed' }),
  ];
  const request = { id: 'req-2', jobId: 'i2', peerId: 'lap', peerName: 'Laptop', sourceName: 'Source i2', fileCount: 4, totalBytes: 4096, destinationName: 'Received', requestedAt: NOW_S, status: 'Pending' };

  test('a queued send counts down; blocked and incoming rows offer what they can; sharing off says so', async () => {
    const page = await bench.open({
      clock: START,
      responses: { ...sharingOn, get_scheduled_transfers: { value: schedules }, get_paired_devices: { value: [laptop] } },
    });
    await respond(page, { get_pending_incoming_transfers: { value: [request] } });
    await emit(page, 'schedules-changed');
    await page.keyboard.press('Escape'); // the review of the pending request opened by itself
    await page.evaluate(async () => (await import('/js/views.js')).setView('queue'));
    assert.equal(await text(page, '#queue-count'), '5 JOBS');
    assert.equal(await text(page, '#queue-nav-count'), '5');
    assert.equal(await text(page, '#queue-side-title'), 'Waiting transfers');
    assert.equal(await page.isHidden('#live-card'), true);
    const q1 = row(page, 'q1');
    assert.equal(await q1.locator('.queue-title').textContent(), 'Source q1');
    assert.equal(await q1.locator('.attempt').getAttribute('title'), 'q1');
    assert.equal(await q1.locator('.queue-line').textContent(), '1.0 KB of 4.0 KB · 1 of 4 files verified · This device → Laptop · Photos');
    assert.equal(await q1.locator('.queue-detail').textContent(), 'Laptop is offline.');
    assert.equal(await q1.locator('.countdown .current').textContent(), 'Next connection attempt in 5s');
    assert.deepEqual(await q1.locator('button').allTextContents(), ['Cancel']);
    await page.clock.runFor(3000);
    assert.equal(await q1.locator('.countdown .current').textContent(), 'Next connection attempt in 2s');
    await page.clock.runFor(3000);
    assert.equal(await q1.locator('.countdown .current').textContent(), 'Connection attempt in progress — the latest result will appear above');

    const b1 = row(page, 'b1');
    assert.equal(await b1.locator('.queue-title').textContent(), 'Needs attention · Source b1');
    assert.equal(await b1.locator('.queue-line').textContent(), '4.0 KB · 0 of 4 files verified · This device → Laptop');
    assert.deepEqual(await b1.locator('button').allTextContents(), ['Show source', 'Choose destination', 'Retry checks', 'Cancel']);
    assert.equal(await b1.locator('.countdown').count(), 0);
    assert.equal(await row(page, 'b2').count(), 1, 'a blocked scheduled entry waits in the queue too');
    assert.equal(await row(page, 's1').count(), 0);
    assert.equal(await row(page, 'i1').locator('.queue-line').textContent(), '4.0 KB · 0 of 4 files verified · Laptop → This device');
    assert.equal(await row(page, 'i1').locator('.queue-note').textContent(), 'Sender will retry');
    assert.equal(await row(page, 'i1').locator('button').count(), 0);
    assert.deepEqual(await row(page, 'i2').locator('button').allTextContents(), ['Review request']);
    await row(page, 'i2').locator('button').click();
    assert.equal(await text(page, '#modal-title'), 'Allow this incoming transfer?');
    await page.keyboard.press('Escape');

    await emit(page, 'network-status-changed', { enabled: false, expiresAt: null, reason: 'Sharing was turned off.' });
    await flush(page);
    assert.equal(await q1.locator('.countdown .current').textContent(), 'Network sharing is off — enable a trusted-network session to continue');
    await closePage(page);
  });

  test('a request closed unanswered while the queue could not be read keeps a row of its own with Review request', async () => {
    const refused = { error: '__KEELWAYCOURIER_RETRYABLE__:The queue is busy; try again.' };
    const page = await bench.open({ clock: START, hash: '#queue', responses: { ...sharingOn, get_scheduled_transfers: refused, get_paired_devices: { value: [laptop] } } });
    await emit(page, 'incoming-transfer-requested', request);
    await flush(page);
    assert.equal(await text(page, '#modal-title'), 'Allow this incoming transfer?');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#queue-unread'), true, 'the queue says it could not be read');
    assert.equal(await row(page, 'i2').locator('.queue-line').textContent(), '4.0 KB · 0 of 4 files verified · Laptop → This device');
    await row(page, 'i2').locator('button:text-is("Review request")').click();
    assert.equal(await text(page, '#modal-title'), 'Allow this incoming transfer?');
    await page.keyboard.press('Escape');
    // Read at last, the job's own row takes the place of the one the request made.
    await respond(page, { get_scheduled_transfers: { value: [entry('i2', { direction: 'Incoming' })] } });
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.equal(await row(page, 'i2').count(), 1);
    assert.equal(await row(page, 'i2').locator('.queue-detail').textContent(), 'Laptop is offline.');
    await closePage(page);
  });

  test('a waiting row keeps its Cancel in place as its message and countdown change, and rows below stay put', async () => {
    const page = await bench.open({
      clock: START,
      hash: '#queue',
      responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('q1', { detail: 'Laptop is offline.' }), entry('q2')] } },
    });
    // Beside a transfer in progress the waiting list is a narrow column.
    await emit(page, 'transfer-progress', progress({ jobId: 'local', direction: 'Local' }));
    const cancel = (id) => row(page, id).getByRole('button', { name: 'Cancel' }).boundingBox();
    const before = [await cancel('q1'), await cancel('q2')];
    await page.clock.runFor(6000);
    assert.equal(await row(page, 'q1').locator('.countdown .current').textContent(), 'Connection attempt in progress — the latest result will appear above');
    assert.deepEqual([await cancel('q1'), await cancel('q2')], before, 'the countdown keeps its height');
    const long = 'Could not reach Laptop at 192.168.1.25:50432: the connection was refused. Check that sharing is on there, or pair again by the address it shows.';
    await respond(page, { get_scheduled_transfers: { value: [entry('q1', { detail: long, nextAttemptAt: NOW_S + 11 }), entry('q2')] } });
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.equal(await row(page, 'q1').locator('.queue-detail').textContent(), long);
    assert.equal(await row(page, 'q1').locator('.countdown .current').textContent(), 'Next connection attempt in 5s');
    assert.deepEqual(await cancel('q1'), before[0], 'a longer message never moves its own Cancel');
    await closePage(page);
  });

  // The window scrolled down the list, rows above the view change without the user: what is in
  // view stays where it was, the pointer's Cancel with it.
  const many = Array.from({ length: 12 }, (_, i) => entry(`q${i}`));
  const ABOVE = [
    ['a row above finishes elsewhere and leaves', many.filter((item) => item.id !== 'q1')],
    ['a row above says a longer message', many.map((item) => (item.id === 'q1' ? { ...item, detail: 'Could not reach Laptop: the connection was refused. '.repeat(4) } : item))],
    ['a row joins above', [entry('q-new'), ...many]],
  ];
  for (const [what, changed] of ABOVE) {
    test(`${what}: the rows in view stay put`, async () => {
      const page = await bench.open({ viewport: { width: 1280, height: 800 }, clock: START, hash: '#queue', responses: { ...sharingOn, get_scheduled_transfers: { value: many } } });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.evaluate(() => document.querySelector('#queue-list [data-entry-id="q5"]').scrollIntoView({ block: 'start', behavior: 'instant' }));
      const cancel = () => row(page, 'q7').getByRole('button', { name: 'Cancel' }).boundingBox();
      const was = await cancel();
      await respond(page, { get_scheduled_transfers: { value: changed } });
      await emit(page, 'schedules-changed');
      await flush(page);
      assert.equal(await row(page, 'q1').count(), changed.some((item) => item.id === 'q1') ? 1 : 0, 'the list was drawn again');
      // The browser scrolls by whole pixels to hold its anchor: within one, as the walk's rule.
      const now = await cancel();
      assert.ok(['x', 'y', 'width', 'height'].every((key) => Math.abs(now[key] - was[key]) <= 1), `the Cancel moved: ${JSON.stringify(was)} → ${JSON.stringify(now)}`);
      await closePage(page);
    });
  }

  // The pointer rests on the row below one that leaves without the user, the window scrolled to
  // the top (where no scroll anchor can hold what is in view) or down the list: what the pointer
  // is on stays; an empty place holds the row's room until the pointer goes above it or away, and
  // the keyboard, on the row that left, lands beside where it was, never on the empty place.
  // Where the first rows are below the window's end, it is scrolled as little as shows them.
  const LEAVES = [
    ['at the top of the page', 'nearest', 'q0', 'q1'],
    ['scrolled down the list', 'end', 'q6', 'q7'],
  ];
  for (const [width, height] of [[980, 680], [1280, 800], [1920, 1080]]) {
    for (const zoom of [1, 1.5, 2]) {
      test(`a row that leaves above the resting pointer moves nothing it rests on at ${width}×${height} at ${zoom * 100} %`, async () => {
        const page = await bench.open({ viewport: { width, height }, zoom, clock: START, hash: '#queue', responses: { ...sharingOn, get_scheduled_transfers: { value: many } } });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        const cancel = (id) => row(page, id).getByRole('button', { name: 'Cancel' });
        let shown = many;
        for (const [where, block, leaving, below] of LEAVES) {
          const fits = (await cancel(below).boundingBox()).y + 30 <= Math.floor(height / zoom);
          await page.evaluate(([id, at]) => document.querySelector(`#queue-list [data-entry-id="${id}"]`).scrollIntoView({ block: at, behavior: 'instant' }), [below, block]);
          const scrolled = await page.evaluate(() => window.scrollY);
          assert.equal(scrolled === 0, block === 'nearest' && fits, `${where}: the window is scrolled only where it must be`);
          const was = await cancel(below).boundingBox();
          await page.mouse.move(was.x + was.width / 2, was.y + was.height / 2);
          await page.evaluate((id) => document.querySelector(`#queue-list [data-entry-id="${id}"] [data-key="cancel:${id}"]`).focus({ preventScroll: true }), leaving);
          shown = shown.filter((item) => item.id !== leaving);
          await respond(page, { get_scheduled_transfers: { value: shown } });
          await emit(page, 'schedules-changed');
          await until(async () => (await row(page, leaving).count()) === 0, `${leaving} to leave`);
          const now = await cancel(below).boundingBox();
          assert.ok(['x', 'y', 'width', 'height'].every((key) => Math.abs(now[key] - was[key]) <= 1), `${where}: the Cancel under the pointer moved: ${JSON.stringify(was)} → ${JSON.stringify(now)}`);
          assert.equal(await keyboardAt(page), `before cancel:${below}`, `${where}: the keyboard is beside where it was`);
          // The pointer goes beside the list: the rows close up.
          await page.mouse.move(1, was.y + was.height / 2);
          await until(async () => (await page.locator('#queue-list > .leaving').count()) === 0, `${where}: the empty place to go`);
          assert.equal(await page.locator('#queue-list > li').count(), shown.length, `${where}: one row each`);
          assert.equal(await keyboardAt(page), `before cancel:${below}`, `${where}: the keyboard stays`);
          // The row under the pointer, drawn anew as it says something else as long, takes its own
          // room: no empty place pushes it down.
          const there = await cancel(below).boundingBox();
          await page.mouse.move(there.x + there.width / 2, there.y + there.height / 2);
          shown = shown.map((item) => (item.id === below ? { ...item, detail: 'Laptop is asleep.' } : item));
          await respond(page, { get_scheduled_transfers: { value: shown } });
          await emit(page, 'schedules-changed');
          await until(async () => (await row(page, below).locator('.queue-detail').textContent()) === 'Laptop is asleep.', `${below} to be drawn anew`);
          assert.deepEqual(await cancel(below).boundingBox(), there, `${where}: a row drawn anew keeps its place`);
          assert.equal(await page.locator('#queue-list > .leaving').count(), 0, `${where}: and holds no empty place`);
        }
        await closePage(page);
      });
    }
  }

  const actions = [
    { label: 'cancel a waiting send', id: 'q1', button: 'Cancel', command: 'cancel_scheduled_transfer', args: { id: 'q1' }, toast: 'Queued transfer cancelled', failure: 'Could not cancel queued transfer' },
    { label: 'cancel the running send', id: 'r1', button: 'Cancel', command: 'cancel_transfer', args: { jobId: 'r1' }, toast: 'Transfer cancellation requested', failure: 'Could not cancel transfer', staysDisabled: true, asks: true },
    { label: 'retry checks', id: 'b1', button: 'Retry checks', command: 'retry_transfer_checks', args: { id: 'b1' }, failure: 'Could not retry checks' },
    { label: 'show the source', id: 'b1', button: 'Show source', command: 'open_known_location', args: { kind: 'schedule-source-issue', id: 'b1' }, failure: 'Could not show the source' },
  ];
  for (const { label, id, button, command, args, toast, failure, staysDisabled, asks } of actions) {
    test(`${label}: exact arguments, and a refusal gives the button back`, async () => {
      const list = [entry('q1'), entry('b1', { status: 'Blocked' }), entry('r1', { status: 'Running' })];
      const page = await bench.open({
        hash: '#queue',
        clock: START, // no poll between an action and its re-reads
        responses: { get_scheduled_transfers: { value: list }, [command]: [{ error: '__KEELWAYCOURIER_RETRYABLE__:Job lock poisoned' }, { value: null }] },
      });
      const control = row(page, id).getByRole('button', { name: button, exact: true });
      // A running send is cancelled only once the user confirms, as on the live card.
      const press = async () => {
        await control.click();
        if (asks) {
          assert.equal(await lastCall(page, command), undefined);
          assert.equal(await page.isVisible('#modal-backdrop'), true);
          assert.equal(await text(page, '#modal-title'), 'Cancel this transfer?');
          await page.click('#cancel-confirm');
        }
        await flush(page);
      };
      await press();
      assert.deepEqual(await lastCall(page, command), args);
      assert.equal(await lastToast(page), `${failure}Job lock poisoned`);
      assert.equal(await control.isEnabled(), true);
      await clearCalls(page);
      await press();
      assert.deepEqual(await lastCall(page, command), args);
      if (toast) assert.equal(await lastToast(page), toast);
      if (staysDisabled) assert.equal(await control.isDisabled(), true);
      if (command === 'cancel_scheduled_transfer') {
        assert.deepEqual((await callNames(page)).slice(1).sort(), ['get_paused_transfers', 'get_scheduled_transfers', 'get_transfer_history']);
      }
      if (command === 'retry_transfer_checks') assert.equal(await countOf(page, 'get_scheduled_transfers'), 1);
      await closePage(page);
    });
  }

  test('choosing another destination for a blocked send updates the queued entry, and only it', async () => {
    const desk = { ...laptop, id: 'desk', displayName: 'Desk' };
    const page = await bench.open({
      hash: '#queue',
      responses: {
        get_paired_devices: { value: [desk, laptop] },
        get_scheduled_transfers: { value: [entry('b1', { status: 'Blocked', remoteDestinationId: 'photos', remoteDestinationName: 'Photos' })] },
        get_remote_destinations: { value: [{ id: 'default', name: 'Received', isDefault: true, enabled: true }, { id: 'photos', name: 'Photos', enabled: true, browseEnabled: true }, { id: 'drop', name: 'Drop', enabled: true }] },
        update_queued_destination: [{ error: 'That entry is running.' }, { value: null }],
      },
    });
    // What the Transfer view holds: the device start-up chose, and what it said so far.
    const transferView = () => page.evaluate(async () => {
      const { page: p } = await import('/js/state.js');
      return { device: p.selectedPeer?.id, destination: p.selectedRemoteDestination?.id, shown: document.getElementById('destination-name').textContent };
    });
    const before = await transferView();
    assert.equal(before.device, 'desk');
    const told = (await page.evaluate(() => window.__toasts.length));
    const open = async () => {
      await row(page, 'b1').getByRole('button', { name: 'Choose destination' }).click();
      await page.waitForSelector('[data-destination-index]');
      assert.equal(await text(page, '#modal-title'), 'Choose an approved destination');
    };
    // Closed without a choice, every way, the dialog changes nothing.
    for (const close of [() => page.keyboard.press('Escape'), () => page.click('#modal-close'), () => page.click('#modal-content [data-close-modal]')]) {
      await open();
      assert.equal(await text(page, '#modal-content .check span'), 'Suggest this destination next timeRemember it for Source b1 on this paired device.');
      assert.deepEqual(await page.locator('[data-destination-index]').evaluateAll((nodes) => nodes.map((node) => node.getAttribute('aria-pressed'))), ['false', 'true', 'false'], 'the job\'s own destination is marked');
      await close();
      assert.equal(await page.isHidden('#modal-backdrop'), true);
      await flush(page);
      assert.deepEqual(await transferView(), before);
    }
    await open();
    await page.click('[data-destination-index="2"]');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not change destinationThat entry is running.');
    assert.equal(await page.isVisible('#modal-backdrop'), true);
    assert.deepEqual(await transferView(), before);
    await page.click('[data-destination-index="2"]');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'update_queued_destination'), { id: 'b1', destinationId: 'drop', destinationName: 'Drop', destinationPath: null });
    assert.equal(await lastToast(page), 'Destination updatedDrop');
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    assert.deepEqual(await transferView(), before, 'the Transfer view keeps its own destination');
    assert.deepEqual((await page.evaluate(() => window.__toasts)).slice(told), ['Could not change destinationThat entry is running.', 'Destination updatedDrop']);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('keelwayCourierDestination:lap:Source b1'))), { id: 'drop', relativePath: '' });
    await closePage(page);
  });
});

describe('the live card', () => {
  test('a queued send shows on the card once its progress is confirmed, and leaves it when it waits', async () => {
    const running = [entry('r1', { status: 'Running', transferredBytes: 2048, transferredFiles: 2, detail: 'Resuming.' })];
    const page = await bench.open({ hash: '#queue', responses: { get_scheduled_transfers: { value: running } } });
    // Before any event the hidden card is filled from the running entry.
    assert.equal(await text(page, '#live-label'), 'CONNECTING TO RECEIVER');
    assert.equal(await text(page, '#progress-percent'), '50%');
    assert.equal(await text(page, '#progress-eta'), 'Checking receiver checkpoint');
    assert.equal(await text(page, '#current-file'), 'Preparing to resume…');
    assert.equal(await text(page, '#verified-count'), '2 of 4 files');

    await emit(page, 'transfer-progress', progress({ status: 'Connecting', bytesDone: 0 }));
    assert.equal(await page.isHidden('#live-card'), true, 'still connecting: not yet the active transfer');
    assert.equal(await row(page, 'r1').count(), 1);
    assert.equal(await page.isDisabled('#pause-button'), true);
    await emit(page, 'transfer-progress', progress({ status: 'Checking', bytesDone: 0 }));
    assert.equal(await page.isVisible('#live-card'), true);
    assert.equal(await row(page, 'r1').count(), 0);
    assert.equal(await text(page, '#queue-side-title'), 'Up next');
    assert.equal(await text(page, '#queue-count'), '1 JOB');
    assert.equal(await page.isDisabled('#pause-button'), true, 'pause only once files move');
    assert.equal(await page.isEnabled('#cancel-button'), true);
    await emit(page, 'transfer-progress', progress());
    const shown = {
      '#live-label': 'SENDING SECURELY', '#live-title': 'Source r1', '#live-route': 'This device → Laptop', '#progress-percent': '25%',
      '#progress-bytes': '1.0 KB of 4.0 KB', '#current-file': 'notes.txt', '#verified-count': '1 of 4 files', '#live-message': 'Sending notes.txt',
      '#speed-caption': 'Live speed',
    };
    for (const [selector, expected] of Object.entries(shown)) assert.equal(await text(page, selector), expected, selector);
    assert.match(await text(page, '#live-attempt'), /^Transfer r1 · /);
    assert.equal(await page.inputValue('#progress-track').catch(() => null), null);
    assert.equal(await page.evaluate(() => document.getElementById('progress-track').value), 25);
    assert.equal(await page.isEnabled('#pause-button'), true);
    assert.equal((await state(page)).current, 'r1');

    await emit(page, 'transfer-progress', progress({ bytesDone: 5000 }));
    assert.equal(await text(page, '#progress-percent'), '100%', 'more bytes than planned never read above 100%');

    await emit(page, 'transfer-progress', progress({ status: 'Waiting', message: 'Laptop went offline.' }));
    assert.equal(await page.isHidden('#live-card'), true);
    assert.equal(await row(page, 'r1').count(), 1, 'the job stays in the list');
    assert.deepEqual(await state(page), { current: null, displayed: null, confirmed: null, paused: false, active: false });
    await closePage(page);
  });

  test('each status has its label', async () => {
    const page = await bench.open({ hash: '#queue' });
    const cases = [
      [{ status: 'Connecting' }, 'CONNECTING TO PAIRED DEVICE'],
      [{ status: 'Preparing' }, 'CHECKING SOURCE FILES · SAVED PROGRESS KEPT'],
      [{ status: 'Checking' }, 'CHECKING FILES · SAVED PROGRESS KEPT'],
      [{ status: 'Paused', direction: 'Received' }, 'PAUSED BY SENDER · SAVED PROGRESS KEPT'],
      [{ status: 'Transferring', currentFile: 'Resuming saved checkpoint' }, 'RESUMING SAVED TRANSFER'],
      [{ status: 'Transferring', direction: 'Received' }, 'RECEIVING SECURELY'],
      [{ status: 'Transferring' }, 'SENDING SECURELY'],
      // A send the user paused whose attempt ended, set aside until Resume.
      [{ status: 'Paused' }, 'PAUSED SAFELY'],
      [{ status: 'Blocked' }, 'NEEDS ATTENTION · SAVED DATA KEPT'],
      [{ status: 'Waiting' }, 'PAUSED SAFELY · WAITING TO RECONNECT'],
      [{ status: 'Declined' }, 'DECLINED BY RECIPIENT'],
      [{ status: 'Cancelled' }, 'CANCELLED SAFELY'],
      [{ status: 'Failed' }, 'SENDING SECURELY'],
      [{ status: 'Completed' }, 'COMPLETED · SHA-256 VERIFIED'],
    ];
    for (const [extra, label] of cases) {
      await emit(page, 'transfer-progress', progress(extra));
      assert.equal(await text(page, '#live-label'), label, JSON.stringify(extra));
    }
    await closePage(page);
  });

  test('percent with an empty total: 100 when completed, else 0', async () => {
    const page = await bench.open({ hash: '#queue' });
    await emit(page, 'transfer-progress', progress({ status: 'Checking', bytesDone: 0, totalBytes: 0 }));
    assert.equal(await text(page, '#progress-percent'), '0%');
    await emit(page, 'transfer-progress', progress({ status: 'Completed', bytesDone: 0, totalBytes: 0 }));
    assert.equal(await text(page, '#progress-percent'), '100%');
    await closePage(page);
  });

  test('completed: lingers 900 ms, another job\'s end only reloads history, and the right toast shows', async () => {
    const page = await bench.open({ hash: '#queue', clock: START });
    await emit(page, 'transfer-progress', progress({ direction: 'Local', status: 'Transferring' }));
    await clearCalls(page);
    await emit(page, 'transfer-progress', progress({ jobId: 'other', status: 'Completed', message: 'Other done.' }));
    await flush(page);
    assert.deepEqual(await callNames(page), ['get_transfer_history']);
    assert.equal(await text(page, '#live-title'), 'Source r1');
    assert.equal(await page.isVisible('#live-card'), true);
    await emit(page, 'transfer-progress', progress({ direction: 'Local', status: 'Completed', message: '4 files verified.' }));
    assert.equal(await lastToast(page), 'Transfer completed4 files verified.');
    assert.equal(await page.isVisible('#live-card'), true);
    await page.clock.runFor(899);
    assert.equal(await page.isVisible('#live-card'), true);
    await page.clock.runFor(2);
    assert.equal(await page.isHidden('#live-card'), true);

    await emit(page, 'transfer-progress', progress({ jobId: 'in', direction: 'Received', status: 'Completed', message: 'Saved.' }));
    assert.equal(await lastToast(page), 'Transfer receivedSaved.');
    await emit(page, 'transfer-progress', progress({ jobId: 'in', status: 'Declined', message: '__KEELWAYCOURIER_RECIPIENT_DECLINED__:Laptop declined.' }));
    assert.equal(await lastToast(page), 'Transfer declinedLaptop declined.');
    await closePage(page);
  });

  test('while receiving, Pause and Cancel stay disabled', async () => {
    const page = await bench.open({ hash: '#queue' });
    for (const status of ['Connecting', 'Checking', 'Transferring', 'Paused']) {
      await emit(page, 'transfer-progress', progress({ direction: 'Received', status }));
      assert.equal(await page.isDisabled('#pause-button'), true, status);
      assert.equal(await page.isDisabled('#cancel-button'), true, status);
    }
    assert.equal(await text(page, '#live-route'), 'Laptop → This device');
    assert.equal((await state(page)).current, null, 'nothing on this side to pause or cancel');
    await closePage(page);
  });
});

describe('pause and cancel', () => {
  const start = async (responses) => {
    const page = await bench.open({ hash: '#queue', responses: { get_scheduled_transfers: { value: [entry('r1', { status: 'Running' })] }, ...responses } });
    await emit(page, 'transfer-progress', progress({ status: 'Checking' }));
    await emit(page, 'transfer-progress', progress({ payloadDelta: 100 }));
    return page;
  };

  test('pause and resume send the flag and change the card', async () => {
    const page = await start();
    await clearCalls(page);
    await page.click('#pause-button');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'set_transfer_paused'), { jobId: 'r1', paused: true });
    assert.ok((await callNames(page)).includes('get_power_status'));
    assert.equal(await text(page, '#pause-button'), 'Resume');
    assert.equal(await text(page, '#live-label'), 'PAUSED SAFELY');
    assert.equal(await text(page, '#current-speed'), '—');
    assert.equal(await text(page, '#progress-eta'), 'Paused · estimate unavailable');
    await emit(page, 'transfer-progress', progress({ payloadDelta: 0 }));
    assert.equal(await text(page, '#live-label'), 'PAUSED SAFELY', 'the next event keeps the page\'s pause');
    await page.click('#pause-button');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'set_transfer_paused'), { jobId: 'r1', paused: false });
    assert.equal(await text(page, '#pause-button'), 'Pause');
    assert.equal(await text(page, '#live-label'), 'SENDING SECURELY');
    assert.equal(await text(page, '#progress-eta'), 'Measuring time remaining…');
    await closePage(page);
  });

  test('a refused pause puts the card back as it was', async () => {
    const page = await start({ set_transfer_paused: { error: 'No job with that id is running.' } });
    const before = await page.evaluate(() => ({
      label: document.getElementById('live-label').innerHTML,
      eta: document.getElementById('progress-eta').textContent,
      speed: document.getElementById('current-speed').textContent,
    }));
    const rate = await page.evaluate(async () => (await import('/js/state.js')).page.transferRate?.key);
    await page.click('#pause-button');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not change transferNo job with that id is running.');
    assert.equal(await text(page, '#pause-button'), 'Pause');
    assert.deepEqual(await page.evaluate(() => ({
      label: document.getElementById('live-label').innerHTML,
      eta: document.getElementById('progress-eta').textContent,
      speed: document.getElementById('current-speed').textContent,
    })), before);
    assert.equal((await state(page)).paused, false);
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.transferRate?.key), rate);
    await closePage(page);
  });

  test('cancel asks first; a refused cancel restores the label', async () => {
    const page = await start({ cancel_transfer: [{ error: 'Job lock poisoned' }, { value: null }] });
    await page.click('#cancel-button');
    assert.equal(await text(page, '#modal-title'), 'Cancel this transfer?');
    await page.click('#modal-content [data-close-modal]');
    assert.equal(await countOf(page, 'cancel_transfer'), 0);
    await page.click('#cancel-button');
    await page.click('#cancel-confirm');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'cancel_transfer'), { jobId: 'r1' });
    assert.equal(await lastToast(page), 'Could not cancel transferJob lock poisoned');
    assert.equal(await text(page, '#live-label'), 'SENDING SECURELY');
    await page.click('#cancel-button');
    await page.click('#cancel-confirm');
    await flush(page);
    assert.equal(await text(page, '#live-label'), 'CANCELLING SAFELY');
    await emit(page, 'transfer-progress', progress({ status: 'Cancelled' }));
    assert.equal(await text(page, '#live-label'), 'CANCELLED SAFELY');
    await closePage(page);
  });
});

describe('a paused send', () => {
  const detail = 'Paused with 1.0 KB of 4.0 KB and 1 of 4 files saved on Laptop. Nothing more is sent until you resume it.';
  // Set aside: its entry stays running, and the backend lists it among the paused jobs.
  const held = entry('x', { status: 'Running', detail, transferredBytes: 1024, transferredFiles: 1 });
  const listed = { get_paused_transfers: { value: ['x'] } };
  const buttons = (page, id) => row(page, id).locator('button').allTextContents();
  const announced = progress({ jobId: 'x', sourceName: 'Source x', status: 'Paused', currentFile: 'Paused', bytesDone: 1024, filesDone: 1, message: detail });

  test('after a reload its row offers Resume and Cancel, which do what they say; what is due behind it is not held up', async () => {
    const scheduled = entry('s', { kind: 'Scheduled', status: 'Running', detail });
    const page = await bench.open({
      hash: '#queue',
      clock: START,
      responses: {
        ...sharingOn,
        get_scheduled_transfers: { value: [held, scheduled, entry('q1', { nextAttemptAt: NOW_S - 1 })] },
        get_paused_transfers: { value: ['x', 's'] },
        set_transfer_paused: [{ error: 'Job lock poisoned' }, { value: null }],
      },
    });
    assert.equal(await page.isHidden('#live-card'), true);
    assert.deepEqual(await buttons(page, 'x'), ['Resume', 'Cancel']);
    assert.deepEqual(await buttons(page, 's'), ['Resume', 'Cancel'], 'a paused scheduled send waits in the queue too');
    assert.equal(await row(page, 'x').locator('.queue-detail').textContent(), detail);
    assert.equal(await row(page, 'x').locator('.countdown').count(), 0, 'it tries nothing until resumed');
    assert.equal(
      await row(page, 'q1').locator('.countdown .current').textContent(),
      'Connection attempt in progress — the latest result will appear above',
      'sends set aside paused hold up nothing',
    );

    const resume = row(page, 'x').getByRole('button', { name: 'Resume' });
    await resume.click();
    await flush(page);
    assert.equal(await lastToast(page), 'Could not change transferJob lock poisoned');
    assert.deepEqual(await buttons(page, 'x'), ['Resume', 'Cancel']);
    await clearCalls(page);
    await resume.click();
    await flush(page);
    assert.deepEqual(await lastCall(page, 'set_transfer_paused'), { jobId: 'x', paused: false });
    assert.deepEqual(await buttons(page, 'x'), ['Cancel']);
    assert.equal(await row(page, 'q1').locator('.countdown .current').textContent(), 'Connection attempt in progress — the latest result will appear above', 'the resumed send goes first');

    await row(page, 's').getByRole('button', { name: 'Cancel' }).click();
    await page.click('#cancel-confirm');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'cancel_transfer'), { jobId: 's' });
    assert.equal(await lastToast(page), 'Transfer cancellation requested');
    await closePage(page);
  });

  test('on the live card, after sharing ended and came back, and after other transfers finished', async () => {
    const page = await bench.open({ hash: '#queue', clock: START, responses: { ...sharingOn, get_scheduled_transfers: { value: [held] } } });
    // The backend sets it aside and says so.
    await respond(page, listed);
    await emit(page, 'schedules-changed');
    await emit(page, 'transfer-progress', announced);
    await flush(page);
    assert.equal(await page.isVisible('#live-card'), true);
    assert.equal(await text(page, '#live-label'), 'PAUSED SAFELY');
    assert.equal(await text(page, '#pause-button'), 'Resume');
    assert.equal(await page.isEnabled('#pause-button'), true);
    assert.equal(await page.isEnabled('#cancel-button'), true);
    await page.click('#pause-button');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'set_transfer_paused'), { jobId: 'x', paused: false });
    assert.equal(await text(page, '#pause-button'), 'Pause');
    await page.click('#pause-button');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'set_transfer_paused'), { jobId: 'x', paused: true });

    await emit(page, 'network-status-changed', { enabled: false, expiresAt: null, reason: 'Sharing was turned off.' });
    await flush(page);
    assert.equal(await page.isHidden('#live-card'), true);
    assert.deepEqual(await buttons(page, 'x'), ['Resume', 'Cancel']);
    await emit(page, 'network-status-changed', sharingOn.get_network_status.value);
    await flush(page);
    assert.deepEqual(await buttons(page, 'x'), ['Resume', 'Cancel']);

    // The paused send on the card again, then a receive and another send run and finish.
    await emit(page, 'transfer-progress', announced);
    await emit(page, 'transfer-progress', progress({ jobId: 'in', direction: 'Received', status: 'Transferring' }));
    await emit(page, 'transfer-progress', progress({ jobId: 'in', direction: 'Received', status: 'Completed', message: 'Saved.' }));
    await emit(page, 'transfer-progress', progress({ jobId: 'y', status: 'Checking' }));
    await emit(page, 'transfer-progress', progress({ jobId: 'y', status: 'Completed', message: 'Done.' }));
    await page.clock.runFor(1000);
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.equal(await page.isHidden('#live-card'), true);
    assert.deepEqual(await buttons(page, 'x'), ['Resume', 'Cancel']);
    await row(page, 'x').getByRole('button', { name: 'Cancel' }).click();
    await page.click('#cancel-confirm');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'cancel_transfer'), { jobId: 'x' });

    // Once it ended, nothing offers to resume it.
    await respond(page, { get_scheduled_transfers: { value: [{ ...held, status: 'Cancelled' }] }, get_paused_transfers: { value: [] } });
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.equal(await row(page, 'x').count(), 0);
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.pausedJobs.size), 0);
    await closePage(page);
  });

  test('what is due waits behind a paused send only while its attempt holds the way', async () => {
    const page = await bench.open({
      hash: '#queue',
      clock: START,
      responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('r1', { status: 'Running' }), entry('q1', { nextAttemptAt: NOW_S - 1 })] } },
    });
    const waiting = () => row(page, 'q1').locator('.countdown .current').textContent();
    await emit(page, 'transfer-progress', progress({ status: 'Checking' }));
    await emit(page, 'transfer-progress', progress());
    await page.click('#pause-button');
    await flush(page);
    assert.equal(await waiting(), 'Waits while Source r1 is paused — resume or cancel it to go on');
    // Its attempt ended: the send is set aside, and the loop goes on with the others.
    await emit(page, 'transfer-progress', progress({ status: 'Paused', currentFile: 'Paused', message: 'Paused.' }));
    await flush(page);
    assert.equal(await waiting(), 'Connection attempt in progress — the latest result will appear above');
    await closePage(page);
  });

  test('a send whose paused state could not be read stays in Queue and Schedule with Resume and Cancel, and what was read stays', async () => {
    const scheduled = entry('s', { kind: 'Scheduled', status: 'Running', detail, transferredBytes: 1024, transferredFiles: 1 });
    // Refused from start-up on: which sends are paused was never known.
    const page = await bench.open({
      hash: '#queue',
      clock: START,
      responses: {
        ...sharingOn,
        get_scheduled_transfers: { value: [held, scheduled, entry('q1')] },
        get_paused_transfers: { error: '__KEELWAYCOURIER_RETRYABLE__:Job lock poisoned' },
      },
    });
    const said = (slot) => page.locator(`${slot} .read-problem-title`).allTextContents();
    assert.equal(await text(page, '#queue-count'), '3 JOBS');
    assert.deepEqual(await said('#queue-unread'), ['Could not read the paused transfers']);
    assert.deepEqual(await page.locator('#queue-unread .read-problem-reason').allTextContents(), ['Job lock poisoned']);
    for (const id of ['x', 's']) {
      assert.deepEqual(await buttons(page, id), ['Resume', 'Cancel'], id);
      assert.equal(await row(page, id).locator('.queue-title').textContent(), `Running or paused · Source ${id}`);
    }
    await page.evaluate(async () => (await import('/js/views.js')).setView('schedule'));
    const card = page.locator('#schedule-list [data-key="schedule:s"]');
    assert.equal(await card.locator('.schedule-label').textContent(), 'OUTGOING · RUNNING OR PAUSED · ATTEMPT 1');
    assert.deepEqual(await card.locator('button').allTextContents(), ['Resume', 'Cancel']);
    assert.deepEqual(await said('#schedule-unread'), ['Could not read the paused transfers']);

    // Read again: each send is told as it is.
    await respond(page, { get_paused_transfers: { value: ['s'] } });
    await page.click('#schedule-unread >> text=Try again');
    await flush(page);
    assert.equal(await card.locator('.schedule-label').textContent(), 'OUTGOING · PAUSED · ATTEMPT 1');
    assert.deepEqual(await said('#schedule-unread'), []);
    await page.evaluate(async () => (await import('/js/views.js')).setView('queue'));
    assert.deepEqual(await said('#queue-unread'), []);
    assert.deepEqual(await buttons(page, 's'), ['Resume', 'Cancel']);
    assert.deepEqual(await buttons(page, 'x'), ['Cancel']);

    // Refused again: the paused state last read stays, and says so.
    await respond(page, { get_paused_transfers: { error: 'Job lock poisoned' } });
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.deepEqual(await said('#queue-unread'), ['Shown as last read: could not read the paused transfers again']);
    assert.deepEqual(await buttons(page, 's'), ['Resume', 'Cancel']);
    assert.deepEqual(await buttons(page, 'x'), ['Cancel']);
    assert.equal(await row(page, 's').locator('.queue-title').textContent(), 'Source s');
    await closePage(page);
  });

  test('a list that was on its way when the user paused does not undo the pause', async () => {
    const page = await bench.open({
      hash: '#queue',
      responses: { get_scheduled_transfers: { value: [entry('r1', { status: 'Running' })] }, get_paused_transfers: [{ value: [] }] },
    });
    await emit(page, 'transfer-progress', progress({ status: 'Checking' }));
    await emit(page, 'transfer-progress', progress());
    await respond(page, { get_paused_transfers: { hold: true, value: [] } });
    await emit(page, 'schedules-changed');
    await page.click('#pause-button');
    await flush(page);
    await page.evaluate(() => window.__bench.release('get_paused_transfers'));
    await flush(page);
    assert.equal(await text(page, '#pause-button'), 'Resume');
    assert.equal((await state(page)).paused, true);
    await closePage(page);
  });
});

// One key pressed twice, or held, does one thing: a control that goes with its press hands the
// focus to its row, where Enter acts on nothing, and a running or paused send is cancelled only
// once the user confirms.
describe('a press meant for a control that goes', () => {
  const paused = entry('x', { status: 'Running', detail: 'Paused.' });
  const focused = (page) =>
    page.evaluate(() => {
      const active = document.activeElement;
      return { text: active?.textContent ?? '', id: active?.id ?? '' };
    });
  const CANCELS = ['cancel_transfer', 'cancel_scheduled_transfer'];
  // Enter, Enter again, then Enter held down until it repeats.
  const pressTwiceAndHold = async (page) => {
    for (let press = 0; press < 2; press += 1) {
      await page.keyboard.press('Enter');
      await flush(page);
    }
    for (let repeat = 0; repeat < 4; repeat += 1) await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    await flush(page);
  };

  const controls = [
    {
      name: 'Resume of a paused send',
      schedules: [paused, entry('q1')],
      responses: { get_paused_transfers: { value: ['x'] } },
      lands: 'before cancel:x',
      control: (page) => row(page, 'x').getByRole('button', { name: 'Resume' }),
      command: 'set_transfer_paused',
    },
    {
      name: 'Retry checks of a blocked send',
      schedules: [entry('b1', { status: 'Blocked' }), entry('q1')],
      then: { get_scheduled_transfers: { value: [entry('b1'), entry('q1')] } },
      lands: 'before cancel:b1',
      control: (page) => row(page, 'b1').getByRole('button', { name: 'Retry checks' }),
      command: 'retry_transfer_checks',
    },
    {
      name: 'Dismiss of a send\'s checks',
      schedules: [entry('q1'), paused],
      responses: { get_paused_transfers: { value: ['x'] } },
      before: (page) => emit(page, 'preflight-result', { jobId: 'q1', destination: 'Received', files: 1, bytes: 1, availableBytes: 1, requiredBytes: 1, existingFiles: 0, issues: ['Disk full.'], renamedFileCount: 0, renamedFiles: [] }),
      lands: 'before cancel:q1',
      control: (page) => row(page, 'q1').getByRole('button', { name: 'Dismiss' }),
    },
  ];
  for (const { name, schedules, responses = {}, then, before: ready, lands, control, command } of controls) {
    test(`${name} hands the focus to nothing that cancels`, async () => {
      const page = await bench.open({ hash: '#queue', clock: START, responses: { ...sharingOn, get_scheduled_transfers: { value: schedules }, ...responses } });
      await ready?.(page);
      if (then) await respond(page, then);
      await control(page).focus();
      await clearCalls(page);
      await pressTwiceAndHold(page);
      if (command) assert.equal(await countOf(page, command), 1, 'the control went with its first press');
      assert.equal(await control(page).count(), 0);
      for (const cancel of CANCELS) assert.equal(await countOf(page, cancel), 0, `${cancel} after a press meant for ${name}`);
      assert.equal(await keyboardAt(page), lands, 'its row, where a key acts on nothing');
      assert.equal(await page.isHidden('#modal-backdrop'), true);
      await closePage(page);
    });
  }

  test('a row\'s Cancel and the card\'s ask first, and a held Enter does not confirm', async () => {
    const page = await bench.open({ hash: '#queue', clock: START, responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('r1', { status: 'Running' }), paused] }, get_paused_transfers: { value: ['x'] } } });
    await emit(page, 'transfer-progress', progress());
    for (const cancel of [row(page, 'x').getByRole('button', { name: 'Cancel' }), page.locator('#cancel-button')]) {
      await cancel.focus();
      await clearCalls(page);
      await pressTwiceAndHold(page);
      assert.equal(await countOf(page, 'cancel_transfer'), 0);
      assert.equal(await page.isVisible('#modal-backdrop'), true);
      assert.equal(await text(page, '#modal-title'), 'Cancel this transfer?');
      assert.equal((await focused(page)).id, 'modal-title', 'the dialog starts on its heading, not on its Cancel');
      await page.keyboard.press('Tab');
      assert.equal((await focused(page)).text, 'Keep transferring');
      await page.keyboard.press('Enter');
      await flush(page);
      assert.equal(await page.isHidden('#modal-backdrop'), true);
      assert.equal(await countOf(page, 'cancel_transfer'), 0);
    }
    await closePage(page);
  });
});

// One rule decides whether a Cancel asks: whenever cancelling discards progress the send made.
describe('cancelling a send', () => {
  const CASES = [
    { name: 'a waiting send with saved progress', extra: { status: 'Waiting', transferredBytes: 1024, transferredFiles: 1 }, asks: true },
    { name: 'a blocked send with saved progress', extra: { status: 'Blocked', transferredBytes: 1024 }, asks: true },
    { name: 'a waiting send with nothing saved', extra: { status: 'Waiting' }, asks: false },
    { name: 'a blocked send with nothing saved', extra: { status: 'Blocked' }, asks: false },
  ];
  const PLACES = [
    { name: 'Queue', kind: 'Queued', hash: '#queue', cancel: (page) => row(page, 'w').getByRole('button', { name: 'Cancel' }) },
    { name: 'Schedule', kind: 'Scheduled', hash: '#schedule', cancel: (page) => page.locator('#schedule-list [data-cancel-schedule="w"]') },
  ];
  for (const place of PLACES) {
    for (const { name, extra, asks } of CASES) {
      test(`${place.name}: ${name} is cancelled ${asks ? 'once the user confirms' : 'at once'}`, async () => {
        const page = await bench.open({ hash: place.hash, clock: START, responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('w', { kind: place.kind, ...extra })] } } });
        await place.cancel(page).click();
        await flush(page);
        assert.equal(await page.isVisible('#modal-backdrop'), asks);
        if (asks) {
          assert.equal(await text(page, '#modal-title'), 'Cancel this transfer?');
          assert.equal(await countOf(page, 'cancel_scheduled_transfer'), 0);
          await page.click('#cancel-confirm');
          await flush(page);
        }
        assert.equal(await page.isHidden('#modal-backdrop'), true);
        assert.deepEqual(await lastCall(page, 'cancel_scheduled_transfer'), { id: 'w' });
        await closePage(page);
      });
    }
  }
});

// "Cancel this transfer?" names the transfer it was opened for, as its row or the card shows it:
// the source, and where it goes; a name from outside reads as written, each character that draws
// nothing shown as its mark.
describe('the question names the transfer it asks about', () => {
  const saved = { transferredBytes: 1024, transferredFiles: 1 };
  const rows = [
    entry('a', { ...saved, sourceName: 'Holiday photos', destinationName: 'Tower' }),
    entry('b', { ...saved, sourceName: 'Tax\u202Egpj.exe', destinationName: 'Laptop', remoteDestinationName: 'Received' }),
    entry('c', { ...saved, kind: 'Scheduled', status: 'Scheduled', sourceName: 'Thesis', destinationName: 'Studio' }),
  ];
  const CASES = [
    { name: 'the first of two Queue rows', hash: '#queue', cancel: '[data-key="cancel:a"]', says: ['Holiday photos', 'This device → Tower'] },
    { name: 'the second of two Queue rows', hash: '#queue', cancel: '[data-key="cancel:b"]', says: ['TaxU+202Egpj.exe', 'This device → Laptop · Received'] },
    { name: 'a schedule', hash: '#schedule', cancel: '[data-key="cancel-schedule:c"]', says: ['Thesis', 'This device → Studio'] },
    {
      name: 'the live card',
      hash: '#queue',
      ready: (page) => emit(page, 'transfer-progress', progress({ jobId: 'r1', sourceName: 'Music', peerName: 'Tower' })),
      cancel: '#cancel-button',
      says: ['Music', 'This device → Tower'],
    },
  ];
  for (const { name, hash, ready, cancel, says } of CASES) {
    test(name, async () => {
      const page = await bench.open({ hash, clock: START, responses: { ...sharingOn, get_scheduled_transfers: { value: [...rows, entry('r1', { status: 'Running' })] } } });
      await ready?.(page);
      await page.click(cancel);
      assert.equal(await text(page, '#modal-title'), 'Cancel this transfer?');
      assert.deepEqual(await page.locator('#modal-content .which-transfer > *').allTextContents(), says);
      await closePage(page);
    });
  }
});

describe('incoming requests', () => {
  const request = { id: 'req-1', jobId: 'in-1', peerId: 'lap', peerName: 'Laptop', sourceName: 'Holiday photos', fileCount: 1, totalBytes: 2048, destinationName: 'Received', destinationId: 'default', destinationPath: null, requestedAt: NOW_S, status: 'Pending' };
  const answers = [
    ['Decline', 'decline', 'Transfer declinedNo file payload was received.'],
    ['Always allow this device', 'always-allow', 'Transfer approvedLaptop can now send automatically while network sharing is on.'],
    ['Accept once', 'accept-once', 'Transfer approvedThe sender will reconnect and begin automatically.'],
  ];
  for (const [button, action, toast] of answers) {
    test(`"${button}" answers ${action}; a refusal keeps the dialog`, async () => {
      const page = await bench.open({
        clock: START,
        responses: { respond_to_incoming_transfer: [{ error: 'Request lock poisoned' }, { value: null }], get_pending_incoming_transfers: { value: [request] } },
      });
      await emit(page, 'incoming-transfer-requested', request);
      assert.equal(await text(page, '#modal-title'), 'Allow this incoming transfer?');
      assert.match(await text(page, '#modal-content'), /Laptop wants to send Holiday photos to this device\. No file payload moves until you approve it\./);
      assert.deepEqual(await page.locator('.summary > div').allTextContents(), ['FromLaptop', 'Transfer1 file · 2.0 KB', 'DestinationReceived']);
      await page.click(`text="${button}"`);
      await flush(page);
      assert.equal(await lastToast(page), 'Could not update permissionRequest lock poisoned');
      assert.equal(await page.isEnabled(`text="${button}"`), true);
      await clearCalls(page);
      await page.click(`text="${button}"`);
      await flush(page);
      assert.deepEqual(await lastCall(page, 'respond_to_incoming_transfer'), { requestId: 'req-1', action });
      assert.deepEqual((await callNames(page)).slice(1).sort(), ['get_connected_devices', 'get_discovered_devices', 'get_paired_devices', 'get_paused_transfers', 'get_scheduled_transfers']);
      assert.equal(await lastToast(page), toast);
      assert.equal(await page.isHidden('#modal-backdrop'), true);
      assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.pendingIncomingRequests.length), 0);
      await closePage(page);
    });
  }

  test('the same request twice is one request; with a dialog open it waits behind it', async () => {
    const page = await bench.open();
    await page.click('#network-toggle');
    await emit(page, 'incoming-transfer-requested', request);
    await emit(page, 'incoming-transfer-requested', { ...request, sourceName: 'Holiday photos (2)' });
    assert.equal(await text(page, '#modal-title'), 'Network safety');
    assert.equal(await text(page, '#dialog-waiting'), '1 request waiting');
    const pending = await page.evaluate(async () => (await import('/js/state.js')).page.pendingIncomingRequests.map((r) => r.sourceName));
    assert.deepEqual(pending, ['Holiday photos (2)']);
    await page.keyboard.press('Escape');
    await flush(page);
    assert.match(await text(page, '#modal-content'), /Laptop wants to send Holiday photos \(2\) to this device/);
    await closePage(page);
  });
});

describe('pre-transfer check reports', () => {
  const report = (extra = {}) => ({
    jobId: 'r1', destination: 'Received', files: 31, bytes: 1048576, availableBytes: 5368709120, requiredBytes: 2097152, existingFiles: 2, issues: [],
    renamedFileCount: 0, renamedFiles: [], ...extra,
  });
  const pairs = (n) => Array.from({ length: n }, (_, i) => ({ source: `a${i}:b`, destination: `a${i}_b` }));
  const box = (page, selector) => page.locator(selector).boundingBox();

  test('a report shows on its job\'s card below Pause and Cancel, never moves them, and ends with the job', async () => {
    const page = await bench.open({ hash: '#queue', responses: { get_scheduled_transfers: { value: [entry('r1', { status: 'Running' })] } } });
    await emit(page, 'transfer-progress', progress({ status: 'Checking' }));
    const before = [await box(page, '#pause-button'), await box(page, '#cancel-button')];
    await emit(page, 'preflight-result', report({ renamedFileCount: 31, renamedFiles: pairs(20) }));
    const checks = page.locator('#live-checks .preflight-result');
    assert.equal(await checks.isVisible(), true);
    assert.deepEqual([await box(page, '#pause-button'), await box(page, '#cancel-button')], before);
    assert.ok((await checks.boundingBox()).y >= before[0].y + before[0].height, 'below the controls');
    assert.equal(await page.locator('#queue-checks .preflight-result').count(), 0);
    await page.evaluate(async () => (await import('/js/views.js')).setView('transfer'));
    assert.equal(await page.locator('.preflight-result:visible').count(), 0, 'nothing above the other views');
    await page.evaluate(async () => (await import('/js/views.js')).setView('queue'));

    await emit(page, 'transfer-progress', progress());
    assert.equal(await checks.isVisible(), true, 'it stays while the job runs');
    await emit(page, 'transfer-progress', progress({ status: 'Completed', message: 'Done.' }));
    assert.equal(await page.locator('.preflight-result').count(), 0);
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.preflightReports.size), 0);
    await closePage(page);
  });

  test('passed, renamed names with the rest counted, one file, issues, and Dismiss', async () => {
    const page = await bench.open({ hash: '#queue' });
    await emit(page, 'transfer-progress', progress({ direction: 'Local', status: 'Checking' }));
    await emit(page, 'preflight-result', report());
    const checks = page.locator('#live-checks .preflight-result');
    assert.deepEqual(await checks.locator('p').allTextContents(), [
      'Pre-transfer checks passed', '31 files · 1.0 MB · 5.0 GB free · 2.0 MB required including headroom', 'Destination: Received',
      '2 existing files detected. Existing contents will not be overwritten.',
    ]);
    assert.equal(await checks.locator('details').count(), 0);
    assert.equal(await checks.evaluate((node) => node.classList.contains('attention')), false);

    await emit(page, 'preflight-result', report({ files: 1, bytes: 10, existingFiles: 1 }));
    assert.deepEqual((await checks.locator('p').allTextContents()).filter((line) => /^1 /.test(line)), [
      '1 file · 10 bytes · 5.0 GB free · 2.0 MB required including headroom', '1 existing file detected. Existing contents will not be overwritten.',
    ]);

    await emit(page, 'preflight-result', report({ renamedFileCount: 31, renamedFiles: pairs(20) }));
    assert.equal(await checks.locator('summary').textContent(), '31 destination-safe names will be used');
    assert.equal(await checks.locator('li').count(), 20);
    assert.equal(await checks.locator('li').first().textContent(), 'a0:b → a0_b');
    assert.match(await checks.textContent(), /And 11 more\s*Your source names are unchanged\./);

    // More pairs than the report lists: the rest is counted from what is shown.
    await emit(page, 'preflight-result', report({ renamedFileCount: 31, renamedFiles: pairs(25) }));
    assert.match(await checks.textContent(), /And 11 more/);
    await emit(page, 'preflight-result', report({ renamedFiles: pairs(1) }));
    assert.equal(await checks.locator('summary').textContent(), '1 destination-safe name will be used');

    await emit(page, 'preflight-result', report({ issues: ['__KEELWAYCOURIER_RETRYABLE__:Free 2 GB on the destination.', 'Name too long: x'] }));
    assert.equal(await checks.evaluate((node) => node.classList.contains('attention')), true);
    assert.equal(await checks.locator('strong').first().textContent(), 'Pre-transfer checks need attention');
    assert.deepEqual(await checks.locator('details li').allTextContents(), ['Free 2 GB on the destination.', 'Name too long: x']);
    await checks.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await page.locator('.preflight-result').count(), 0);
    await emit(page, 'transfer-progress', progress({ direction: 'Local' }));
    assert.equal(await page.locator('.preflight-result').count(), 0, 'no other event shows it again');
    await closePage(page);
  });

  test('what needs attention stays on the waiting row; a refused local copy\'s shows below the queue while newest', async () => {
    const page = await bench.open({ hash: '#queue', responses: { get_scheduled_transfers: { value: [entry('b1', { status: 'Blocked' }), entry('q1')] } } });
    await emit(page, 'preflight-result', report({ jobId: 'b1', issues: ['Free 2 GB on the destination.'] }));
    await emit(page, 'preflight-result', report({ jobId: 'q1' }));
    await emit(page, 'transfer-progress', progress({ jobId: 'b1', status: 'Blocked' }));
    await emit(page, 'transfer-progress', progress({ jobId: 'q1', status: 'Waiting' }));
    const b1 = row(page, 'b1');
    assert.deepEqual(await b1.locator('.preflight-result details li').allTextContents(), ['Free 2 GB on the destination.']);
    assert.equal(await row(page, 'q1').locator('.preflight-result').count(), 0, 'a passed report leaves with its attempt');
    assert.equal(await page.locator('#queue-checks .preflight-result').count(), 0);
    await b1.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await b1.locator('.preflight-result').count(), 0);

    // A local copy is no queue entry: refused by its checks, it has nowhere else to show.
    await emit(page, 'preflight-result', report({ jobId: 'local-1', destination: 'Backup', issues: ['The destination is read-only.'] }));
    const below = page.locator('#queue-checks .preflight-result');
    assert.equal(await below.locator('details li').textContent(), 'The destination is read-only.');
    assert.equal(await below.locator('p').nth(2).textContent(), 'Destination: Backup');
    await emit(page, 'preflight-result', report({ jobId: 'local-2' }));
    assert.equal(await below.count(), 0, 'a newer check replaces it');
    await closePage(page);
  });
});
