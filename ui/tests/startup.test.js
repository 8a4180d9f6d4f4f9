// Desktop start-up: the order of its calls and subscriptions, the polling timers under a fake
// clock, failures during start-up, each event's re-reads, single-flight refreshes and focus kept
// across polls.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, callNames, closePage, countOf, emit, flush, respond, toasts } from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const START = Date.parse('2026-05-01T10:00:00Z');
const clearCalls = (page) => page.evaluate(() => window.__bench.clearCalls());
const device = (id, extra = {}) => ({
  id, displayName: `Device ${id}`, os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: false, ...extra,
});

test('start-up reads, subscribes and re-reads in order, then shows this device', async () => {
  const page = await bench.open({ clock: START }); // no poll among the start-up reads
  assert.deepEqual(await callNames(page), [
    'get_device_info', 'get_receive_folder', 'get_app_version', 'get_power_status',
    'get_paired_devices', 'get_discovered_devices', 'get_connected_devices',
    // this device's approved folders for the location browser
    'get_approved_destinations',
    'get_pending_incoming_transfers', 'get_scheduled_transfers', 'get_paused_transfers', 'get_transfer_history',
    // what start-up had to mend, once
    'take_startup_notices', 'get_network_status',
    // after the last subscription: what changed meanwhile
    'get_scheduled_transfers', 'get_paused_transfers', 'get_pending_incoming_transfers', 'get_transfer_history',
  ]);
  assert.deepEqual(await page.evaluate(() => window.__bench.subscriptions), [
    'devices-changed', 'pairing-confirmation-required', 'network-status-changed', 'preflight-result',
    'destination-approval-requested', 'incoming-transfer-requested', 'incoming-transfer-decided',
    'transfer-progress', 'schedules-changed',
  ]);
  assert.equal(await page.textContent('#app-version'), 'v.0.15.1');
  assert.equal(await page.textContent('#this-device-name'), 'Studio');
  assert.equal((await page.textContent('#this-device-detail')).trim(), 'This Linux device');
  assert.equal(await page.getAttribute('#open-receive-folder', 'hidden'), null);
  assert.equal(await page.textContent('#activity-intro'), 'Real immediate and scheduled transfers performed by this device.');
  assert.equal(await page.textContent('#speed-caption'), 'Live speed');
  assert.equal(await page.isVisible('#network-safety'), true);
  await closePage(page);
});

test('a state restored from its backup is said once and stays until dismissed, since settings may have gone back', async () => {
  const notices = [
    'Recovered Halcyonbay state from /data/state.json.bak. Damaged state preserved at /data/state.corrupt-1-u.json',
    'Recovered Halcyonbay state from /data/state.json.bak: /data/state.json was missing',
  ];
  const page = await bench.open({ clock: START, responses: { take_startup_notices: [{ value: notices }, { value: [] }] } });
  // A dismissed notice under the pointer leaves its place empty until the pointer goes.
  const shown = () => page.locator('#toast-alerts .toast:not(.leaving)').allTextContents();
  const expected = notices.map((notice) => `Recovered at start-up${notice}`);
  assert.deepEqual(await shown(), expected);
  await page.clock.runFor(60000);
  await flush(page);
  assert.deepEqual(await shown(), expected, 'still there a minute later');
  await page.click('#toast-alerts .toast-dismiss');
  await page.clock.runFor(1000);
  await flush(page);
  assert.deepEqual(await shown(), expected.slice(1));
  assert.equal(await countOf(page, 'take_startup_notices'), 1);
  await closePage(page);
});

test('outside the shell nothing is called, subscribed or polled', async () => {
  const page = await bench.open({ desktop: false, clock: START });
  await page.clock.runFor(12000);
  assert.equal(await page.evaluate(() => window.__bench), undefined);
  assert.equal(await page.isHidden('#network-safety'), true);
  assert.equal(await page.isHidden('#open-receive-folder'), true);
  assert.equal(await page.textContent('#activity-intro'), 'Real immediate and scheduled copy attempts on this browser.');
  await closePage(page);
});

test('timers: devices every 5 s, keep-awake every 2 s, the 1-second timers call nothing', async () => {
  const page = await bench.open({ clock: START });
  await clearCalls(page);
  await page.clock.runFor(10000);
  await flush(page);
  const names = await callNames(page);
  const counts = names.reduce((all, name) => ({ ...all, [name]: (all[name] ?? 0) + 1 }), {});
  assert.deepEqual(counts, { get_paired_devices: 2, get_discovered_devices: 2, get_connected_devices: 2, get_power_status: 5 });
  await closePage(page);
});

test('the first device that can send is preselected', async () => {
  const devices = [device('a', { enabled: false }), device('b', { connectionMode: 'receive-only' }), device('c'), device('d')];
  const page = await bench.open({ responses: { get_paired_devices: { value: devices } } });
  assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.selectedPeer?.id), 'c');
  assert.deepEqual(await toasts(page), ['Destination selectedDevice c']);
  await closePage(page);
});

describe('a failure during start-up', () => {
  test('is reported once without its marker, and listeners and timers still come up', async () => {
    const page = await bench.open({
      clock: START,
      responses: { get_device_info: { error: '__KEELWAYCOURIER_RETRYABLE__:Identity lock poisoned' } },
    });
    assert.deepEqual(await toasts(page), ['Desktop service unavailableIdentity lock poisoned']);
    assert.equal((await page.evaluate(() => window.__bench.subscriptions)).length, 9);
    await clearCalls(page);
    await page.clock.runFor(5000);
    await flush(page);
    assert.equal(await countOf(page, 'get_paired_devices'), 1);
    await respond(page, { get_scheduled_transfers: { value: [{ id: 's1', kind: 'Scheduled', status: 'Scheduled', direction: 'Outgoing', dueAt: 1 }] } });
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.equal(await page.isVisible('#schedule-nav-status'), true);
    await closePage(page);
  });

  test('a failing device list is reported the same way', async () => {
    const page = await bench.open({ responses: { get_paired_devices: { error: 'State lock poisoned' } } });
    assert.deepEqual(await toasts(page), ['Desktop service unavailableState lock poisoned']);
    assert.ok((await callNames(page)).includes('get_network_status'));
    await closePage(page);
  });

  test('is a failure notice, and shows where the folders were loading unless they had loaded', async () => {
    const cases = [
      ['get_device_info', ['Folders unavailable', 'Identity lock poisoned']],
      ['get_paired_devices', ['Folders unavailable', 'Identity lock poisoned']],
      ['get_pending_incoming_transfers', null],
    ];
    for (const [command, shown] of cases) {
      const page = await bench.open({ responses: { [command]: { error: '__KEELWAYCOURIER_RETRYABLE__:Identity lock poisoned' } } });
      assert.deepEqual(await page.locator('#toast-alerts .toast').allTextContents(), ['Desktop service unavailableIdentity lock poisoned'], command);
      if (shown) {
        assert.deepEqual([await page.textContent('#location-empty-title'), await page.textContent('#location-empty-detail')], shown, command);
        assert.equal(await page.isDisabled('#location-use'), true, command);
      } else {
        assert.equal(await page.isHidden('#location-empty'), true, command);
        assert.match(await page.textContent('#location-list'), /Halcyonbay Received/, command);
      }
      await closePage(page);
    }
  });
});

describe('events', () => {
  const cases = [
    ['devices-changed', null, ['get_paired_devices', 'get_discovered_devices', 'get_connected_devices']],
    ['schedules-changed', null, ['get_scheduled_transfers', 'get_paused_transfers', 'get_pending_incoming_transfers', 'get_transfer_history']],
    ['incoming-transfer-decided', 'never-seen', ['get_pending_incoming_transfers', 'get_scheduled_transfers', 'get_paused_transfers']],
    ['network-status-changed', { enabled: true, expiresAt: 4102444800, reason: '' }, ['get_paired_devices', 'get_discovered_devices', 'get_connected_devices']],
    ['network-status-changed', { enabled: false, expiresAt: null, reason: 'Sharing ended: the address changed.' },
      ['get_scheduled_transfers', 'get_paused_transfers', 'get_paired_devices', 'get_discovered_devices', 'get_connected_devices']],
    ['transfer-progress', { jobId: 'j', direction: 'Sent', status: 'Completed', bytesDone: 1, totalBytes: 1 }, ['get_transfer_history']],
    ['transfer-progress', { jobId: 'j', direction: 'Sent', status: 'Transferring', payloadDelta: 5, bytesDone: 1, totalBytes: 9 }, []],
    ['pairing-confirmation-required', { pendingId: 'p', sas: '12 34', device: { displayName: 'Other', os: 'linux' }, message: '' }, []],
    ['preflight-result', { issues: [] }, []],
    ['incoming-policy-changed', 'dev', []],
  ];
  test('each event re-reads exactly its lists', async () => {
    const page = await bench.open({ clock: START }); // no poll among an event's re-reads
    for (const [event, payload, expected] of cases) {
      await clearCalls(page);
      await emit(page, event, payload);
      await flush(page);
      assert.deepEqual((await callNames(page)).sort(), expected.slice().sort(), `${event} ${JSON.stringify(payload)}`);
    }
    assert.equal(await page.textContent('#network-detail'), 'Sharing ended: the address changed.');
    assert.equal(await page.textContent('#connection-nav-count'), '1');
    assert.equal(await page.getAttribute('#connection-nav-count', 'aria-label'), '1 new connection request');
    await closePage(page);
  });

  test('a burst of events while a read runs costs one more read, not one per event', async () => {
    const page = await bench.open();
    const reads = ['get_scheduled_transfers', 'get_paused_transfers', 'get_pending_incoming_transfers', 'get_transfer_history'];
    await respond(page, Object.fromEntries(reads.map((name) => [name, { hold: true, value: [] }])));
    await clearCalls(page);
    for (let i = 0; i < 20; i += 1) await emit(page, 'schedules-changed');
    await flush(page);
    for (const name of reads) assert.equal(await countOf(page, name), 1, name);
    await page.evaluate(() => window.__bench.release());
    await flush(page);
    for (const name of reads) assert.equal(await countOf(page, name), 2, name);
    await page.evaluate(() => window.__bench.release());
    await flush(page);
    for (const name of reads) assert.equal(await countOf(page, name), 2, name);
    await closePage(page);
  });
});

test('polls and the 1-second timers keep the keyboard focus where it was', async () => {
  const page = await bench.open({
    clock: START,
    responses: { get_paired_devices: { value: [device('a'), device('b')] }, get_network_status: { value: { enabled: true, expiresAt: START / 1000 + 3600, reason: '' } } },
  });
  await page.focus('[data-key="device:b"]');
  await respond(page, { get_discovered_devices: { value: [{ id: 'b', displayName: 'Device b', os: 'linux', address: '127.0.0.1:1' }] } });
  await page.clock.runFor(5000);
  await flush(page);
  assert.match(await page.textContent('[data-key="device:b"]'), /online/);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'device:b');
  assert.equal(await page.textContent('#connection-status'), '2 devices online');

  await page.focus('#network-toggle');
  await page.clock.runFor(61000);
  await flush(page);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'network-toggle');
  assert.match(await page.textContent('#network-detail'), /59 min left/);
  await closePage(page);
});

test('the fake bridge refuses what the backend would, with the command table\'s texts', async () => {
  const page = await bench.open();
  const answers = await page.evaluate(async () => {
    const bridge = window.__HALCYONBAY__;
    const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
    const result = [
      await outcome(bridge.invoke('no_such_command', {})),
      await outcome(bridge.invoke('set_network_sharing', { enabled: true })),
      await outcome(bridge.invoke('set_network_sharing', { enabled: true, minutes: 70000 })),
      await outcome(bridge.invoke('send_paths', { peerId: 'p', paths: ['/a'], conflictPolicy: 'overwrite' })),
      await outcome(bridge.invoke('get_transfer_ledger', { direction: 'Sent', jobId: 'j', offset: null, limit: 5 })),
    ];
    window.__bench.drift.length = 0;
    return result;
  });
  assert.deepEqual(answers, [
    { error: 'Command no_such_command not found' },
    { error: 'command set_network_sharing missing required key minutes' },
    { error: 'invalid args `minutes` for command `set_network_sharing`: expected an integer from 0 to 65535' },
    { error: 'invalid args `conflictPolicy` for command `send_paths`: expected one of keep-both, skip-identical' },
    { value: null },
  ]);
  await closePage(page);
});
