// Only the user replaces the dialog in front of them. A request from another device (a folder to
// approve, files to accept, one found waiting at start-up) that comes while a dialog is open waits,
// counted by a control in the dialog's top row that moves nothing and covers nothing, and opens
// when the user asks for it or closes the dialog, with the keyboard on its heading; one answered or
// withdrawn meanwhile leaves quietly. The steps of one dialog's own flow still follow each other.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, clearCalls, closePage, countOf, emit, flush, lastCall, lastToast, respond, settle, toasts, until } from './support/bench.js';
import { DIALOGS, hostileBackend } from './support/page-fixture.js';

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
const openWaiting = async (page) => {
  await page.focus('#dialog-waiting button');
  await page.keyboard.press('Enter');
};
const done = async (page) => {
  for (let round = 0; round < 4; round += 1) {
    await flush(page);
    await settle(page);
  }
};
// Every box drawn in the dialog, how far it is scrolled, and the values the user gave it.
const dialogState = (page) => page.evaluate(() => ({
  scrolled: document.getElementById('modal-dialog').scrollTop,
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
  {
    // A request's own dialog the user changed is theirs as much: unanswered, it waits still.
    dialog: 'Laptop requested a destination',
    request: true,
    async fill(page) {
      await emit(page, 'destination-approval-requested', { requestId: 'dr-9', peerId: 'lap', peerName: 'Laptop', expiresAt: NOW_S + 600 });
      await page.waitForSelector('#approval-browse');
      await page.check('#approval-browse');
    },
  },
];
const fillResponses = {
  ...sharingOn,
  get_remote_destinations: { value: [] },
  pick_source_files: { value: ['/home/u/Project'] },
  inspect_paths: { value: { sourceName: 'Project', fileCount: 3, totalBytes: 1536, sensitiveFiles: [], linkedFileCount: 0, skippedLinks: [] } },
  approve_destination_request: { value: null },
  deny_destination_request: { value: null },
  respond_to_incoming_transfer: { value: null },
};

// Each event that asks for a dialog of its own, and the answer that closes it.
const REQUESTS = [
  ['a folder request', (page) => emit(page, 'destination-approval-requested', folderRequest), 'Tower requested a destination', (page) => page.click('#approval-deny')],
  ['an incoming transfer', (page) => emit(page, 'incoming-transfer-requested', asks(1)), 'Allow this incoming transfer?', (page) => page.click('[data-incoming-action="decline"]')],
];

describe('a request waits behind the dialog the user is filling in', () => {
  for (const [width, height] of [[980, 680], [653, 453]]) {
    for (const { dialog, hash, fill, request } of FILLED) {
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
          assert.equal(await waiting(page), request ? '1 request waiting' : null);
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
    // Closed, it gives the user's own dialog back, both requests still waiting; the user's dialog
    // closed, the one never closed opens, the one closed unanswered still counted.
    await page.keyboard.press('Escape');
    await done(page);
    assert.equal(await title(page), 'If a file already exists');
    assert.equal(await page.isChecked('input[value="Skip identical files"]'), true);
    assert.equal(await waiting(page), '2 requests waiting');
    await page.keyboard.press('Escape');
    await until(async () => (await title(page)) === 'Tower requested a destination');
    assert.equal(await waiting(page), '1 request waiting');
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

  test('a set-up that waited for the comparison closed meanwhile ends when the user closes it', async () => {
    const paired = { ...laptop, id: 'new', displayName: 'Studio' };
    const page = await bench.open({
      hash: '#connections',
      responses: { ...fillResponses, confirm_pairing: [{ hold: true, value: paired }, { value: paired }] },
    });
    await page.evaluate(async () => (await import('/js/connections.js')).showPairingConfirmation({ pendingId: 'pend-1', sas: 'K7 Q2 9X', device: { id: 'new', displayName: 'Studio', os: 'linux' } }));
    await page.click('#codes-match');
    await page.keyboard.press('Escape');
    await respond(page, { get_paired_devices: { value: [laptop, paired] } });
    await page.evaluate(() => window.__bench.release());
    await until(async () => (await title(page)) === 'Set up this connection');
    await page.keyboard.press('Escape');
    await done(page);
    await page.click('.nav-button[data-view="transfer"]');
    await FILLED[2].fill(page);
    assert.equal(await waiting(page), null, 'it is no request: closed, it waits no more');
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
    await emit(page, 'destination-approval-requested', folderRequest); // Tower asks again
    await respond(page, { get_paired_devices: { value: [laptop, paired] } });
    await page.click('#codes-match');
    await until(async () => (await title(page)) === 'Set up this connection');
    assert.equal(await waiting(page), '1 request waiting');
    await page.click('#connection-save');
    await until(async () => (await title(page)) === 'Tower requested a destination');
    await closePage(page);
  });
});

// The dialog in front ends without the user (its request withdrawn, or answered elsewhere) and the
// next takes its place: that one opens where it stood, its × under a resting pointer still.
describe('a dialog that takes the place of one the world closed opens where it stood', () => {
  const withdrawn = async (page) => {
    await respond(page, { get_pending_incoming_transfers: { value: [] } });
    await emit(page, 'schedules-changed');
  };
  const ENDS = [
    ['withdrawn by its sender', withdrawn],
    ['answered elsewhere', (page) => emit(page, 'incoming-transfer-decided', 'req-1')],
  ];
  const asked = async (page) => {
    await respond(page, { get_pending_incoming_transfers: { value: [asks(1)] } });
    await emit(page, 'incoming-transfer-requested', asks(1));
  };
  const BEHIND = [
    ['a folder request waiting', async (page) => {
      await asked(page);
      await emit(page, 'destination-approval-requested', folderRequest);
    }, 'Tower requested a destination'],
    ['the user\'s own dialog it was opened over', async (page) => {
      await FILLED[2].fill(page);
      await asked(page);
      await openWaiting(page);
    }, 'If a file already exists'],
  ];
  const closeBox = (page) => page.evaluate(() => JSON.stringify(document.getElementById('modal-close').getBoundingClientRect()));
  for (const [width, height] of [[980, 680], [1280, 800]]) {
    for (const [ended, end] of ENDS) {
      for (const [behind, arrange, opens] of BEHIND) {
        test(`an incoming transfer ${ended}, ${behind}, at ${width}×${height}`, async () => {
          const page = await bench.open({ viewport: { width, height }, responses: fillResponses });
          await page.emulateMedia({ reducedMotion: 'reduce' });
          await arrange(page);
          await done(page);
          assert.equal(await title(page), 'Allow this incoming transfer?');
          const was = await closeBox(page);
          await end(page);
          await until(async () => (await title(page)) === opens);
          await done(page);
          assert.equal(await closeBox(page), was);
          await closePage(page);
        });
      }
    }
  }
});

// Every dialog is drawn in one box. One that opens right after the one before went (a dialog's
// button opening the next, a request opening as the user closes theirs) starts at its top, however
// far that one was scrolled.
describe('a dialog opened anew starts at its top', () => {
  const toEnd = (page) => page.evaluate(() => {
    const dialog = document.getElementById('modal-dialog');
    dialog.scrollTop = dialog.scrollHeight;
    return dialog.scrollTop;
  });
  const CASES = [
    {
      name: '"Retry send" pressed in "Transfer details" scrolled to its end',
      responses: hostileBackend,
      open: DIALOGS['details with ledger'],
      next: (page) => page.click('#details-retry'),
      opens: 'Retry this send?',
    },
    {
      name: 'a request waiting behind "If a file already exists" scrolled to its end, which the user closes',
      responses: fillResponses,
      async open(page) {
        await FILLED[2].fill(page);
        await emit(page, 'incoming-transfer-requested', asks(1));
      },
      next: (page) => page.keyboard.press('Escape'),
      opens: 'Allow this incoming transfer?',
    },
  ];
  for (const { name, responses, open, next, opens } of CASES) {
    test(name, async () => {
      const page = await bench.open({ responses, viewport: { width: 980, height: 680 }, zoom: 2 });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await open(page);
      await done(page);
      assert.ok((await toEnd(page)) > 0, 'the first dialog scrolls');
      await next(page);
      await until(async () => (await title(page)) === opens, `"${opens}" to open`);
      assert.ok(await page.evaluate(() => {
        const dialog = document.getElementById('modal-dialog');
        return dialog.scrollHeight > dialog.clientHeight;
      }), `"${opens}" scrolls too, so it could have opened scrolled`);
      assert.equal(await page.evaluate(() => document.getElementById('modal-dialog').scrollTop), 0, `"${opens}" opens at its top`);
      await closePage(page);
    });
  }
});

describe('what the user had in front comes back as they left it', () => {
  // The ways a request opened from the count closes, each with a size and zoom of the window.
  const CLOSES = [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['×', (page) => page.click('#modal-close')],
    ['its answer', (page, answer) => answer(page)],
  ];
  const SIZES = [[{ width: 980, height: 680 }, 1], [{ width: 980, height: 680 }, 1.5], [{ width: 1280, height: 800 }, 2], [{ width: 1920, height: 1080 }, 1.5]];
  const control = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.outerHTML.slice(0, 80));
  let round = 0;
  for (const { dialog, hash, fill } of FILLED) {
    for (const [how, close] of CLOSES) {
      const [what, arrive, opens, answer] = REQUESTS[round % REQUESTS.length];
      const [size, zoom] = SIZES[round % SIZES.length];
      round += 1;
      test(`a changed "${dialog}" under ${what} closed by ${how}, ${size.width}×${size.height} at ${zoom * 100} %`, async () => {
        const page = await bench.open({ hash: hash ?? '', viewport: size, zoom, responses: fillResponses });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        await fill(page);
        const had = await control(page);
        await arrive(page);
        await done(page);
        // The user moves to the count (which scrolls with the dialog, so it is at its top), then
        // scrolls a little, as far as the count stays in view, and presses it.
        await page.focus('#dialog-waiting button');
        await page.evaluate(() => {
          document.getElementById('modal-dialog').scrollTop = 10;
        });
        const before = await dialogState(page);
        await page.keyboard.press('Enter');
        assert.equal(await title(page), opens);
        assert.equal(await page.evaluate(() => document.getElementById('modal-dialog').scrollTop), 0, 'the request opens at its top');
        assert.equal(await keyboardAt(page), 'modal-title');
        await close(page, answer);
        await done(page);
        assert.equal(await title(page), dialog, 'the user\'s own dialog comes back');
        assert.deepEqual(await dialogState(page), before, 'every field, choice and scroll as the user left them');
        assert.equal(await keyboardAt(page), 'modal-title', 'the keyboard on its heading, where Enter does nothing');
        assert.equal(await waiting(page), how === 'its answer' ? null : '1 request waiting', 'a request closed unanswered waits still');
        await page.keyboard.press('Tab');
        assert.equal(await control(page), had, 'one Tab back to where the user was');
        // Its own closing is the user's, and then nothing set aside opens by itself.
        await page.keyboard.press('Escape');
        await done(page);
        assert.equal(await title(page), null);
        await closePage(page);
      });
    }
  }

  test('pressing the count again, and again, loses nothing: each dialog comes back as it was left', async () => {
    const page = await bench.open({ responses: fillResponses });
    await FILLED[2].fill(page);
    await emit(page, 'destination-approval-requested', folderRequest);
    await emit(page, 'incoming-transfer-requested', asks(1));
    await openWaiting(page);
    assert.equal(await title(page), 'Tower requested a destination');
    await page.check('#approval-browse');
    await openWaiting(page);
    assert.equal(await title(page), 'Allow this incoming transfer?');
    assert.equal(await waiting(page), '1 request waiting');
    await openWaiting(page);
    assert.equal(await title(page), 'Tower requested a destination');
    assert.equal(await page.isChecked('#approval-browse'), true, 'the request comes back as it was left too');
    assert.equal(await waiting(page), '1 request waiting');
    await page.keyboard.press('Escape');
    await done(page);
    assert.equal(await title(page), 'If a file already exists');
    assert.equal(await page.isChecked('input[value="Skip identical files"]'), true);
    assert.equal(await waiting(page), '2 requests waiting');
    await openWaiting(page);
    assert.equal(await title(page), 'Allow this incoming transfer?', 'first come, first served');
    await page.click('#modal-close');
    await done(page);
    assert.equal(await title(page), 'If a file already exists');
    assert.equal(await waiting(page), '2 requests waiting');
    await page.keyboard.press('Escape');
    await done(page);
    assert.equal(await title(page), null, 'requests closed unanswered do not open by themselves');
    await closePage(page);
  });

  test('a code the backend makes while the pairing dialog is set aside shows when it comes back', async () => {
    const page = await bench.open({
      hash: '#connections',
      responses: { ...sharingOn, create_pairing_code: { hold: true, value: { code: '123456', expiresAt: NOW_S + 600 } }, get_local_addresses: { value: [] } },
    });
    await page.click('#connect-device');
    await page.click('#pair-create-code');
    await emit(page, 'destination-approval-requested', folderRequest);
    await openWaiting(page);
    assert.equal(await title(page), 'Tower requested a destination');
    await page.evaluate(() => window.__bench.release());
    await done(page);
    await page.keyboard.press('Escape');
    await done(page);
    assert.equal(await title(page), 'Pair or reconnect a device');
    assert.equal(await page.isVisible('#pairing-code-box'), true, 'the code made meanwhile is shown');
    assert.equal(await page.textContent('#pairing-code-box .code-digits'), '1 2 3 4 5 6');
    assert.equal(await page.isEnabled('#pair-create-code'), true);
    await closePage(page);
  });
});

describe('a request stays reachable until it is answered, withdrawn or expires', () => {
  const tower = { ...laptop, id: 'tow', displayName: 'Tower' };
  const START = Date.parse('2026-05-01T10:00:00Z');
  const START_S = START / 1000;
  const folderAsk = (requestId, peer, expiresAt) => ({ requestId, peerName: peer.displayName, peerId: peer.id, expiresAt });
  const mirror = (n) => ({
    id: `in-${n}`, kind: 'Queued', status: 'Waiting', direction: 'Incoming', peerId: 'lap', peerName: 'Laptop', sourceName: `Holiday ${n}`,
    destinationName: 'Received', remoteDestinationId: null, remoteDestinationName: null, remoteDestinationPath: null, fileCount: 1,
    totalBytes: 4, transferredBytes: 0, transferredFiles: 0, dueAt: NOW_S, createdAt: NOW_S - 60, finishedAt: null,
    detail: 'Upcoming transfer from Laptop', attempts: 0, nextAttemptAt: null, paths: [], destination: null,
  });
  const userDialog = async (page) => {
    await page.click('.nav-button[data-view="transfer"]');
    await page.click('#conflict-rule-button');
    await page.waitForSelector('#conflict-save');
  };
  const KINDS = [
    {
      what: 'a folder request',
      view: 'connections',
      responses: { get_paired_devices: { value: [laptop, tower] } },
      arrive: (page) => emit(page, 'destination-approval-requested', folderAsk('dr-9', laptop, NOW_S + 600)),
      opens: 'Laptop requested a destination',
      place: '[data-destination-request="dr-9"]',
      // Its device asks again: the backend tells of the same request again.
      again: (page) => emit(page, 'destination-approval-requested', folderAsk('dr-9', laptop, NOW_S + 600)),
      answer: (page) => page.click('#approval-deny'),
    },
    {
      what: 'an incoming transfer',
      view: 'queue',
      responses: { get_pending_incoming_transfers: { value: [asks(1)] }, get_scheduled_transfers: { value: [mirror(1)] } },
      arrive: (page) => emit(page, 'incoming-transfer-requested', asks(1)),
      opens: 'Allow this incoming transfer?',
      place: '#queue-list [data-action="review"]',
      // Its sender renews it.
      again: async (page) => {
        await respond(page, { get_pending_incoming_transfers: { value: [asks(1, { id: 'req-1b', sourceName: 'Holiday 1 and more' })] } });
        await emit(page, 'incoming-transfer-requested', asks(1, { id: 'req-1b', sourceName: 'Holiday 1 and more' }));
      },
      answer: async (page) => {
        await respond(page, { get_pending_incoming_transfers: { value: [] }, get_scheduled_transfers: { value: [] } });
        await page.click('[data-incoming-action="decline"]');
      },
    },
  ];
  for (const kind of KINDS) {
    test(`${kind.what} closed unanswered waits, counted and in its place, and comes back when asked again`, async () => {
      const page = await bench.open({ hash: `#${kind.view}`, responses: { ...fillResponses, ...kind.responses } });
      await kind.arrive(page);
      await until(async () => (await title(page)) === kind.opens);
      await page.keyboard.press('Escape');
      await done(page);
      assert.equal(await title(page), null);
      assert.equal(await keyboardAt(page), 'view-title');
      // Counted over any dialog, and not opening by itself after it.
      await userDialog(page);
      assert.equal(await waiting(page), '1 request waiting');
      await page.keyboard.press('Escape');
      await done(page);
      assert.equal(await title(page), null);
      // Its place, beside its device.
      await page.click(`.nav-button[data-view="${kind.view}"]`);
      await page.click(kind.place);
      assert.equal(await title(page), kind.opens);
      await page.click('#modal-close');
      await done(page);
      assert.equal(await page.isVisible(kind.place), true, 'closed again, it keeps its place');
      // Asked for again, it comes back at once.
      await kind.again(page);
      await until(async () => (await title(page)) === kind.opens);
      await kind.answer(page);
      await until(async () => (await title(page)) === null);
      await done(page);
      assert.equal(await page.locator(kind.place).count(), 0, 'answered, it leaves its place');
      await userDialog(page);
      assert.equal(await waiting(page), null, 'and the count');
      await closePage(page);
    });
  }

  // Closed unanswered, then brought back in front by the user, it is theirs again: set aside for
  // another request, it comes back as they left it once that one is answered.
  const BACK_IN_FRONT = [
    ['from the count over another request', async (page) => {
      await emit(page, 'destination-approval-requested', folderAsk('dr-8', tower, NOW_S + 600));
      await until(async () => (await title(page)) === 'Tower requested a destination');
      await openWaiting(page);
    }],
    ['from its place', async (page) => {
      await page.click(KINDS[0].place);
      await emit(page, 'destination-approval-requested', folderAsk('dr-8', tower, NOW_S + 600));
    }],
  ];
  for (const [how, bringBack] of BACK_IN_FRONT) {
    test(`a folder request closed unanswered and opened again ${how} comes back after the request the user opened over it`, async () => {
      const page = await bench.open({ hash: '#connections', responses: { ...fillResponses, ...KINDS[0].responses } });
      await KINDS[0].arrive(page);
      await until(async () => (await title(page)) === 'Laptop requested a destination');
      await page.keyboard.press('Escape');
      await done(page);
      await bringBack(page);
      assert.equal(await title(page), 'Laptop requested a destination');
      await page.check('#approval-browse');
      assert.equal(await waiting(page), '1 request waiting');
      await openWaiting(page);
      assert.equal(await title(page), 'Tower requested a destination');
      await page.click('#approval-deny');
      await until(async () => (await title(page)) === 'Laptop requested a destination');
      assert.equal(await page.isChecked('#approval-browse'), true, 'as the user left it');
      await closePage(page);
    });
  }

  test('a folder request asked again while a dialog is open opens once that dialog closes', async () => {
    const page = await bench.open({ hash: '#connections', responses: { ...fillResponses, get_paired_devices: { value: [laptop] } } });
    await KINDS[0].arrive(page);
    await page.keyboard.press('Escape');
    await userDialog(page);
    await KINDS[0].again(page);
    assert.equal(await title(page), 'If a file already exists', 'the dialog in front stays');
    assert.equal(await waiting(page), '1 request waiting');
    await page.keyboard.press('Escape');
    await until(async () => (await title(page)) === 'Laptop requested a destination');
    await closePage(page);
  });

  test('a folder request leaves the count and its place when it expires; one answered as it expires says so and closes', async () => {
    const page = await bench.open({
      hash: '#connections',
      clock: START,
      responses: {
        ...fillResponses,
        get_network_status: { value: { enabled: true, expiresAt: START_S + 36000, reason: '' } },
        get_paired_devices: { value: [laptop, tower] },
        approve_destination_request: { hold: true, error: 'This destination request expired' },
      },
    });
    const placeOf = (id) => page.locator(`[data-destination-request="${id}"]`).count();
    const counted = async () => {
      await page.click('[data-connection-menu="tow"]');
      await page.click('#connection-menu >> text=Connection settings');
      await page.waitForSelector('#connection-save');
      const shown = await waiting(page);
      await page.keyboard.press('Escape');
      await flush(page);
      return shown;
    };
    // Laptop's request, closed unanswered, and an incoming transfer, which does not expire.
    await emit(page, 'destination-approval-requested', folderAsk('dr-1', laptop, START_S + 600));
    await page.keyboard.press('Escape');
    await emit(page, 'incoming-transfer-requested', asks(1));
    await page.keyboard.press('Escape');
    await flush(page);
    await page.clock.runFor(599_000);
    assert.equal(await placeOf('dr-1'), 1, 'in its last second it still waits');
    assert.equal(await counted(), '2 requests waiting');
    await page.clock.runFor(2_000);
    assert.equal(await placeOf('dr-1'), 0, 'expired, it leaves its place');
    assert.equal(await counted(), '1 request waiting', 'and the count');

    // Open when it expires, its dialog closes and says so.
    await emit(page, 'destination-approval-requested', folderAsk('dr-2', tower, START_S + 1201));
    assert.equal(await title(page), 'Tower requested a destination');
    await page.clock.runFor(11 * 60_000);
    assert.equal(await title(page), null);
    assert.equal(await lastToast(page), 'Destination request expiredTower can ask for a folder again.');
    assert.equal(await placeOf('dr-2'), 0);
    assert.equal(await counted(), '1 request waiting', 'eleven minutes later only the incoming transfer waits');

    // Answered in its last second, refused once it expired: the backend's sentence, and it closes.
    const now = Math.floor((await page.evaluate(() => Date.now())) / 1000);
    await emit(page, 'destination-approval-requested', folderAsk('dr-3', laptop, now + 600));
    await page.keyboard.press('Escape');
    await page.clock.runFor(600_000);
    await page.click('[data-destination-request="dr-3"]');
    await page.click('#approval-choose');
    await page.clock.runFor(2_000);
    assert.equal(await title(page), 'Laptop requested a destination', 'its answer is on the way');
    await page.evaluate(() => window.__bench.release());
    await flush(page);
    assert.equal(await title(page), null);
    assert.equal(await lastToast(page), 'Could not approve destinationThis destination request expired');
    assert.equal(await placeOf('dr-3'), 0);
    await closePage(page);
  });

  test('a folder request of a device forgotten meanwhile leaves the count, and opens nothing', async () => {
    const page = await bench.open({ hash: '#connections', responses: { ...fillResponses, get_paired_devices: { value: [laptop, tower] }, forget_device: { value: null } } });
    await page.click('[data-connection-menu="lap"]');
    await page.click('#connection-menu >> text=Forget device');
    await page.waitForSelector('#forget-confirm');
    await emit(page, 'destination-approval-requested', folderAsk('dr-1', laptop, NOW_S + 600));
    assert.equal(await waiting(page), '1 request waiting');
    await respond(page, { get_paired_devices: { value: [tower] } });
    await page.click('#forget-confirm');
    await until(async () => (await title(page)) !== 'Forget this device?');
    await done(page);
    assert.equal(await title(page), null, 'nothing opens after the dialog');
    assert.deepEqual(await page.evaluate(async () => (await import('/js/state.js')).page.pendingDestinationRequests), []);
    await closePage(page);
  });

  test('a folder request in front whose device is forgotten elsewhere closes and says so', async () => {
    const page = await bench.open({ hash: '#connections', clock: START, responses: { ...fillResponses, get_paired_devices: { value: [laptop, tower] } } });
    await emit(page, 'destination-approval-requested', folderAsk('dr-1', tower, START_S + 600));
    assert.equal(await title(page), 'Tower requested a destination');
    await respond(page, { get_paired_devices: { value: [laptop] } });
    await page.clock.runFor(6_000);
    await until(async () => (await title(page)) === null, 'the request of a device no longer paired to close');
    assert.equal(await lastToast(page), 'Destination request withdrawnTower is no longer paired with this computer.');
    assert.equal(await page.locator('[data-destination-request="dr-1"]').count(), 0);
    assert.notEqual(await page.evaluate(() => document.activeElement?.tagName), 'BODY', 'the keyboard stays on the page');
    await closePage(page);
  });
});

describe('a dialog whose own work ends while it is set aside', () => {
  const STUDIO = { id: 'new', displayName: 'Studio', os: 'linux' };
  const studio = { ...laptop, ...STUDIO };
  const failedSend = {
    recordId: 'rec-sent-failed', jobId: 'sent-failed', direction: 'Sent', sourceName: 'Source sent-failed', peerName: 'Laptop', bytesTransferred: 1024,
    filesTransferred: 1, plannedBytes: 4096, plannedFiles: 4, outcome: 'Failed', detail: 'Peer went away.', finishedAt: NOW_S - 180, scheduled: false,
  };
  const failedSchedule = { id: 'sent-failed', kind: 'Queued', status: 'Failed', direction: 'Outgoing', peerId: 'lap', sourceName: 'Source sent-failed', destinationName: 'Laptop', dueAt: NOW_S - 500, paths: ['/src/a'] };
  const menuItem = async (page, item) => {
    await page.click('[data-connection-menu="lap"]');
    await page.click(`#connection-menu >> text=${item}`);
  };
  // A request covering the user's own dialog: it waits, and the user opens it from the count.
  const folderOver = { arrive: (page) => emit(page, 'destination-approval-requested', folderRequest), opens: 'Tower requested a destination' };
  // Each dialog whose button runs a command before it closes: how the user opens and fills it, the
  // button, its command's answer (held until released), and what follows when it succeeds.
  const WORKS = [
    {
      dialog: 'Schedule this transfer', command: 'create_scheduled_transfer', answer: null, press: '#schedule-save', failed: 'Could not save schedule',
      open: FILLED[1].fill,
    },
    {
      dialog: 'Connection settings', hash: '#connections', command: 'configure_device_connection', answer: null, press: '#connection-save',
      failed: 'Could not save connection', open: FILLED[0].fill,
    },
    {
      dialog: 'Forget this device?', hash: '#connections', command: 'forget_device', answer: null, press: '#forget-confirm', failed: 'Could not forget device',
      open: (page) => menuItem(page, 'Forget device'),
    },
    {
      dialog: 'Pair or reconnect a device', hash: '#connections', command: 'pair_with_device', press: '#pair-submit', failed: 'Pairing failed',
      answer: { paired: false, device: STUDIO, message: '', pendingId: 'pend-1', sas: 'K7 Q2 9X' },
      async open(page) {
        await page.click('#connect-device');
        await page.fill('#pair-address', '192.168.1.7:50432');
        await page.fill('#pair-code', '123456');
      },
    },
    {
      dialog: 'Do these codes match?', hash: '#connections', command: 'confirm_pairing', answer: studio, press: '#codes-match', failed: 'Could not confirm pairing',
      responses: { get_paired_devices: { value: [laptop, studio] } },
      // Its next step comes back in its place.
      next: 'Set up this connection',
      open: (page) => page.evaluate(async (device) => (await import('/js/connections.js')).showPairingConfirmation({ pendingId: 'pend-1', sas: 'K7 Q2 9X', device }), STUDIO),
    },
    {
      dialog: 'Network safety', command: 'set_network_sharing', answer: { enabled: true, expiresAt: NOW_S + 14400, reason: '' }, press: '#sharing-enable',
      failed: 'Sharing remains off', responses: { get_network_status: { value: { enabled: false, expiresAt: null, reason: 'Sharing starts off.' } } },
      async open(page) {
        await page.click('#network-toggle');
        await page.selectOption('#sharing-minutes', '60');
        await page.check('#sharing-consent');
      },
    },
    {
      dialog: 'Choose an approved destination', command: 'request_remote_destination', answer: null, press: '#request-destination',
      failed: 'Could not request a destination',
      async open(page) {
        await page.evaluate(async () => (await import('/js/remote-destinations.js')).selectRemotePeer('lap'));
        await page.evaluate(async () => (await import('/js/remote-destinations.js')).showRemoteDestinationChoices());
        await page.waitForSelector('#request-destination');
        await page.uncheck('#remember-destination');
      },
    },
    {
      dialog: 'Retry this send?', hash: '#activity', command: 'retry_failed_transfer', answer: null, press: '#retry-send-confirm', failed: 'Could not retry send',
      responses: { get_transfer_history: { value: [failedSend] }, get_scheduled_transfers: { value: [failedSchedule] } },
      open: (page) => page.click('[data-record-id="native-rec-sent-failed"] [data-action="retry"]'),
    },
    {
      // A request set aside behind another.
      dialog: 'Tower requested a destination', command: 'approve_destination_request', answer: { name: 'Shared', browseEnabled: true }, press: '#approval-choose',
      failed: 'Could not approve destination', over: { arrive: (page) => emit(page, 'incoming-transfer-requested', asks(1)), opens: 'Allow this incoming transfer?' },
      async open(page) {
        await folderOver.arrive(page);
        await page.check('#approval-browse');
      },
    },
    {
      dialog: 'Allow this incoming transfer?', command: 'respond_to_incoming_transfer', answer: null, press: '[data-incoming-action="accept-once"]',
      failed: 'Could not update permission', over: folderOver, responses: { get_pending_incoming_transfers: { value: [asks(1)] } },
      open: (page) => emit(page, 'incoming-transfer-requested', asks(1)),
    },
  ];
  const SIZES = [
    [{ width: 980, height: 680 }, 1], [{ width: 1280, height: 800 }, 1.5], [{ width: 980, height: 680 }, 2], [{ width: 1920, height: 1080 }, 1],
    [{ width: 980, height: 680 }, 1.5], [{ width: 1280, height: 800 }, 2], [{ width: 1280, height: 800 }, 1], [{ width: 1920, height: 1080 }, 1.5],
  ];
  const CLOSES = [['Escape', (page) => page.keyboard.press('Escape')], ['×', (page) => page.click('#modal-close')]];
  // Where the keyboard is: on something shown, and, with no dialog open, outside the dialog host.
  const keyboardShown = (page) => page.evaluate(() => {
    const active = document.activeElement;
    const open = !document.getElementById('modal-backdrop').hidden;
    return active !== document.body && active.getClientRects().length > 0 && (open || !active.closest('#modal-backdrop'));
  });
  let round = 0;
  for (const work of WORKS) {
    for (const outcome of ['done', 'refused']) {
      const [size, zoom] = SIZES[round % SIZES.length];
      const [how, close] = CLOSES[round % CLOSES.length];
      round += 1;
      const over = work.over ?? folderOver;
      test(`"${work.dialog}" ${outcome} behind ${over.opens}, closed by ${how}, ${size.width}×${size.height} at ${zoom * 100} %`, async () => {
        const refusal = 'The other computer did not answer.';
        const page = await bench.open({
          hash: work.hash ?? '', viewport: size, zoom,
          responses: { ...fillResponses, [work.command]: { hold: true, ...(outcome === 'done' ? { value: work.answer } : { error: refusal }) }, ...work.responses },
        });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        await work.open(page);
        await until(async () => (await title(page)) === work.dialog);
        await over.arrive(page);
        await done(page);
        const before = await dialogState(page);
        await page.click(work.press);
        await page.waitForFunction(() => window.__bench.held.length > 0);
        // The user turns to the request while the command runs.
        await openWaiting(page);
        assert.equal(await title(page), over.opens);
        const told = (await toasts(page)).length;
        await page.evaluate((command) => window.__bench.release(command), work.command);
        await done(page);
        assert.equal(await title(page), over.opens, 'the dialog in front stays whatever the one set aside did');
        await close(page);
        await done(page);
        if (outcome === 'done') {
          assert.equal(await title(page), work.next ?? null, 'done, it does not come back; its next step does in its place');
          if (work.next) assert.equal(await keyboardAt(page), 'modal-title');
        } else {
          assert.ok((await toasts(page)).slice(told).some((toast) => toast.startsWith(work.failed) && toast.endsWith(refusal)), 'the refusal is told');
          assert.equal(await title(page), work.dialog, 'refused, it comes back');
          assert.deepEqual((await dialogState(page)).values, before.values, 'as the user left it');
          assert.equal(await page.isEnabled(work.press), true, 'its button usable again');
          assert.equal(await keyboardAt(page), 'modal-title');
          await page.keyboard.press('Tab');
          assert.equal(await page.evaluate((press) => document.activeElement === document.querySelector(press), work.press), true, 'one Tab back to the button pressed');
        }
        assert.equal(await keyboardShown(page), true, 'the keyboard on something shown, not in a dialog gone');
        await closePage(page);
      });
    }
  }
  // What a dialog's work did while it was set aside is in it when it comes back.
  const SHOWN = [
    {
      dialog: 'Connection settings', hash: '#connections', command: 'choose_connection_receive_folder', answer: { id: 'f1', name: 'Photos' },
      open: (page) => menuItem(page, 'Connection settings'),
      press: (page) => page.click('#receive-folder-select'),
      shows: async (page) => [await page.textContent('#receive-folder-label'), await page.isEnabled('#receive-folder-default'), await page.isEnabled('#receive-folder-select')],
      expected: ['Photos', true, true],
    },
    {
      dialog: 'Pair or reconnect a device', hash: '#connections', command: 'create_pairing_code', answer: { code: '123456' },
      open: (page) => page.click('#connect-device'),
      press: (page) => page.click('#pair-create-code'),
      shows: async (page) => [await page.isVisible('#pairing-code-box'), await page.textContent('#pairing-code-box .code-digits'), await page.isEnabled('#pair-create-code')],
      expected: [true, '1 2 3 4 5 6', true],
    },
    {
      dialog: 'Source sent-failed', hash: '#activity', command: 'get_transfer_ledger',
      answer: { header: {}, attempts: [], entries: [{ attempt: 1, path: 'a.txt', localPath: '/src/a/a.txt', size: 4, sha256: 'ab'.repeat(32), outcome: 'Committed' }], totalEntries: 1, truncated: false, trailer: null },
      responses: { get_transfer_history: { value: [failedSend] } },
      open: (page) => page.click('[data-record-id="native-rec-sent-failed"] [data-action="details"]'),
      shows: async (page) => [await page.isVisible('#ledger-panel .ledger-table'), (await page.textContent('#ledger-panel')).includes('a.txt')],
      expected: [true, true],
    },
    // Lists a dialog could not read, read again by its "Try again" (by more than one reader, each
    // held): the list read, not the problem, is in it.
    ...[
      {
        dialog: 'Manage Projects', list: '#folder-peers', command: 'get_paired_devices', answer: [laptop], shown: '[data-key="folder-peer:lap"]',
        responses: { get_approved_destinations: { value: [{ id: 'f1', name: 'Projects', isDefault: false, enabled: true, browseEnabled: false, allowedPeerIds: [] }] } },
        open: (page) => page.evaluate(async () => (await import('/js/folder-sharing.js')).openFolderSharing({ destinationId: 'f1' })),
      },
      {
        dialog: 'Choose where to send', list: '#send-choices-unread', command: 'get_paired_devices', answer: [laptop], shown: '[data-peer-id="lap"]',
        open: (page) => page.click('#choose-destination'),
      },
      {
        dialog: 'Pair or reconnect a device', hash: '#connections', list: '#nearby-list', command: 'get_discovered_devices', shown: '#nearby-list [data-use-index]',
        answer: [{ id: 'tow', displayName: 'Tower', os: 'linux', address: '192.168.1.9:50432' }], open: (page) => page.click('#connect-device'),
      },
      {
        dialog: 'Choose an approved destination', list: '#destinations-unread', command: 'get_remote_destinations', shown: '[data-destination-index]',
        answer: [{ id: 'photos', name: 'Photos', enabled: true, browseEnabled: true }],
        async open(page) {
          await page.evaluate(async () => (await import('/js/remote-destinations.js')).selectRemotePeer('lap'));
          await page.evaluate(async () => (await import('/js/remote-destinations.js')).showRemoteDestinationChoices());
        },
      },
    ].map((read) => ({
      ...read,
      name: `a list "${read.dialog}" read again while set aside is in it when it comes back`,
      responses: { ...read.responses, [read.command]: { error: 'The service did not answer.' } },
      async press(page) {
        await respond(page, { [read.command]: { hold: true, value: read.answer } });
        await page.click(`${read.list} [data-read-again]`);
      },
      shows: async (page) => [await page.isVisible(read.shown), await page.locator(`${read.list} [data-read-problem]`).count()],
      expected: [true, 0],
    })),
    {
      dialog: 'Manage Projects', command: 'set_destination_peer_access', answer: null,
      responses: { get_approved_destinations: { value: [{ id: 'f1', name: 'Projects', isDefault: false, enabled: true, browseEnabled: false, allowedPeerIds: [] }] } },
      open: (page) => page.evaluate(async () => (await import('/js/folder-sharing.js')).openFolderSharing({ destinationId: 'f1' })),
      press: (page) => page.check('#folder-peers [data-key="folder-peer:lap"]'),
      shows: async (page) => [await page.isChecked('[data-key="folder-peer:lap"]'), await page.isEnabled('[data-key="folder-peer:lap"]')],
      expected: [true, true],
    },
  ];
  for (const work of SHOWN) {
    test(work.name ?? `what "${work.dialog}" did while set aside is in it when it comes back`, async () => {
      const page = await bench.open({ hash: work.hash ?? '', responses: { ...fillResponses, [work.command]: { hold: true, value: work.answer }, ...work.responses } });
      await work.open(page);
      await until(async () => (await title(page)) === work.dialog);
      await folderOver.arrive(page);
      await work.press?.(page);
      await page.waitForFunction(() => window.__bench.held.length > 0);
      await openWaiting(page);
      assert.equal(await title(page), folderOver.opens);
      await page.evaluate((command) => window.__bench.release(command), work.command);
      await done(page);
      await page.keyboard.press('Escape');
      await done(page);
      assert.equal(await title(page), work.dialog);
      assert.deepEqual(await work.shows(page), work.expected);
      await closePage(page);
    });
  }
});

// "Choose another" reads the device's destinations before it opens the choices in its dialog's
// place: wherever that dialog is when the read ends, in front, set aside behind a request the user
// opened, or closed by the user.
describe('"Choose another" opens in its dialog\'s place', () => {
  const photos = { id: 'photos', name: 'Photos', enabled: true, browseEnabled: true };
  const CHOICES = 'Choose an approved destination';
  const towerAsks = (page) => emit(page, 'destination-approval-requested', folderRequest);
  const heldReads = (page) => page.evaluate(() => window.__bench.held.filter((held) => held.command === 'get_remote_destinations').length);
  const WHERE = [
    ['in front', async () => {}, null],
    ['set aside behind a request the user opened', openWaiting, 'Tower requested a destination'],
    ['closed by the user', (page) => page.keyboard.press('Escape'), null],
  ];
  for (const [where, turn, front] of WHERE) {
    test(`its dialog ${where} as the read ends`, async () => {
      const page = await bench.open({ responses: fillResponses });
      await page.evaluate(async () => (await import('/js/remote-destinations.js')).selectRemotePeer('lap'));
      await until(async () => page.isEnabled('#open-destination'), 'Open destination to be usable once Laptop is chosen');
      await page.click('#open-destination');
      await until(async () => (await title(page)) !== null, 'the destination\'s dialog to open');
      const mine = await title(page);
      if (front) await towerAsks(page);
      await done(page);
      await respond(page, { get_remote_destinations: { hold: true, value: [photos] } });
      await page.click('#destination-choose-another');
      await until(async () => (await heldReads(page)) > 0, 'Choose another to read the destinations');
      await turn(page);
      await done(page);
      const closed = where === 'closed by the user';
      assert.equal(await title(page), closed ? null : front ?? mine, 'while the read runs, what is in front stays');
      await page.evaluate(() => window.__bench.release('get_remote_destinations'));
      await done(page);
      if (closed) {
        assert.equal(await title(page), null, 'closed, nothing comes back');
      } else {
        if (front) {
          assert.equal(await title(page), front, 'the request in front stays');
          await page.keyboard.press('Escape');
          await done(page);
        }
        assert.equal(await title(page), CHOICES, `the choices in the place of "${mine}"`);
        assert.equal(await page.isVisible('[data-destination-index]'), true, 'drawn from the list read');
        assert.equal(await keyboardAt(page), 'modal-title');
      }
      await closePage(page);
    });
  }
});

describe('a request asked again while it is set aside behind another', () => {
  const KINDS = [
    {
      what: 'a folder request asked again by its device comes back as the user left it',
      arrive: (page) => emit(page, 'destination-approval-requested', folderRequest),
      opens: 'Tower requested a destination',
      leave: (page) => page.check('#approval-browse'),
      over: (page) => emit(page, 'incoming-transfer-requested', asks(1)),
      again: (page) => emit(page, 'destination-approval-requested', folderRequest),
      shows: async (page) => page.isChecked('#approval-browse'),
      expected: true,
    },
    {
      what: 'an incoming transfer renewed by its sender comes back as it is now',
      arrive: (page) => emit(page, 'incoming-transfer-requested', asks(1)),
      opens: 'Allow this incoming transfer?',
      leave: () => {},
      over: (page) => emit(page, 'destination-approval-requested', folderRequest),
      again: async (page) => {
        await respond(page, { get_pending_incoming_transfers: { value: [asks(1, { id: 'req-1b', sourceName: 'Holiday 1 and more' })] } });
        await emit(page, 'incoming-transfer-requested', asks(1, { id: 'req-1b', sourceName: 'Holiday 1 and more' }));
      },
      shows: async (page) => (await page.textContent('#modal-content')).includes('Holiday 1 and more'),
      expected: true,
    },
  ];
  // Set aside behind another request, its sender changes it, told only by the list read again: it
  // comes back drawn anew, saying what changed, and its answer names the request as it is now.
  test('an incoming transfer changed while set aside, as the list is read again, comes back as it is now', async () => {
    const page = await bench.open({ responses: { ...fillResponses, respond_to_incoming_transfer: { value: null } } });
    await emit(page, 'incoming-transfer-requested', asks(1));
    await until(async () => (await title(page)) === 'Allow this incoming transfer?');
    await emit(page, 'destination-approval-requested', folderRequest);
    await openWaiting(page);
    assert.equal(await title(page), 'Tower requested a destination');
    await respond(page, { get_pending_incoming_transfers: { value: [asks(1, { id: 'req-1b', sourceName: 'Holiday 1 and more', fileCount: 3 })] } });
    await page.evaluate(async () => (await import('/js/desktop.js')).refreshIncomingRequests());
    await done(page);
    await page.keyboard.press('Escape');
    await until(async () => (await title(page)) === 'Allow this incoming transfer?');
    assert.match(await page.textContent('#modal-content'), /Laptop wants to send Holiday 1 and more/);
    assert.deepEqual(await page.locator('#incoming-changed li').allTextContents(), ['Source: Holiday 1 → Holiday 1 and more', 'Transfer: 1 file · 4 bytes → 3 files · 4 bytes']);
    await page.click('text="Accept once"');
    await done(page);
    assert.deepEqual(await lastCall(page, 'respond_to_incoming_transfer'), { requestId: 'req-1b', action: 'accept-once' });
    await closePage(page);
  });
  for (const kind of KINDS) {
    test(kind.what, async () => {
      const page = await bench.open({ responses: fillResponses });
      await kind.arrive(page);
      await until(async () => (await title(page)) === kind.opens);
      await kind.leave(page);
      await kind.over(page);
      await openWaiting(page);
      assert.notEqual(await title(page), kind.opens);
      await kind.again(page);
      await done(page);
      assert.equal(await waiting(page), '1 request waiting');
      await page.keyboard.press('Escape');
      await until(async () => (await title(page)) === kind.opens);
      assert.equal(await kind.shows(page), kind.expected);
      assert.equal(await keyboardAt(page), 'modal-title');
      await closePage(page);
    });
  }
});
