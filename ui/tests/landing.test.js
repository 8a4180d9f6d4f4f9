// A key press acts only on what it was aimed at. Every control that goes with its press (a row's
// Resume, Cancel, Retry checks or Dismiss, a request's answer, a pairing's step, a dialog's last
// button, a notice's Dismiss, a menu's item) is pressed from the keyboard once, again, then held
// until the key repeats, with Enter, Space and Escape: its command goes once, to its own item, and
// the keyboard lands where the presses meant for it act on no transfer, device, request or notice:
// beside where the control was (the row that took its place, the box around a control drawn again
// as another, or a dialog's opener), the notices' list, the dialog's heading, or where nothing of
// the list is left the view's title.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, calls, clearCalls, closePage, emit, flush, respond, settle, until } from './support/bench.js';
import { DIALOGS, hostileBackend } from './support/page-fixture.js';
import { keyboardAt } from './support/keyboard-place.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const NOW_S = Math.floor(Date.now() / 1000);
const entry = (id, extra = {}) => ({
  id, kind: 'Queued', status: 'Waiting', direction: 'Outgoing', peerId: 'lap', peerName: 'Laptop', sourceName: `Source ${id}`,
  destinationName: 'Laptop', remoteDestinationId: null, remoteDestinationName: null, remoteDestinationPath: null, fileCount: 4,
  totalBytes: 4096, transferredBytes: 1024, transferredFiles: 1, dueAt: NOW_S + 600, createdAt: NOW_S - 60, finishedAt: null,
  detail: 'Laptop is offline.', attempts: 1, nextAttemptAt: NOW_S + 600, paths: ['/p'], destination: null, ...extra,
});
// A send that has sent nothing yet: its Cancel does not ask.
const unsent = (id, extra = {}) => entry(id, { transferredBytes: 0, transferredFiles: 0, ...extra });
const laptop = { id: 'lap', displayName: 'Laptop', os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: true };
const sharingOn = { get_network_status: { value: { enabled: true, expiresAt: NOW_S + 36000, reason: '' } }, get_paired_devices: { value: [laptop] } };
const progress = { payloadDelta: 0, jobId: 'r1', direction: 'Sent', status: 'Transferring', sourceName: 'Source r1', peerName: 'Laptop', currentFile: 'notes.txt', bytesDone: 1024, totalBytes: 4096, filesDone: 1, totalFiles: 4, message: '' };
const asks = (n) => ({
  id: `req-${n}`, jobId: `in-${n}`, peerId: 'lap', peerName: 'Laptop', sourceName: `Holiday ${n}`, fileCount: 1, totalBytes: 4,
  destinationName: 'Received', destinationId: null, destinationPath: null, requestedAt: NOW_S, status: 'Pending',
});
const pairing = (n) => ({ paired: false, device: { id: `new-${n}`, displayName: `Laptop ${n}`, os: 'linux' }, message: '', pendingId: `pend-${n}`, sas: 'K7 Q2 9X' });
const failure = (page, n) => page.evaluate(async (k) => (await import('/js/notices.js')).toast('Transfer failed', `Source ${k} stopped.`), n);

// The commands that act on a transfer, a device or a request.
const ACTING = new Set([
  'set_transfer_paused', 'cancel_transfer', 'cancel_scheduled_transfer', 'retry_transfer_checks', 'retry_failed_transfer',
  'respond_to_incoming_transfer', 'forget_device', 'set_device_enabled', 'reject_pairing', 'confirm_pairing', 'pair_with_device',
  'deny_destination_request', 'approve_destination_request', 'configure_device_connection', 'set_network_sharing',
]);
const acted = async (page) => (await calls(page)).filter((call) => ACTING.has(call.command)).map((call) => [call.command, call.args]);

const dialogShown = (page) => page.evaluate(() => (document.getElementById('modal-backdrop').hidden ? null : document.getElementById('modal-title')?.textContent ?? ''));
const failuresShown = (page) => page.locator('#toast-alerts .toast:not(.leaving)').count();

// Lets the page finish what a press started (its commands answer at once).
const done = async (page) => {
  for (let round = 0; round < 4; round += 1) {
    await flush(page);
    await settle(page);
  }
};
// The key pressed once, again, then held until it repeats.
const twiceAndHeld = async (page, key) => {
  await page.keyboard.press(key);
  await done(page);
  await page.keyboard.press(key);
  await done(page);
  for (let repeat = 0; repeat < 4; repeat += 1) await page.keyboard.down(key);
  await page.keyboard.up(key);
  await done(page);
};
const tabTo = async (page, selector) => {
  for (let tab = 0; tab < 12 && !(await page.evaluate((s) => document.activeElement?.matches(s), selector)); tab += 1) await page.keyboard.press('Tab');
  assert.equal(await page.evaluate((s) => document.activeElement?.matches(s), selector), true, `Tab reaches ${selector}`);
};
const openMenuOf = async (page, id, item) => {
  await page.focus(`[data-connection-menu="${id}"]`);
  await page.keyboard.press('Enter');
  await page.locator('#connection-menu [role="menuitem"]', { hasText: item }).focus();
};

// Each control, what a press of it sends (Enter and Space; Escape sends nothing but closes the
// dialog it is in) and where the keyboard is after: `lands` for Enter and Space, `escaped` for
// Escape, with the dialog then shown and the failures still shown.
const CONTROLS = [
  {
    name: 'a failure\'s Dismiss over "Cancel this transfer?", reached from "Cancel safely now"',
    hash: '#queue',
    responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('r1', { status: 'Running' })] } },
    async ready(page) {
      await emit(page, 'transfer-progress', progress);
      await page.focus('#cancel-button');
      await page.keyboard.press('Enter');
      await tabTo(page, '#cancel-confirm');
      await failure(page, 1);
      await tabTo(page, '.toast-dismiss');
    },
    sends: [],
    lands: 'notices', dialog: 'Cancel this transfer?', failures: 0,
    escaped: { lands: 'notices', dialog: 'Cancel this transfer?', failures: 0 },
  },
  {
    name: 'the first of three failures\' Dismiss',
    async ready(page) {
      for (const n of [1, 2, 3]) await failure(page, n);
      await page.focus('.toast-dismiss');
    },
    sends: [],
    lands: 'notices', dialog: null, failures: 2,
    escaped: { lands: 'notices', dialog: null, failures: 2 },
  },
  {
    name: '"Accept once" of a request that opened by itself over two paused sends',
    hash: '#queue',
    responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('x'), entry('y')] }, get_paused_transfers: { value: ['x', 'y'] } },
    async ready(page) {
      await page.focus('[data-key="resume:x"]');
      await emit(page, 'incoming-transfer-requested', asks(1));
      assert.equal(await keyboardAt(page), 'modal-title', 'the request\'s dialog opens on its heading');
      await tabTo(page, '[data-incoming-action="accept-once"]');
    },
    sends: [['respond_to_incoming_transfer', { requestId: 'req-1', action: 'accept-once' }]],
    lands: 'before resume:x', dialog: null,
    escaped: { lands: 'before resume:x', dialog: null },
  },
  ...['decline', 'always-allow'].map((action) => ({
    name: `the "${action}" answer of a request reviewed from the Queue, above two paused sends`,
    hash: '#queue',
    responses: {
      ...sharingOn,
      get_scheduled_transfers: { value: [entry('in-1', { direction: 'Incoming', dueAt: NOW_S }), entry('x'), entry('y')] },
      get_paused_transfers: { value: ['x', 'y'] },
      get_pending_incoming_transfers: { value: [asks(1)] },
    },
    async ready(page) {
      await page.keyboard.press('Escape'); // the request's dialog opened by itself at start-up
      await page.focus('[data-key="review:in-1"]');
      await page.keyboard.press('Enter');
      await respond(page, { get_pending_incoming_transfers: { value: [] } });
      await tabTo(page, `[data-incoming-action="${action}"]`);
    },
    sends: [['respond_to_incoming_transfer', { requestId: 'req-1', action }]],
    lands: 'before resume:x', dialog: null,
    escaped: { lands: 'before review:in-1', dialog: null },
  })),
  {
    name: 'Queue: the first of two paused sends\' Resume',
    hash: '#queue',
    responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('x'), entry('y')] }, get_paused_transfers: { value: ['x', 'y'] } },
    ready: (page) => page.focus('[data-key="resume:x"]'),
    sends: [['set_transfer_paused', { jobId: 'x', paused: false }]],
    lands: 'before cancel:x', dialog: null,
  },
  {
    name: 'Queue: the first of two queued sends\' Cancel',
    hash: '#queue',
    responses: { ...sharingOn, get_scheduled_transfers: { value: [unsent('q1'), unsent('q2')] } },
    async ready(page) {
      await respond(page, { get_scheduled_transfers: { value: [unsent('q2')] } });
      await page.focus('[data-key="cancel:q1"]');
    },
    sends: [['cancel_scheduled_transfer', { id: 'q1' }]],
    lands: 'before cancel:q2', dialog: null,
  },
  {
    name: 'Queue: the Cancel of a waiting send with saved progress, which asks first',
    hash: '#queue',
    responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('q1'), entry('q2')] } },
    ready: (page) => page.focus('[data-key="cancel:q1"]'),
    sends: [],
    lands: 'modal-title', dialog: 'Cancel this transfer?',
  },
  {
    name: 'Queue: a blocked send\'s Retry checks, above a paused send',
    hash: '#queue',
    responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('b1', { status: 'Blocked' }), entry('x')] }, get_paused_transfers: { value: ['x'] } },
    async ready(page) {
      await respond(page, { get_scheduled_transfers: { value: [entry('b1'), entry('x')] } });
      await page.focus('[data-key="retry-checks:b1"]');
    },
    sends: [['retry_transfer_checks', { id: 'b1' }]],
    lands: 'before cancel:b1', dialog: null,
  },
  {
    name: 'Queue: the Dismiss of a send\'s checks, above a paused send',
    hash: '#queue',
    responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('q1'), entry('x')] }, get_paused_transfers: { value: ['x'] } },
    async ready(page) {
      await emit(page, 'preflight-result', { jobId: 'q1', destination: 'Received', files: 1, bytes: 1, availableBytes: 1, requiredBytes: 1, existingFiles: 0, issues: ['Disk full.'], renamedFileCount: 0, renamedFiles: [] });
      await page.focus('[data-key="dismiss-checks:q1"]');
    },
    sends: [],
    lands: 'before cancel:q1', dialog: null,
  },
  {
    name: 'Queue: the live card\'s Pause, drawn again as Resume',
    hash: '#queue',
    responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('r1', { status: 'Running' })] } },
    async ready(page) {
      await emit(page, 'transfer-progress', progress);
      await page.focus('#pause-button');
    },
    sends: [['set_transfer_paused', { jobId: 'r1', paused: true }]],
    lands: 'before live:resume', dialog: null,
  },
  {
    name: 'the sidebar\'s "Turn sharing off", drawn again as "Enable on trusted network"',
    responses: { ...sharingOn, set_network_sharing: { value: { enabled: false, expiresAt: null, reason: 'Sharing is off.' } } },
    ready: (page) => page.focus('#network-toggle'),
    sends: [['set_network_sharing', { enabled: false, minutes: 60 }]],
    lands: 'network-safety', dialog: null,
  },
  {
    name: 'Schedule: the first of two paused sends\' Resume',
    hash: '#schedule',
    responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('x', { kind: 'Scheduled', status: 'Scheduled' }), entry('y', { kind: 'Scheduled', status: 'Scheduled' })] }, get_paused_transfers: { value: ['x', 'y'] } },
    ready: (page) => page.focus('[data-key="resume-schedule:x"]'),
    sends: [['set_transfer_paused', { jobId: 'x', paused: false }]],
    lands: 'before cancel-schedule:x', dialog: null,
  },
  {
    name: 'Schedule: the first of two schedules\' Cancel',
    hash: '#schedule',
    responses: { ...sharingOn, get_scheduled_transfers: { value: [unsent('s1', { kind: 'Scheduled', status: 'Scheduled' }), unsent('s2', { kind: 'Scheduled', status: 'Scheduled' })] } },
    async ready(page) {
      await respond(page, { get_scheduled_transfers: { value: [unsent('s2', { kind: 'Scheduled', status: 'Scheduled' })] } });
      await page.focus('[data-key="cancel-schedule:s1"]');
    },
    sends: [['cancel_scheduled_transfer', { id: 's1' }]],
    lands: 'before cancel-schedule:s2', dialog: null,
  },
  {
    name: '"Not now" of a destination request',
    responses: { deny_destination_request: { value: null } },
    async ready(page) {
      await emit(page, 'destination-approval-requested', { requestId: 'dr-1', peerName: 'Laptop' });
      await tabTo(page, '#approval-deny');
    },
    sends: [['deny_destination_request', { requestId: 'dr-1' }]],
    lands: 'view-title', dialog: null,
    escaped: { lands: 'view-title', dialog: null },
  },
  {
    name: '"Choose folder" of a destination request',
    responses: { approve_destination_request: { value: { id: 'f1', name: 'Photos', browseEnabled: false } } },
    async ready(page) {
      await emit(page, 'destination-approval-requested', { requestId: 'dr-1', peerName: 'Laptop' });
      await tabTo(page, '#approval-choose');
    },
    sends: [['approve_destination_request', { requestId: 'dr-1', browseEnabled: false }]],
    lands: 'view-title', dialog: null,
    escaped: { lands: 'view-title', dialog: null },
  },
  {
    name: 'Connections: "Forget device" of the first of two devices',
    hash: '#connections',
    responses: { ...sharingOn, get_paired_devices: { value: [laptop, { ...laptop, id: 'tow', displayName: 'Tower' }] }, forget_device: { value: null } },
    async ready(page) {
      await openMenuOf(page, 'lap', 'Forget device');
      await page.keyboard.press('Enter');
      await respond(page, { get_paired_devices: { value: [{ ...laptop, id: 'tow', displayName: 'Tower' }] } });
      await tabTo(page, '#forget-confirm');
    },
    sends: [['forget_device', { id: 'lap' }]],
    lands: 'before connection-menu:tow', dialog: null,
    escaped: { lands: 'before connection-menu:lap', dialog: null },
  },
  {
    name: 'Connections: "Disable connection" of the first of two devices',
    hash: '#connections',
    responses: { ...sharingOn, get_paired_devices: { value: [laptop, { ...laptop, id: 'tow', displayName: 'Tower' }] }, set_device_enabled: { value: null } },
    ready: (page) => openMenuOf(page, 'lap', 'Disable connection'),
    sends: [['set_device_enabled', { id: 'lap', enabled: false }]],
    lands: 'before connection-menu:lap', dialog: null,
    escaped: { lands: 'connection-menu:lap', dialog: null },
  },
  {
    name: 'Connections: "Codes differ", with another request waiting',
    hash: '#connections',
    responses: { ...sharingOn, reject_pairing: { value: null } },
    async ready(page) {
      await emit(page, 'pairing-confirmation-required', pairing(2));
      await emit(page, 'pairing-confirmation-required', pairing(1));
      await page.focus('[data-pending-id="pend-1"]');
      await page.keyboard.press('Enter');
      await tabTo(page, '#codes-differ');
    },
    sends: [['reject_pairing', { pendingId: 'pend-1' }]],
    lands: 'before request:pend-2', dialog: null,
    escaped: { lands: 'before request:pend-1', dialog: null },
  },
  {
    name: 'Connections: "Codes match", then the set-up',
    hash: '#connections',
    responses: { ...sharingOn, confirm_pairing: { value: { ...laptop, id: 'new-1', displayName: 'Laptop 1' } } },
    async ready(page) {
      await emit(page, 'pairing-confirmation-required', pairing(1));
      await page.focus('[data-pending-id="pend-1"]');
      await page.keyboard.press('Enter');
      await tabTo(page, '#codes-match');
    },
    sends: [['confirm_pairing', { pendingId: 'pend-1', sas: 'K7 Q2 9X' }]],
    lands: 'modal-title', dialog: 'Set up this connection',
    escaped: { lands: 'before request:pend-1', dialog: null },
  },
  {
    name: 'Connections: "Pair or reconnect"',
    hash: '#connections',
    responses: { ...sharingOn, pair_with_device: { value: pairing(1) } },
    async ready(page) {
      await page.focus('#connect-device');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#pair-address');
      await page.fill('#pair-address', '192.168.1.7:50432');
      await page.fill('#pair-code', '123456');
      await tabTo(page, '#pair-submit');
    },
    sends: [['pair_with_device', { address: '192.168.1.7:50432', code: '123456' }]],
    lands: 'before create-connection-code', dialog: null,
    escaped: { lands: 'before create-connection-code', dialog: null },
  },
  {
    name: 'Activity: "Retry send" of a failed send',
    hash: '#activity',
    responses: {
      ...sharingOn,
      get_scheduled_transfers: { value: [entry('j1', { status: 'Failed' })] },
      get_transfer_history: { value: [{ recordId: 'rec-1', jobId: 'j1', direction: 'Sent', sourceName: 'Photos', peerName: 'Laptop', bytesTransferred: 1, filesTransferred: 1, outcome: 'Failed', detail: 'Laptop went away.', finishedAt: NOW_S - 10 }] },
      retry_failed_transfer: { value: null },
    },
    async ready(page) {
      await page.focus('#activity-list [data-action="retry"]');
      await page.keyboard.press('Enter');
      await tabTo(page, '#retry-send-confirm');
    },
    sends: [['retry_failed_transfer', { id: 'j1' }]],
    lands: 'view-title', dialog: null,
    escaped: { lands: 'before retry:native-rec-1', dialog: null },
  },
];

describe('a control pressed twice, then held, acts once, on what it was aimed at', () => {
  for (const control of CONTROLS) {
    for (const key of ['Enter', 'Space', 'Escape']) {
      test(`${control.name}: ${key}`, async () => {
        const page = await bench.open({ hash: control.hash ?? '', responses: control.responses ?? {} });
        await control.ready(page);
        const aimedAt = await keyboardAt(page);
        const dialogAimedIn = await dialogShown(page);
        await clearCalls(page);
        await twiceAndHeld(page, key);
        const after = key === 'Escape' ? control.escaped ?? { lands: aimedAt, dialog: dialogAimedIn } : control;
        assert.deepEqual(await acted(page), key === 'Escape' ? [] : control.sends, 'what was sent');
        assert.equal(await keyboardAt(page), after.lands, 'where the keyboard landed');
        assert.equal(await dialogShown(page), after.dialog, 'the dialog shown');
        if ('failures' in after) assert.equal(await failuresShown(page), after.failures, 'the failures shown');
        await page.evaluate(async () => (await import('/js/dialog-host.js')).closeDialog(document.querySelector('#modal-content > *')));
        await closePage(page);
      });
    }
  }
});

// Where the keyboard lands stands where the control was: at 980×680 and 150 %, one Tab from there
// reaches the next like control (the next row's, the same control drawn anew, the next notice's),
// and neither the landing nor that Tab scrolls anything. Where nothing of the list is left, the
// view's title.
describe('one Tab from where the keyboard lands reaches the next like control, and nothing scrolls', () => {
  const twelve = Array.from({ length: 12 }, (_, n) => unsent(`q${n + 1}`));
  const history = Array.from({ length: 30 }, (_, n) => ({
    recordId: `rec-${n + 1}`, jobId: `job-${n + 1}`, direction: 'Received', sourceName: `Record ${n + 1}`, peerName: 'Laptop', bytesTransferred: 4,
    filesTransferred: 1, outcome: 'Completed', detail: '', finishedAt: NOW_S - 60 * (n + 1),
  }));
  const scheduled = (id) => unsent(id, { kind: 'Scheduled', status: 'Scheduled' });
  const tower = { ...laptop, id: 'tow', displayName: 'Tower' };
  // Each case: its page, the control it starts on, then each press with what the page answers,
  // where the keyboard lands and what one Tab from there reaches.
  const CASES = [
    {
      name: 'Queue: Cancel on row 10 of 12, then on the last row',
      hash: '#queue',
      responses: { ...sharingOn, get_scheduled_transfers: { value: twelve } },
      start: '[data-key="cancel:q10"]',
      steps: [
        { answers: { get_scheduled_transfers: { value: twelve.filter((e) => e.id !== 'q10') } }, lands: 'before cancel:q11', tab: 'cancel:q11' },
        {
          from: '[data-key="cancel:q12"]',
          answers: { get_scheduled_transfers: { value: twelve.filter((e) => !['q10', 'q12'].includes(e.id)) } },
          lands: 'before cancel:q11',
          tab: 'cancel:q11',
        },
      ],
    },
    {
      name: 'Queue: Cancel on its only row',
      hash: '#queue',
      responses: { ...sharingOn, get_scheduled_transfers: { value: [unsent('q1')] } },
      start: '[data-key="cancel:q1"]',
      steps: [{ answers: { get_scheduled_transfers: { value: [] } }, lands: 'view-title' }],
    },
    {
      name: 'Activity: the details of record 20 of 30, closed by Escape and by Done',
      hash: '#activity',
      responses: { ...sharingOn, get_transfer_history: { value: history } },
      start: '[data-key="details:native-rec-20"]',
      steps: [
        { key: 'Enter', dialog: true },
        { key: 'Escape', lands: 'before details:native-rec-20', tab: 'details:native-rec-20' },
        { key: 'Enter', dialog: true },
        { from: '#modal-content [data-close-modal]', lands: 'before details:native-rec-20', tab: 'details:native-rec-20' },
      ],
    },
    {
      name: 'failures dismissed one after another, without a dialog',
      async ready(page) {
        for (const n of [1, 2, 3, 4, 5]) await failure(page, n);
      },
      start: '.toast-dismiss',
      // Each dismissed notice has faded and given up its room before the Tab: within the fade the
      // next Dismiss may still stand partly out of the list's view, and the Tab scrolls it in.
      steps: [1, 2, 3, 4].map(() => ({ lands: 'notices', tab: 'Dismiss', faded: true })).concat({ lands: 'view-title' }),
    },
    {
      name: 'Queue: Pause, then Resume',
      hash: '#queue',
      responses: { ...sharingOn, get_scheduled_transfers: { value: [entry('r1', { status: 'Running' })] } },
      ready: (page) => emit(page, 'transfer-progress', progress),
      start: '#pause-button',
      steps: [{ lands: 'before live:resume', tab: 'live:resume' }, { lands: 'before live:pause', tab: 'live:pause' }],
    },
    {
      name: 'Schedule: Cancel of the first of two schedules',
      hash: '#schedule',
      responses: { ...sharingOn, get_scheduled_transfers: { value: [scheduled('s1'), scheduled('s2')] } },
      start: '[data-key="cancel-schedule:s1"]',
      steps: [{ answers: { get_scheduled_transfers: { value: [scheduled('s2')] } }, lands: 'before cancel-schedule:s2', tab: 'cancel-schedule:s2' }],
    },
    {
      name: 'Connections: "Forget device" of the first of two devices',
      hash: '#connections',
      responses: { ...sharingOn, get_paired_devices: { value: [laptop, tower] }, forget_device: { value: null } },
      start: '[data-key="connection-menu:lap"]',
      steps: [
        { key: 'Enter', menu: true },
        { from: '#connection-menu [data-menu-action="forget"]', dialog: true },
        { from: '#forget-confirm', answers: { get_paired_devices: { value: [tower] } }, lands: 'before connection-menu:tow', tab: 'connection-menu:tow' },
      ],
    },
  ];
  // Where the window and every scrolled box of the page under the dialogs stand.
  const scrolled = (page) => page.evaluate(() => [[window.scrollX, window.scrollY], ...[...document.querySelectorAll('body *:not(#modal-backdrop, #modal-backdrop *)')]
    .filter((element) => element.scrollTop || element.scrollLeft).map((element) => [element.id || element.className, element.scrollTop, element.scrollLeft])]);
  for (const { name, hash = '', responses = {}, ready, start, steps } of CASES) {
    test(name, async () => {
      const page = await bench.open({ hash, responses, viewport: { width: 980, height: 680 }, zoom: 1.5 });
      await page.emulateMedia({ reducedMotion: 'reduce' }); // the scroll to the control ends at once
      await ready?.(page);
      await page.focus(start);
      for (const [n, step] of steps.entries()) {
        const at = `${name}, press ${n + 1}`;
        if (step.from) await page.focus(step.from);
        if (step.answers) await respond(page, step.answers);
        const before = await scrolled(page);
        await page.keyboard.press(step.key ?? 'Enter');
        await done(page);
        if (step.dialog || step.menu) {
          if (step.dialog) assert.notEqual(await dialogShown(page), null, at);
          continue;
        }
        assert.equal(await keyboardAt(page), step.lands, `${at}: where the keyboard landed`);
        assert.deepEqual(await scrolled(page), before, `${at}: landing scrolled nothing`);
        if (!step.tab) continue;
        if (step.faded) await until(() => page.evaluate(() => !document.querySelector('#notice-list .toast.leaving')), `${at}: the dismissed notice to give up its room`);
        const beforeTab = await scrolled(page);
        await page.keyboard.press('Tab');
        const reached = await page.evaluate(() => document.activeElement.getAttribute('data-key') || document.activeElement.getAttribute('aria-label'));
        assert.equal(reached, step.tab, `${at}: what one Tab reached`);
        assert.deepEqual(await scrolled(page), beforeTab, `${at}: the Tab scrolled nothing`);
      }
      await closePage(page);
    });
  }
});

// While a control's command runs it is disabled: the keyboard waits beside it, where a key acts on
// nothing, and goes back to it once it is enabled again (the command refused); once the command
// is done and the control gone, the keyboard stays where it waited.
test('while its command runs, the keyboard waits beside the control', async () => {
  const page = await bench.open({
    hash: '#queue',
    responses: {
      ...sharingOn,
      get_scheduled_transfers: { value: [entry('x'), entry('y')] },
      get_paused_transfers: { value: ['x', 'y'] },
      set_transfer_paused: [{ hold: true }, { error: 'Job lock poisoned' }, { hold: true }, { value: null }],
    },
  });
  await page.focus('[data-key="resume:x"]');
  for (const [outcome, lands] of [['refused', 'resume:x'], ['done', 'before cancel:x']]) {
    await page.keyboard.press('Enter');
    await done(page);
    assert.equal(await keyboardAt(page), 'before cancel:x', `${outcome}: beside the Resume while it runs`);
    await page.evaluate(() => window.__bench.release('set_transfer_paused'));
    await done(page);
    assert.equal(await keyboardAt(page), lands, `${outcome}: once it ran`);
  }
  await closePage(page);
});

// Every dialog, however it opened, starts on its heading: Enter and Space pressed twice and held
// there act on nothing, and Escape pressed twice closes it and nothing else.
test('every dialog starts where held keys act on nothing, and Escape twice closes only it', async () => {
  const page = await bench.open({ responses: hostileBackend });
  for (const [label, open] of Object.entries(DIALOGS)) {
    await open(page);
    await done(page);
    // Opening it, the pairing dialog's step pressed "Create new 6-digit code" itself.
    if (label === 'pairing') await page.focus('#modal-title');
    assert.equal(await keyboardAt(page), 'modal-title', label);
    const shown = await dialogShown(page);
    await clearCalls(page);
    for (const key of ['Enter', 'Space']) await twiceAndHeld(page, key);
    assert.deepEqual(await acted(page), [], `${label}: what was sent`);
    assert.equal(await dialogShown(page), shown, `${label}: the dialog stays`);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await done(page);
    assert.equal(await dialogShown(page), null, label);
    assert.equal(await page.evaluate(() => document.activeElement !== document.body && !document.activeElement.matches('button, input, select, textarea, a[href]')), true, `${label}: the keyboard is beside its opener`);
  }
  await closePage(page);
});

// Wherever the keyboard lands or a Tab takes it, the user sees it, at 980×680 and 200 %, the page
// or the dialog scrolled to its end: where the view's title or the dialog's × is scrolled away,
// the keyboard lands on the nearest place in view where Enter acts on nothing, beside where it
// was (the notices' list, the box around the row that went), and what a Tab reaches is brought
// into view. Landing scrolls nothing.
describe('where the keyboard lands, and what one Tab reaches, is in view', () => {
  const history = Array.from({ length: 30 }, (_, n) => ({
    recordId: `rec-${n + 1}`, jobId: `job-${n + 1}`, direction: 'Received', sourceName: `Record ${n + 1}`, peerName: 'Laptop', bytesTransferred: 4,
    filesTransferred: 1, outcome: 'Completed', detail: '', finishedAt: NOW_S - 60 * (n + 1),
  }));
  const toEnd = (page) => page.evaluate(() => window.scrollTo({ top: document.documentElement.scrollHeight, behavior: 'instant' }));
  const dialogToEnd = (page) => page.evaluate(() => {
    const dialog = document.getElementById('modal-dialog');
    dialog.scrollTop = dialog.scrollHeight;
  });
  const dismissFocused = async (page) => {
    await failure(page, 1);
    await tabTo(page, '.toast-dismiss');
  };
  // Each case: its page, what it does up to the press, the key pressed, and where the keyboard is
  // after it.
  const CASES = [
    {
      name: 'the last failure\'s Dismiss at the end of a long Activity, without a dialog',
      hash: '#activity',
      responses: { ...sharingOn, get_transfer_history: { value: history } },
      async ready(page) {
        await toEnd(page);
        await failure(page, 1);
        await page.focus('.toast-dismiss');
      },
      key: 'Enter', lands: 'notices',
    },
    {
      name: 'Cancel of the Queue\'s only row at the end of the page',
      hash: '#queue',
      responses: { ...sharingOn, get_scheduled_transfers: { value: [unsent('q1')] } },
      async ready(page) {
        await respond(page, { get_scheduled_transfers: { value: [] } });
        await toEnd(page);
        await page.focus('[data-key="cancel:q1"]');
      },
      key: 'Enter',
    },
    {
      name: '"Not now" of a destination request that opened over the end of a long Activity',
      hash: '#activity',
      responses: { ...sharingOn, get_transfer_history: { value: history }, deny_destination_request: { value: null } },
      async ready(page) {
        await toEnd(page);
        await emit(page, 'destination-approval-requested', { requestId: 'dr-1', peerName: 'Laptop' });
        await tabTo(page, '#approval-deny');
      },
      key: 'Enter',
    },
    {
      name: 'Tab from the notices\' list, the last failure dismissed, over "Transfer details" scrolled to its end',
      hash: '#activity',
      responses: { ...sharingOn, get_transfer_history: { value: history } },
      async ready(page) {
        await page.focus('[data-key="details:native-rec-1"]');
        await page.keyboard.press('Enter');
        await done(page);
        await dialogToEnd(page);
        await dismissFocused(page);
        await page.keyboard.press('Enter');
        await done(page);
        assert.equal(await keyboardAt(page), 'notices');
      },
      key: 'Tab', lands: 'modal-close', scrolls: true,
    },
  ];
  // Whether the focused element is in view: some of it inside the window and every box that clips
  // it.
  const seen = (page) => page.evaluate(() => {
    const box = document.activeElement.getBoundingClientRect();
    let [top, bottom, left, right] = [Math.max(0, box.top), Math.min(innerHeight, box.bottom), Math.max(0, box.left), Math.min(innerWidth, box.right)];
    for (let parent = document.activeElement.parentElement; parent; parent = parent.parentElement) {
      if (getComputedStyle(parent).overflow === 'visible') continue;
      const clip = parent.getBoundingClientRect();
      [top, bottom, left, right] = [Math.max(top, clip.top), Math.min(bottom, clip.bottom), Math.max(left, clip.left), Math.min(right, clip.right)];
    }
    return bottom > top && right > left;
  });
  const pageScroll = (page) => page.evaluate(() => window.scrollY);
  for (const { name, hash, responses, ready, key, lands, scrolls } of CASES) {
    test(name, async () => {
      const page = await bench.open({ hash, responses, viewport: { width: 980, height: 680 }, zoom: 2 });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await ready(page);
      const before = await pageScroll(page);
      assert.ok(scrolls || before > 0, 'the page is scrolled away from its title');
      await page.keyboard.press(key);
      await done(page);
      const at = await keyboardAt(page);
      if (lands) assert.equal(at, lands, 'where the keyboard is');
      assert.equal(await seen(page), true, `the keyboard, on ${at}, is in view`);
      assert.equal(await pageScroll(page), before, 'the page did not scroll');
      if (!scrolls) {
        await clearCalls(page);
        await twiceAndHeld(page, 'Enter');
        assert.deepEqual(await acted(page), [], `Enter on ${at} acts on nothing`);
      }
      await closePage(page);
    });
  }
});

// Space is the browser's key for a page down wherever the keyboard is on no control. Where a Space
// made its control go, its second press, or the key held, lands on the landing place: it scrolls
// nothing, so the place stays in view and nothing under the pointer moves, at 980×680 and 150 %.
describe('Space pressed again or held where the keyboard landed scrolls nothing', () => {
  const twelve = Array.from({ length: 12 }, (_, n) => unsent(`q${n + 1}`));
  const history = Array.from({ length: 30 }, (_, n) => ({
    recordId: `rec-${n + 1}`, jobId: `job-${n + 1}`, direction: 'Received', sourceName: `Record ${n + 1}`, peerName: 'Laptop', bytesTransferred: 4,
    filesTransferred: 1, outcome: 'Completed', detail: '', finishedAt: NOW_S - 60 * (n + 1),
  }));
  const CASES = [
    {
      name: 'Queue: Cancel on row 10 of 12',
      hash: '#queue',
      responses: { ...sharingOn, get_scheduled_transfers: { value: twelve } },
      ready: (page) => respond(page, { get_scheduled_transfers: { value: twelve.filter((e) => e.id !== 'q10') } }),
      start: '[data-key="cancel:q10"]',
    },
    {
      name: 'a failure\'s Dismiss, two more shown, over a long Activity',
      hash: '#activity',
      responses: { ...sharingOn, get_transfer_history: { value: history } },
      ready: async (page) => {
        for (const n of [1, 2, 3]) await failure(page, n);
      },
      start: '.toast-dismiss',
    },
    {
      name: 'the sidebar\'s Activity, from Transfer, the history long',
      hash: '#transfer',
      responses: { ...sharingOn, get_transfer_history: { value: history } },
      ready: async () => {},
      start: '.nav-list [data-view="activity"]',
    },
  ];
  for (const { name, hash, responses, ready, start } of CASES) {
    test(name, async () => {
      const page = await bench.open({ hash, responses, viewport: { width: 980, height: 680 }, zoom: 1.5 });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await ready(page);
      await done(page);
      await page.locator(start).first().scrollIntoViewIfNeeded();
      await page.focus(start);
      await page.keyboard.press(' ');
      await done(page);
      const at = await keyboardAt(page);
      const scrolled = await page.evaluate(() => window.scrollY);
      assert.ok(await page.evaluate(() => document.documentElement.scrollHeight - innerHeight - window.scrollY > 100), `${at}: the page has room to scroll down`);
      await clearCalls(page);
      await twiceAndHeld(page, ' ');
      assert.deepEqual(await acted(page), [], `Space on ${at} acts on nothing`);
      assert.equal(await keyboardAt(page), at, 'the keyboard stayed where it landed');
      assert.equal(await page.evaluate(() => window.scrollY), scrolled, `Space on ${at} scrolled the page`);
      await closePage(page);
    });
  }
});
