// A list the page could not read is never shown as empty: each view that shows it says which list
// could not be read, with the backend's sentence, in place of its empty state; "Try again" reads it
// again; and what was read before stays, marked as shown as last read.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, closePage, countOf, emit, flush, healthyBackend, lastCall, respond, runAxe, until } from './support/bench.js';
import { failedSendSchedules, longHistory } from './support/long-history.js';
import { WINDOWS, at } from './support/notice-walk.js';
import { showView } from './support/page-fixture.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const NOW_S = Math.floor(Date.now() / 1000);
// The backend's sentence, less its marker, shown as text.
const SENTENCE = 'State lock <em>poisoned</em>';
const REFUSED = { error: `__KEELWAYCOURIER_RETRYABLE__:${SENTENCE}` };
const entry = (id, extra = {}) => ({
  id, kind: 'Queued', status: 'Waiting', direction: 'Outgoing', peerId: 'lap', peerName: 'Laptop', sourceName: `Source ${id}`,
  destinationName: 'Laptop', fileCount: 4, totalBytes: 4096, transferredBytes: 0, transferredFiles: 0, dueAt: NOW_S,
  createdAt: NOW_S - 60, finishedAt: null, detail: 'Laptop is offline.', attempts: 1, nextAttemptAt: NOW_S + 5, paths: ['/p'], destination: null, ...extra,
});
const laptop = { id: 'lap', displayName: 'Laptop', os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: true };
const request = { id: 'req-1', jobId: 'in-1', peerId: 'lap', peerName: 'Laptop', sourceName: 'Holiday photos', fileCount: 1, totalBytes: 2048, destinationName: 'Received', requestedAt: NOW_S, status: 'Pending' };

// Each list, the backend's answer once it can be read, the event that reads it again, and the
// places that show it: the view (and tab), where the problem is said, the empty states it stands
// in for, and what of the list shows once read.
const LISTS = [
  {
    command: 'get_scheduled_transfers',
    what: 'the scheduled transfers',
    value: [entry('q1'), entry('s1', { kind: 'Scheduled', status: 'Scheduled', dueAt: NOW_S + 600 }), entry('c1', { kind: 'Scheduled', status: 'Completed', finishedAt: NOW_S - 5 })],
    reread: 'schedules-changed',
    places: [
      { view: 'queue', slot: '#queue-unread', empty: ['#queue-empty'], shown: '#queue-list [data-entry-id="q1"]' },
      { view: 'schedule', slot: '#schedule-unread', empty: ['#schedule-empty'], shown: '#schedule-list [data-key="schedule:s1"]' },
      { view: 'schedule', tab: '#past-tab', slot: '#past-unread', empty: ['#past-empty'], shown: '#past-list [data-key="past:c1"]' },
    ],
  },
  {
    command: 'get_transfer_history',
    what: 'the transfer history',
    value: [{ recordId: 'r1', jobId: 'j1', direction: 'Sent', sourceName: 'Photos', peerName: 'Laptop', bytesTransferred: 10, filesTransferred: 1, outcome: 'Completed', detail: '', finishedAt: NOW_S - 10 }],
    reread: 'schedules-changed',
    places: [{ view: 'activity', slot: '#activity-unread', empty: ['#activity-empty', '#activity-figures', '#activity-tools'], shown: '#activity-list [data-record-id]' }],
  },
  {
    command: 'get_paired_devices',
    what: 'the paired devices',
    value: [laptop, { ...laptop, id: 'old', displayName: 'Old laptop', enabled: false }],
    reread: 'devices-changed',
    places: [
      { view: 'connections', slot: '#connections-unread', empty: ['#connections-empty', '#inactive-empty'], shown: '#inactive-list li' },
      { view: 'transfer', slot: '#paired-devices-unread', empty: [], shown: '#paired-device-list [data-device-id="lap"]' },
      { view: 'transfer', slot: '#location-devices-unread', empty: [], shown: '#location-device-list [data-location-device="lap"]' },
    ],
  },
  {
    command: 'get_pending_incoming_transfers',
    what: 'the incoming transfer requests',
    value: [request],
    responses: { get_scheduled_transfers: { value: [entry('in-1', { direction: 'Incoming' })] } },
    reread: 'schedules-changed',
    places: [{ view: 'queue', slot: '#queue-unread', empty: ['#queue-empty'], shown: '#queue-list [data-entry-id="in-1"] [data-action="review"]' }],
  },
];

const show = async (page, { view, tab }) => {
  await page.evaluate(async (v) => (await import('/js/views.js')).setView(v), view);
  if (tab) await page.click(tab);
};
// What a place says of lists it could not read: each one's title and the backend's sentence.
const problems = (page, slot) =>
  page.locator(`${slot} .read-problem`).evaluateAll((blocks) =>
    blocks.map((block) => [block.querySelector('.read-problem-title')?.textContent, block.querySelector('.read-problem-reason')?.textContent]));

describe('a list that could not be read', () => {
  for (const { command, what, value, responses = {}, reread, places } of LISTS) {
    test(`${command}: says so where the list would be, reads again when asked, and keeps what it last read`, async () => {
      const page = await bench.open({ responses: { ...responses, [command]: REFUSED } });
      for (const place of places) {
        await show(page, place);
        const where = `${place.view} ${place.slot}`;
        assert.deepEqual(await problems(page, place.slot), [[`Could not read ${what}`, SENTENCE]], where);
        for (const empty of place.empty) assert.equal(await page.isHidden(empty), true, `${where}: ${empty} claims what could not be read`);
        assert.equal(await page.locator(place.shown).count(), 0, where);
      }

      await respond(page, { [command]: { value } });
      await show(page, places[0]);
      await page.click(`${places[0].slot} >> text=Try again`);
      await flush(page);
      for (const place of places) {
        await show(page, place);
        assert.deepEqual(await problems(page, place.slot), [], place.slot);
        assert.equal(await page.locator(place.shown).count(), 1, place.shown);
      }

      await respond(page, { [command]: REFUSED });
      await emit(page, reread);
      await flush(page);
      for (const place of places) {
        await show(page, place);
        assert.deepEqual(await problems(page, place.slot), [[`Shown as last read: could not read ${what} again`, SENTENCE]], place.slot);
        assert.equal(await page.locator(place.shown).count(), 1, `${place.shown} as last read`);
      }
      await closePage(page);
    });
  }

  // The dialogs that offer the paired devices: each says where it lists them that they could not
  // be read, never that there are none; "Try again" draws them anew in place, the dialog staying
  // open with the keyboard where "Try again" was: on the list that took its place, else (nothing
  // did) on the dialog's heading; what was read stays, marked, and can be used.
  const projects = { id: 'f1', name: 'Projects', isDefault: false, enabled: true, browseEnabled: false, allowedPeerIds: [] };
  const DEVICE_DIALOGS = [
    {
      name: 'the choice of where to send',
      open: (page) => page.click('#destination-device-change'),
      slot: '#send-choices-unread',
      lands: 'modal-title',
      listed: '#send-choices > .choice strong',
      before: ['Local copy on this device'],
      after: ['Laptop', 'Local copy on this device'],
      use: async (page) => {
        await page.click('#send-choices [data-peer-id="lap"]');
        await until(async () => (await page.evaluate(async () => (await import('/js/state.js')).page.selectedPeer?.id)) === 'lap');
      },
    },
    {
      name: "a shared folder's devices",
      responses: { get_approved_destinations: { value: [projects] } },
      open: (page) => page.evaluate(async () => (await import('/js/folder-sharing.js')).openFolderSharing({ destinationId: 'f1' })),
      slot: '#folder-peers',
      lands: 'folder-peers',
      listed: '#folder-peers > label, #folder-peers > p',
      before: [],
      after: ['Laptop Both ways'],
      use: async (page) => {
        await page.check('#folder-peers [data-key="folder-peer:lap"]');
        await until(async () => (await lastCall(page, 'set_destination_peer_access'))?.allowed === true);
        assert.deepEqual(await lastCall(page, 'set_destination_peer_access'), { id: 'f1', peerId: 'lap', allowed: true });
      },
    },
  ];
  for (const dialog of DEVICE_DIALOGS) {
    test(`the paired devices: ${dialog.name} says so, and reads them again in place`, async () => {
      const page = await bench.open({ hash: '#transfer', responses: { ...dialog.responses, get_paired_devices: REFUSED } });
      const listed = async () => (await page.locator(dialog.listed).allTextContents()).map((text) => text.replace(/\s+/g, ' ').trim());
      await dialog.open(page);
      await page.waitForSelector('#modal-backdrop.open');
      assert.deepEqual(await problems(page, dialog.slot), [['Could not read the paired devices', SENTENCE]]);
      assert.deepEqual(await listed(), dialog.before);

      await respond(page, { get_paired_devices: { value: [laptop] } });
      await page.focus(`${dialog.slot} [data-read-again]`);
      await page.keyboard.press('Enter');
      await page.waitForFunction((slot) => !document.querySelector(`${slot} .read-problem`), dialog.slot);
      assert.deepEqual(await listed(), dialog.after);
      assert.equal(await page.isVisible('#modal-backdrop'), true, 'the dialog stays open');
      assert.equal(await page.evaluate(() => document.activeElement?.id), dialog.lands);

      await page.keyboard.press('Escape');
      await respond(page, { get_paired_devices: REFUSED });
      await emit(page, 'devices-changed');
      await page.waitForSelector('#paired-devices-unread .read-problem.stale');
      await dialog.open(page);
      await page.waitForSelector('#modal-backdrop.open');
      assert.deepEqual(await problems(page, dialog.slot), [['Shown as last read: could not read the paired devices again', SENTENCE]]);
      assert.deepEqual(await listed(), dialog.after);
      await dialog.use(page);
      await closePage(page);
    });
  }

  test('the devices nearby: the pairing dialog says so instead of searching, and reads again when asked', async () => {
    const sharingOn = { get_network_status: { value: { enabled: true, expiresAt: NOW_S + 3600, reason: '' } } };
    const page = await bench.open({ hash: '#connections', responses: { ...sharingOn, get_discovered_devices: REFUSED } });
    await page.click('#connect-device');
    await page.waitForSelector('#pair-form');
    assert.deepEqual(await problems(page, '#pair-form'), [['Could not read the devices nearby', SENTENCE]]);
    assert.equal(await page.locator('#pair-form >> text=Searching your local network…').count(), 0);
    await respond(page, { get_discovered_devices: { value: [{ id: 'lap', displayName: 'Laptop', os: 'linux', address: '192.168.1.25:50432' }] } });
    await page.click('#nearby-list >> text=Try again');
    await page.waitForSelector('#nearby-list [data-use-index]');
    assert.equal(await page.locator('#nearby-list .read-problem').count(), 0);
    await page.click('#nearby-list [data-use-index]');
    assert.equal(await page.inputValue('#pair-address'), '192.168.1.25:50432');
    await closePage(page);
  });

  test("a device's approved destinations: the choice says it offers the default alone, and reads again when asked", async () => {
    const page = await bench.open({ hash: '#transfer', responses: { get_paired_devices: { value: [laptop] }, get_remote_destinations: REFUSED } });
    await page.evaluate(async () => (await import('/js/remote-destinations.js')).selectRemotePeer('lap'));
    await page.click('#open-destination');
    await page.click('#destination-choose-another');
    await page.waitForSelector('.destination-choices');
    assert.deepEqual(await problems(page, '#modal-content'), [["Could not read the device's approved destinations", SENTENCE]]);
    const choices = () => page.locator('.destination-choices [data-destination-index] strong').allTextContents();
    assert.deepEqual(await choices(), ['Default receive folder']);
    const photos = { id: 'photos', name: 'Photos', enabled: true, isDefault: false, browseEnabled: true, allowedPeerIds: [] };
    await respond(page, { get_remote_destinations: { value: [photos] } });
    await page.click('#destinations-unread >> text=Try again');
    await page.waitForFunction(() => !document.querySelector('#destinations-unread .read-problem'));
    assert.deepEqual(await choices(), ['Photos']);
    await page.click('#destination-choices [data-destination-index="0"]');
    await flush(page);
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.selectedRemoteDestination?.id), 'photos');
    await closePage(page);
  });
});

// The sharing session's status is a state, not a list: never read, it is neither on nor off. The
// sidebar's panel and Settings' row say it could not be read, the light shows neither, and nothing
// offers to turn sharing on or off or says a send waits for sharing; a read by "Try again" or the
// status's event shows it as today; a later refused read keeps it, marked as last read.
describe('the sharing status that could not be read', () => {
  const WHAT = 'the network sharing status';
  // The places that show it: where the problem is said, the state's words, and its controls.
  const PLACES = [
    { slot: '#network-unread', label: '#network-label', controls: '#network-toggle' },
    { slot: '#settings-sharing-unread', label: '#settings-sharing-label', controls: '#settings-network-safety' },
  ];
  const ON = { enabled: true, expiresAt: NOW_S + 3600, reason: '' };
  const OFF = { enabled: false, expiresAt: null, reason: 'Sharing was turned off.' };
  // How the status comes to be read, and what then shows: the words, the toggle's key and text,
  // and whether a waiting send says that it waits for sharing.
  const READS = [
    {
      how: 'Try again',
      read: async (page) => {
        await respond(page, { get_network_status: { value: ON } });
        await page.click('#network-unread >> text=Try again');
      },
      label: 'Network sharing on', toggle: ['sharing:turn-off', 'Turn sharing off'], waitsForSharing: false,
    },
    {
      how: 'the status event',
      read: (page) => emit(page, 'network-status-changed', OFF),
      label: 'Network sharing off', toggle: ['sharing:enable', 'Enable on trusted network'], waitsForSharing: true,
    },
  ];
  const light = (page) => page.$eval('#network-safety .status-light', (element) => {
    const style = getComputedStyle(element);
    return `${style.backgroundColor} ${style.borderTopWidth} ${style.borderTopColor}`;
  });
  const toggle = (page) => page.$eval('#network-toggle', (button) => [button.dataset.key, button.textContent]);
  // Whether the waiting send's line says that it waits for sharing to be turned on.
  const waitsForSharing = async (page) =>
    (await page.getAttribute('#queue-list [data-entry-id="q1"] .countdown .current', 'data-countdown')) === 'off';

  for (const { how, read, label, toggle: shown, waitsForSharing: waits } of READS) {
    test(`says so in the panel and Settings, offers no toggle, and shows the status once read by ${how}`, async () => {
      const page = await bench.open({
        hash: '#settings',
        responses: { get_network_status: REFUSED, get_scheduled_transfers: { value: [entry('q1', { nextAttemptAt: NOW_S + 3600 })] } },
      });
      await page.click('[data-settings-section="connections"]');
      for (const place of PLACES) {
        assert.deepEqual(await problems(page, place.slot), [[`Could not read ${WHAT}`, SENTENCE]], place.slot);
        assert.equal(await page.textContent(place.label), 'Network sharing', place.label);
        assert.equal(await page.isHidden(place.controls), true, `${place.controls} offers what it does not know`);
      }
      assert.equal(await page.isHidden('#network-detail'), true);
      assert.equal(await waitsForSharing(page), false);
      const unknown = await light(page);
      await runAxe(page, 'a sharing status never read');

      await read(page);
      await page.waitForFunction((text) => document.querySelector('#network-label').textContent === text, label);
      for (const place of PLACES) {
        assert.deepEqual(await problems(page, place.slot), [], place.slot);
        assert.equal(await page.textContent(place.label), label, place.label);
        assert.equal(await page.isVisible(place.controls), true, place.controls);
      }
      assert.deepEqual(await toggle(page), shown);
      assert.notEqual(await light(page), unknown, 'the light of a status never read looks like a known one');
      await until(async () => (await waitsForSharing(page)) === waits);

      await respond(page, { get_network_status: REFUSED });
      await page.evaluate(async () => (await import('/js/changes.js')).publish('read-again', 'network'));
      await page.waitForSelector('#network-unread .read-problem.stale');
      for (const place of PLACES) {
        assert.deepEqual(await problems(page, place.slot), [[`Shown as last read: could not read ${WHAT} again`, SENTENCE]], place.slot);
        assert.equal(await page.textContent(place.label), label, `${place.label} as last read`);
      }
      assert.deepEqual(await toggle(page), shown);
      await closePage(page);
    });
  }
});

// The lines that sum up the devices (the top bar's count, the sidebar's note, the destination
// card's hint) claim nothing, neither a count nor that there is none, until the paired, nearby and
// connected devices were each read once.
describe('the lines that sum up the devices', () => {
  const LINES = ['#connection-status', '#security-note-detail', '#destination-device-detail'];
  const lines = (page) => Promise.all(LINES.map(async (line) => ((await page.isVisible(line)) ? (await page.textContent(line)).trim() : null)));
  // Each way the devices go unread at start-up, and how they come to be read. A start-up that
  // failed before them reads them at the next poll, which the paused clock holds back.
  const refused = (command) => ({
    name: `${command} was refused at start-up`,
    responses: { [command]: REFUSED },
    read: async (page) => {
      await respond(page, { [command]: healthyBackend()[command] });
      await emit(page, 'devices-changed');
    },
  });
  const UNREAD = [
    ...['get_paired_devices', 'get_discovered_devices', 'get_connected_devices', 'get_device_info'].map(refused),
    {
      name: 'start-up waits for its first answer',
      responses: { get_device_info: { ...healthyBackend().get_device_info, hold: true } },
      waitStarted: false,
      read: (page) => page.evaluate(() => window.__bench.release()),
    },
  ];
  for (const { name, responses, waitStarted = true, read } of UNREAD) {
    test(`say nothing while ${name}, and speak once the devices are read`, async () => {
      const page = await bench.open({ clock: NOW_S * 1000, responses, waitStarted });
      await until(async () => (await countOf(page, 'get_device_info')) === 1);
      assert.deepEqual(await lines(page), [null, null, null]);
      await read(page);
      await until(() => page.evaluate(() => document.documentElement.dataset.started === 'true'));
      await flush(page);
      assert.deepEqual(await lines(page), ['1 device online', 'No peer connected', 'Copy locally or pair another computer']);
      await closePage(page);
    });
  }
});

// A read fails and recovers without the user, so what it changes moves nothing shown: in every
// view that shows a list, or a device's presence, that could not be read, at the window's sizes
// and zooms, scrolled to the top and to the end, what shows (every control and text of the view,
// the sidebar and the top bar) stays where it is as the problem appears, says another sentence,
// and goes once the list is read again. The sharing status is read again only when the user asks
// (its "Try again", or start-up): only its going, on the status's event, is the world's.
describe('a read that fails or recovers moves nothing shown', () => {
  const history = longHistory(30, NOW_S);
  const devices = [
    laptop,
    { ...laptop, id: 'stu', displayName: 'Studio' },
    { ...laptop, id: 'den', displayName: 'Den computer' },
    { ...laptop, id: 'old', displayName: 'Old laptop', enabled: false },
  ];
  const schedules = [
    ...failedSendSchedules(history),
    ...Array.from({ length: 12 }, (_, i) => entry(`q${i}`)),
    ...Array.from({ length: 6 }, (_, i) => entry(`s${i}`, { kind: 'Scheduled', status: 'Scheduled', dueAt: NOW_S + 600 + i })),
    ...Array.from({ length: 6 }, (_, i) => entry(`c${i}`, { kind: 'Scheduled', status: 'Completed', finishedAt: NOW_S - 5 - i })),
  ];
  const network = { enabled: true, expiresAt: NOW_S + 3600, reason: '' };
  const responses = {
    get_paired_devices: { value: devices },
    get_discovered_devices: { value: [{ id: 'lap', displayName: 'Laptop', os: 'linux', address: '192.168.1.25:50432' }] },
    get_connected_devices: { value: ['stu'] },
    get_scheduled_transfers: { value: schedules },
    get_transfer_history: { value: history },
    get_network_status: { value: network },
  };
  const LONGER = { error: `__KEELWAYCOURIER_RETRYABLE__:${'The state file could not be read because its lock was poisoned by a crash. '.repeat(3)}` };
  // Each view, the command whose read fails there, and how it is read again.
  const reread = (event) => (page) => emit(page, event);
  const PLACES = [
    ...['get_paired_devices', 'get_discovered_devices', 'get_connected_devices'].flatMap((command) => [
      { view: 'connections', command, read: reread('devices-changed') },
      { view: 'transfer', command, read: reread('devices-changed') },
    ]),
    { view: 'queue', command: 'get_scheduled_transfers', read: reread('schedules-changed') },
    { view: 'schedule', command: 'get_scheduled_transfers', read: reread('schedules-changed') },
    { view: 'schedule', tab: '#past-tab', command: 'get_scheduled_transfers', read: reread('schedules-changed') },
    { view: 'activity', command: 'get_transfer_history', read: reread('schedules-changed') },
    {
      view: 'settings',
      section: '[data-settings-section="connections"]',
      command: 'get_network_status',
      read: (page) => page.evaluate(async () => (await import('/js/changes.js')).publish('read-again', 'network')),
      recover: (page) => emit(page, 'network-status-changed', network),
      asked: true,
    },
  ];
  const STEPS = [
    ['appears', REFUSED],
    ['says another sentence', LONGER],
    ['goes once read again', null],
  ];
  // What shows and where: each control and text, by what it is, with its box.
  const shownPlaces = (page) =>
    page.evaluate(() => {
      const selector = 'button, input, select, a[href], [tabindex="0"], h1, h2, h3, h4, strong, .device-detail, .muted, .picker-detail';
      const places = [];
      for (const element of document.querySelectorAll(selector)) {
        if (element.closest('.read-problems, .toasts, [hidden]')) continue;
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.bottom <= 0 || box.top >= innerHeight) continue;
        // A line whose words change is named by where it is.
        const holder = element.matches('.device-detail, .muted, .picker-detail') && element.parentElement.closest('[id], [data-key]');
        const name = element.id || element.dataset.key || (holder ? `${holder.id || holder.dataset.key} ${element.className}` : element.textContent.trim().slice(0, 30));
        places.push([`${element.tagName} ${name}`, box.x, box.y, box.width, box.height]);
      }
      return places;
    });
  const afterFrames = async (page) => {
    await flush(page);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  };
  // What was shown and moved, by a pixel or more (a fraction is how the window scrolled to its end
  // rounds), or is no longer shown, each matched in order. What comes into view in room given back
  // (a box of devices that no longer needs its scroll) moves nothing.
  const moved = (before, after) => {
    let from = 0;
    return before.flatMap((was) => {
      const at = after.findIndex(([name], i) => i >= from && name === was[0]);
      if (at < 0) return [[was, 'no longer shown']];
      from = at + 1;
      return was.slice(1).some((value, j) => Math.abs(value - after[at][j + 1]) >= 1) ? [[was, after[at]]] : [];
    });
  };
  for (const window of WINDOWS) {
    for (const zoom of [1, 1.5, 2]) {
      test(at(window, zoom), async () => {
        const [width, height] = window;
        const page = await bench.open({ responses, viewport: { width, height }, zoom, fresh: true });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        // Rows far off screen skip their layout until a frame finds them near; every row is laid
        // out, so that what shows is where it settles.
        await page.addStyleTag({ content: '.activity-row { content-visibility: visible !important; }' });
        for (const place of PLACES) {
          for (const end of [false, true]) {
            if (place.view === 'settings') await showView(page, 'settings');
            else await show(page, place);
            if (place.section) await page.click(place.section);
            for (const [step, answer] of STEPS) {
              const where = `${place.view}${place.tab ?? ''} scrolled to ${end ? 'its end' : 'the top'}: ${place.command} refused ${step} at ${at(window, zoom)}`;
              // The user scrolls to the end with the problem shown, too: the window, and each box
              // that scrolls on its own (the sidebar's devices).
              await page.evaluate((toEnd) => {
                const boxes = [...document.querySelectorAll('body *')].filter((box) => ['auto', 'scroll'].includes(getComputedStyle(box).overflowY) && !box.closest('.toasts'));
                for (const box of [document.scrollingElement, ...boxes]) box.scrollTo({ top: toEnd ? box.scrollHeight : 0, behavior: 'instant' });
              }, end);
              await afterFrames(page);
              const before = await shownPlaces(page);
              const reads = await countOf(page, place.command);
              await respond(page, { [place.command]: answer ?? responses[place.command] });
              await (answer === null && place.recover ? place.recover : place.read)(page);
              if (answer !== null || !place.recover) await until(async () => (await countOf(page, place.command)) > reads);
              await afterFrames(page);
              const after = await shownPlaces(page);
              if (answer === null || !place.asked) assert.deepEqual(moved(before, after), [], where);
            }
          }
        }
        await closePage(page);
      });
    }
  }
});

// Every line that claims a device's presence (its card's line and state, the sidebar, the device
// column, the top bar's count) stands on the lists of the devices nearby and the connected ones:
// never read, it claims neither online nor offline, and the view says which list could not be read
// where it says so of the paired devices, after them; read, then refused, it is shown as last
// read, the view says that, the dots are rings, and the count says it on a line of its own.
// Discovery runs.
describe("a device's presence that could not be read", () => {
  const network = { get_network_status: { value: { enabled: true, expiresAt: NOW_S + 3600, reason: '' } } };
  // Each line, with the view it shows in.
  const LINES = [
    ['connections', '#active-list .connection-card .muted'],
    ['connections', '#active-list .connection-state'],
    ['connections', '#connections-unread .read-problem-title'],
    ['transfer', '#paired-device-list [data-device-id="lap"] .device-detail'],
    ['transfer', '#paired-devices-unread .read-problem-title'],
    ['transfer', '#location-device-list [data-location-device="lap"] .picker-detail'],
    ['transfer', '#location-devices-unread .read-problem-title'],
    ['transfer', '#connection-status'],
  ];
  const SAID = {
    online: () => ['Linux · Both ways · Online · Default receive folder', 'Connected', null, 'Linux · online', null, 'online', null, '2 devices online'],
    'last-read': (what) => {
      const told = `Shown as last read: could not read ${what} again`;
      return ['Linux · Both ways · Online · Default receive folder', 'Connected', told, 'Linux · online', told, 'online', told, '2 devices online as last read'];
    },
    unread: (what) => {
      const told = `Could not read ${what}`;
      return [
        'Linux · Both ways · Online status not read · Default receive folder', 'Online status unknown', told,
        'Linux · online status not read', told, 'online status not read · cached folders available', told, null,
      ];
    },
  };
  // The dots of Laptop in the sidebar and the column, and whether its card's state is lit.
  const DOTS = { online: ['online-dot', 'online-dot', true], 'last-read': ['online-dot unknown', 'online-dot unknown', false], unread: ['online-dot unknown', 'online-dot unknown', false] };
  const dots = async (page) => [
    await page.getAttribute('#paired-device-list [data-device-id="lap"] > span', 'class'),
    await page.getAttribute('#location-device-list [data-location-device="lap"] > span', 'class'),
    await page.evaluate(() => document.querySelector('#active-list .connection-state').classList.contains('online')),
  ];
  // Each list Laptop is found in, what the view calls it, and its answer once it can be read.
  const LISTS = [
    ['get_discovered_devices', 'the devices nearby', [{ id: 'lap', displayName: 'Laptop', os: 'linux', address: '192.168.1.25:50432' }]],
    ['get_connected_devices', 'the connected devices', ['lap']],
  ];
  for (const [command, what, found] of LISTS) {
    test(`${command} refused: never read, then read, then refused again, then read by Try again`, async () => {
      const page = await bench.open({ hash: '#connections', responses: { ...network, get_paired_devices: { value: [laptop] }, [command]: REFUSED } });
      // Each line says what it says of `state`, each in its view.
      const shows = async (state) => {
        const said = [];
        for (const [view, line] of LINES) {
          await show(page, { view });
          said.push((await page.isVisible(line)) ? (await page.textContent(line)).trim() : null);
        }
        assert.deepEqual(said, SAID[state](what), state);
        assert.deepEqual(await dots(page), DOTS[state], `${state}: the dots`);
      };
      // The devices read once more, answering `answer` to the command.
      const readAgain = async (answer, how = (p) => emit(p, 'devices-changed')) => {
        const reads = await countOf(page, command);
        await respond(page, { [command]: answer });
        await how(page);
        await until(async () => (await countOf(page, command)) > reads);
        await flush(page);
      };
      await shows('unread');
      await readAgain({ value: found });
      await shows('online');
      await readAgain(REFUSED);
      await shows('last-read');
      await readAgain({ value: found }, (p) => p.click('#paired-devices-unread >> text=Try again'));
      await shows('online');
      await closePage(page);
    });
  }
});
