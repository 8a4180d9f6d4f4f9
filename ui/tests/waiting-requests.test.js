// Only the user replaces the dialog in front of them. A request from another device (a folder to
// approve, files to accept, one found waiting at start-up) that comes while a dialog is open waits,
// counted by a control in the dialog's top row that moves nothing and covers nothing, and opens
// when the user asks for it or closes the dialog, with the keyboard on its heading; one answered or
// withdrawn meanwhile leaves quietly. The steps of one dialog's own flow still follow each other.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, clearCalls, closePage, countOf, emit, flush, lastCall, respond, settle, toasts, until } from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const NOW_S = Math.floor(Date.now() / 1000);
const laptop = { id: 'lap', displayName: 'Laptop', os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: true };
const sharingOn = { get_network_status: { value: { enabled: true, expiresAt: NOW_S + 36000, reason: '' } }, get_paired_devices: { value: [laptop] } };
const asks = (n, extra = {}) => ({
  id: `req-${n}`, jobId: `in-${n}`, peerId: 'lap', peerName: 'Laptop', sourceName: `Holiday ${n}`, fileCount: 1, totalBytes: 4,
  destinationName: 'Received', destinationId: null, destinationPath: null, requestedAt: NOW_S, status: 'Pending', ...extra,
});
const folderRequest = { requestId: 'dr-1', peerName: 'Tower' };
const pad = (n) => String(n).padStart(2, '0');
const fieldValue = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

const title = (page) => page.evaluate(() => (document.getElementById('modal-backdrop').hidden ? null : document.getElementById('modal-title')?.textContent ?? ''));
const waiting = (page) => page.evaluate(() => document.querySelector('#dialog-waiting button')?.textContent ?? null);
const keyboardAt = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.textContent.trim());
const done = async (page) => {
  for (let round = 0; round < 4; round += 1) {
    await flush(page);
    await settle(page);
  }
};
// Every box drawn in the dialog, and the values the user gave it.
const dialogState = (page) => page.evaluate(() => ({
  boxes: [document.getElementById('modal-dialog'), ...document.querySelectorAll('#modal-content *')].map((element) => {
    const box = element.getBoundingClientRect();
    return [box.x, box.y, box.width, box.height].map(Math.round).join(' ');
  }),
  values: [...document.querySelectorAll('#modal-content input, #modal-content select')].map((field) => (field.type === 'radio' || field.type === 'checkbox' ? field.checked : field.value)),
}));
// The content the waiting control's box overlaps, drawn (an element's box, text or a control).
const covered = (page) => page.evaluate(() => {
  const control = document.querySelector('#dialog-waiting button').getBoundingClientRect();
  const overlaps = (box) => box.width > 0 && box.height > 0 && box.left < control.right && control.left < box.right && box.top < control.bottom && control.top < box.bottom;
  const drawn = [...document.querySelectorAll('#modal-content *')].filter((element) => element.children.length === 0 || element.matches('svg, button, input, label, h2, p'));
  return [document.getElementById('modal-close'), ...drawn].filter((element) => overlaps(element.getBoundingClientRect())).map((element) => element.id || element.outerHTML.slice(0, 60));
});

// The dialogs a user fills in, each opened and changed as the user would.
const FILLED = [
  {
    dialog: 'Connection settings',
    hash: '#connections',
    async fill(page) {
      await page.click('[data-connection-menu="lap"]');
      await page.click('#connection-menu >> text=Connection settings');
      await page.waitForSelector('#connection-save');
      await page.check('input[value="send-only"]');
    },
  },
  {
    dialog: 'Schedule this transfer',
    async fill(page) {
      await page.evaluate(async () => (await import('/js/remote-destinations.js')).selectRemotePeer('lap'));
      await page.click('#choose-source');
      await page.click('[data-source-kind="files"]');
      await done(page);
      await page.click('#schedule-button');
      await page.fill('#schedule-run-at', fieldValue(Date.now() + 3 * 3600 * 1000));
    },
  },
  {
    dialog: 'If a file already exists',
    async fill(page) {
      await page.click('#conflict-rule-button');
      await page.check('input[value="Skip identical files"]');
    },
  },
];
const fillResponses = {
  ...sharingOn,
  get_remote_destinations: { value: [] },
  pick_source_files: { value: ['/home/u/Project'] },
  inspect_paths: { value: { sourceName: 'Project', fileCount: 3, totalBytes: 1536, sensitiveFiles: [], linkedFileCount: 0, skippedLinks: [] } },
  approve_destination_request: { value: null },
  respond_to_incoming_transfer: { value: null },
};

// Each event that asks for a dialog of its own.
const REQUESTS = [
  ['a folder request', (page) => emit(page, 'destination-approval-requested', folderRequest), 'Tower requested a destination'],
  ['an incoming transfer', (page) => emit(page, 'incoming-transfer-requested', asks(1)), 'Allow this incoming transfer?'],
];

describe('a request waits behind the dialog the user is filling in', () => {
  for (const [width, height] of [[980, 680], [653, 453]]) {
    for (const { dialog, hash, fill } of FILLED) {
      for (const [what, arrive, opens] of REQUESTS) {
        test(`${what} over a changed "${dialog}" at ${width}×${height}`, async () => {
          const page = await bench.open({ hash: hash ?? '', viewport: { width, height }, responses: fillResponses });
          await page.emulateMedia({ reducedMotion: 'reduce' });
          await fill(page);
          const before = await dialogState(page);
          await arrive(page);
          await done(page);
          assert.equal(await title(page), dialog, 'the dialog in front stays');
          assert.deepEqual(await dialogState(page), before, 'nothing in it moved or changed');
          assert.equal(await waiting(page), '1 request waiting');
          assert.deepEqual(await covered(page), [], 'the waiting control covers nothing');
          // Closed by the user, the dialog gives way to the request, its heading taking the keyboard.
          await page.keyboard.press('Escape');
          await until(async () => (await title(page)) === opens);
          assert.equal(await keyboardAt(page), 'modal-title');
          assert.equal(await waiting(page), null);
          await closePage(page);
        });
      }
    }
  }

  test('the user opens a waiting request: with the keyboard, or a pointer that moved onto it, not one resting where it came', async () => {
    const page = await bench.open({ responses: fillResponses });
    await FILLED[2].fill(page);
    const aim = await page.evaluate(() => {
      const dialog = document.getElementById('modal-dialog').getBoundingClientRect();
      return [dialog.right - 56 - 40, dialog.top + 30];
    });
    await page.mouse.move(...aim);
    await emit(page, 'destination-approval-requested', folderRequest);
    await emit(page, 'incoming-transfer-requested', asks(1));
    assert.equal(await waiting(page), '2 requests waiting');
    await page.mouse.click(...aim);
    assert.equal(await title(page), 'If a file already exists', 'a click aimed at what lay there before opens nothing');
    await page.mouse.move(aim[0] - 3, aim[1]);
    await page.mouse.click(aim[0] - 3, aim[1]);
    assert.equal(await title(page), 'Tower requested a destination', 'the first waiting request');
    assert.equal(await keyboardAt(page), 'modal-title');
    assert.equal(await waiting(page), '1 request waiting');
    // From the keyboard: the request in front waits again, behind the next.
    await page.focus('#dialog-waiting button');
    await page.keyboard.press('Enter');
    assert.equal(await title(page), 'Allow this incoming transfer?');
    assert.equal(await waiting(page), '1 request waiting');
    await page.keyboard.press('Escape');
    await until(async () => (await title(page)) === 'Tower requested a destination');
    assert.equal(await waiting(page), null);
    await closePage(page);
  });

  test('a key held on the dialog the user closes does nothing to the request that opens after it', async () => {
    for (const key of ['Enter', 'Escape']) {
      const page = await bench.open({ responses: { ...fillResponses, deny_destination_request: { value: null } } });
      await FILLED[2].fill(page);
      await emit(page, 'destination-approval-requested', folderRequest);
      if (key === 'Enter') await page.focus('#conflict-save');
      await clearCalls(page);
      await page.keyboard.down(key);
      await until(async () => (await title(page)) === 'Tower requested a destination');
      for (let repeat = 0; repeat < 4; repeat += 1) await page.keyboard.down(key);
      await page.keyboard.up(key);
      await done(page);
      assert.equal(await title(page), 'Tower requested a destination', key);
      assert.equal(await keyboardAt(page), 'modal-title', key);
      assert.equal(await countOf(page, 'approve_destination_request') + await countOf(page, 'deny_destination_request'), 0, key);
      await closePage(page);
    }
  });
});

describe('what waits, and what does not', () => {
  test('a request found at start-up waits behind the dialog the user opened meanwhile', async () => {
    const page = await bench.open({
      responses: { ...fillResponses, get_pending_incoming_transfers: { value: [asks(1)] }, get_transfer_history: [{ hold: true, value: [] }, { value: [] }] },
      waitStarted: false,
    });
    await page.waitForFunction(() => window.__bench?.held.length > 0);
    await FILLED[2].fill(page);
    await page.evaluate(() => window.__bench.release());
    await page.waitForFunction(() => document.documentElement.dataset.started === 'true');
    assert.equal(await title(page), 'If a file already exists');
    assert.equal(await page.isChecked('input[value="Skip identical files"]'), true);
    assert.equal(await waiting(page), '1 request waiting');
    await page.click('#modal-close');
    await until(async () => (await title(page)) === 'Allow this incoming transfer?');
    await closePage(page);
  });

  test('a waiting request renewed keeps its place; answered or withdrawn elsewhere it leaves quietly', async () => {
    const page = await bench.open({ responses: fillResponses });
    await FILLED[2].fill(page);
    for (const n of [1, 2]) await emit(page, 'incoming-transfer-requested', asks(n));
    await emit(page, 'incoming-transfer-requested', asks(1, { id: 'req-1b', sourceName: 'Holiday 1 and more' }));
    assert.equal(await waiting(page), '2 requests waiting');
    const told = (await toasts(page)).length;
    // The first answered on another device, the second withdrawn by its sender.
    await respond(page, { get_pending_incoming_transfers: { value: [asks(2)] } });
    await emit(page, 'incoming-transfer-decided', 'req-1b');
    await until(async () => (await waiting(page)) === '1 request waiting');
    await respond(page, { get_pending_incoming_transfers: { value: [] } });
    await emit(page, 'schedules-changed');
    await until(async () => (await waiting(page)) === null);
    assert.equal((await toasts(page)).length, told, 'no notice for requests the user never saw');
    assert.equal(await title(page), 'If a file already exists');
    await page.keyboard.press('Escape');
    await done(page);
    assert.equal(await title(page), null, 'nothing opens after the dialog');

    // Renewed while waiting, a request opens as it is now.
    await FILLED[2].fill(page);
    await emit(page, 'incoming-transfer-requested', asks(3));
    await respond(page, { get_pending_incoming_transfers: { value: [asks(3, { id: 'req-3b', sourceName: 'Holiday 3 renewed' })] } });
    await emit(page, 'incoming-transfer-requested', asks(3, { id: 'req-3b', sourceName: 'Holiday 3 renewed' }));
    assert.equal(await waiting(page), '1 request waiting');
    await page.keyboard.press('Escape');
    await until(async () => (await title(page)) === 'Allow this incoming transfer?');
    assert.match(await page.textContent('#modal-content'), /Holiday 3 renewed/);
    await page.click('[data-incoming-action="accept-once"]');
    await done(page);
    assert.deepEqual(await lastCall(page, 'respond_to_incoming_transfer'), { requestId: 'req-3b', action: 'accept-once' });
    await closePage(page);
  });

  test('a dialog\'s next step follows it at once, a request waiting behind both', async () => {
    const page = await bench.open({ responses: fillResponses });
    await page.click('#destination-device-change');
    await emit(page, 'destination-approval-requested', folderRequest);
    await page.click('#choose-local-copy');
    await done(page);
    assert.equal(await title(page), 'Choose a local folder');
    assert.equal(await waiting(page), '1 request waiting');
    await page.click('#modal-close');
    await until(async () => (await title(page)) === 'Tower requested a destination');
    await closePage(page);
  });

  test('a dialog the user asked for before a request came takes its place; the request waits again, first', async () => {
    // A paused clock: no poll reads the devices meanwhile.
    const page = await bench.open({ hash: '#connections', clock: Date.now(), responses: sharingOn });
    await respond(page, { get_connected_devices: [{ hold: true, value: [] }, { value: [] }] });
    await page.click('#connect-device');
    await page.waitForFunction(() => window.__bench.held.length === 1);
    await emit(page, 'destination-approval-requested', folderRequest);
    assert.equal(await title(page), 'Tower requested a destination');
    await emit(page, 'incoming-transfer-requested', asks(1));
    await page.evaluate(() => window.__bench.release());
    await until(async () => (await title(page)) === 'Pair or reconnect a device');
    assert.equal(await waiting(page), '2 requests waiting');
    await page.click('#modal-close');
    await until(async () => (await title(page)) === 'Tower requested a destination');
    await closePage(page);
  });

  test('the steps of pairing follow each other; a request waits until the last closes', async () => {
    const paired = { ...laptop, id: 'new', displayName: 'Studio' };
    const page = await bench.open({
      hash: '#connections',
      responses: {
        ...sharingOn,
        pair_with_device: { value: { paired: false, device: { id: 'new', displayName: 'Studio', os: 'linux' }, message: '', pendingId: 'pend-1', sas: 'K7 Q2 9X' } },
        confirm_pairing: { value: paired },
        configure_device_connection: { value: null },
      },
    });
    await page.click('#connect-device');
    await page.waitForSelector('#pair-address');
    await emit(page, 'destination-approval-requested', folderRequest);
    await page.fill('#pair-address', '192.168.1.7:50432');
    await page.fill('#pair-code', '123456');
    await page.click('#pair-submit');
    await until(async () => (await title(page)) === 'Tower requested a destination');
    await page.keyboard.press('Escape'); // later: the request is the user's to answer, not now
    await page.click('[data-pending-id="pend-1"]');
    assert.equal(await title(page), 'Do these codes match?');
    await emit(page, 'destination-approval-requested', { requestId: 'dr-2', peerName: 'Tower' });
    await respond(page, { get_paired_devices: { value: [laptop, paired] } });
    await page.click('#codes-match');
    await until(async () => (await title(page)) === 'Set up this connection');
    assert.equal(await waiting(page), '1 request waiting');
    await page.click('#connection-save');
    await until(async () => (await title(page)) === 'Tower requested a destination');
    await closePage(page);
  });
});
