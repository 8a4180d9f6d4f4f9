// The Connections view: pairing with a code and a compared verification string, connection
// set-up, the connection menu, forgetting a device, and the request badge.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  Bench, callNames, clearCalls, closePage, countOf, emit, flush, lastCall, lastToast, respond, toasts, until, zoomed,
} from './support/bench.js';
import { keyboardAt } from './support/keyboard-place.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const sharingOn = { get_network_status: { value: { enabled: true, expiresAt: 4102444800, reason: '' } } };
const device = (id, extra = {}) => ({
  id, displayName: `Device ${id}`, os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time',
  allowFolderAccess: true, receiveDestinationId: null, ...extra,
});
const pairing = (extra = {}) => ({
  paired: false, device: device('new', { displayName: 'Laptop' }), message: 'Compare the codes.', pendingId: 'pend-1', sas: 'K7 Q2 9X', ...extra,
});
const text = (page, selector) => page.textContent(selector);
const openConnections = (page) => page.click('.nav-button[data-view="connections"]');

describe('pairing', () => {
  test('with sharing off, both buttons open the sharing dialog instead', async () => {
    const page = await bench.open({ hash: '#connections' });
    for (const button of ['#connect-device', '#create-connection-code']) {
      await page.click(button);
      await flush(page);
      assert.equal(await text(page, '#modal-title'), 'Network safety');
      await page.keyboard.press('Escape');
    }
    assert.equal(await countOf(page, 'create_pairing_code'), 0);
    await closePage(page);
  });

  test('outside the shell pairing points to the desktop app', async () => {
    const page = await bench.open({ desktop: false, hash: '#connections' });
    await page.click('#connect-device');
    assert.equal(await text(page, '#modal-title'), 'Open the desktop app to pair');
    await closePage(page);
  });

  test('a code is created at once, a found device fills the address, and a pairing waits for comparison', async () => {
    const page = await bench.open({
      hash: '#connections',
      responses: {
        ...sharingOn,
        get_discovered_devices: { value: [{ id: 'x', displayName: 'Laptop', os: 'linux', address: '192.168.1.7:50432', fingerprint: '', lastSeen: 0 }] },
        create_pairing_code: [{ error: 'Sharing is off.' }, { value: { code: '482913', expiresAt: 4102444800 } }],
        get_local_addresses: { value: ['192.168.1.5:41000', '10.0.0.5:41000'] },
        pair_with_device: { value: pairing() },
      },
    });
    await page.click('#create-connection-code');
    await flush(page);
    assert.equal(await text(page, '#modal-title'), 'Pair or reconnect a device');
    assert.equal(await lastToast(page), 'Could not create codeSharing is off.');
    assert.equal(await page.isHidden('#pairing-code-box'), true);
    await page.click('#pair-create-code');
    await flush(page);
    assert.deepEqual(await page.locator('#pairing-code-box p').allTextContents(), [
      'Reconnect code', '4 8 2 9 1 3',
      'Enter this on the other computer. If discovery is unavailable, use 192.168.1.5:41000 or 10.0.0.5:41000.',
    ]);
    // The addresses refused: the code made is still shown.
    await respond(page, { get_local_addresses: { error: 'Network lock poisoned' } });
    await page.click('#pair-create-code');
    await flush(page);
    assert.deepEqual(await page.locator('#pairing-code-box p').allTextContents(), ['Reconnect code', '4 8 2 9 1 3', 'Enter this on the other computer.']);
    assert.equal(await lastToast(page), 'Could not create codeSharing is off.');
    assert.equal(await text(page, '.discovered-list li'), 'LaptopLinux · 192.168.1.7:50432Use');
    await page.click('[data-use-index="0"]');
    assert.equal(await page.inputValue('#pair-address'), '192.168.1.7:50432');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pair-code');

    // What is missing is told under the fields, which carry it; the first takes the focus.
    const missing = () => page.evaluate(() => ({
      told: document.getElementById('pair-missing').checkVisibility() ? document.getElementById('pair-missing').textContent : null,
      marked: [...document.querySelectorAll('#pair-form input')]
        .filter((field) => field.getAttribute('aria-invalid') === 'true' && field.getAttribute('aria-describedby') === 'pair-missing')
        .map((field) => field.id),
      focused: document.activeElement.id,
    }));
    const sentence = 'Enter the device address and 6-digit code';
    const toastsBefore = (await toasts(page)).length;
    const refused = [
      ['192.168.1.7:50432', '12345', ['pair-code']], ['192.168.1.7:50432', '123 456', ['pair-code']], ['192.168.1.7:50432', '12345a', ['pair-code']],
      ['  ', '123456', ['pair-address']], ['', '', ['pair-address', 'pair-code']],
    ];
    for (const [address, code, marked] of refused) {
      await page.fill('#pair-address', address);
      await page.fill('#pair-code', code);
      await page.click('#pair-submit');
      assert.deepEqual(await missing(), { told: sentence, marked, focused: marked[0] }, JSON.stringify([address, code]));
    }
    // A field loses its mark once it holds what was missing; the sentence goes with the last mark.
    await page.fill('#pair-code', '654321');
    assert.deepEqual(await missing(), { told: sentence, marked: ['pair-address'], focused: 'pair-code' });
    await page.fill('#pair-address', '192.168.1.7:50432');
    assert.deepEqual(await missing(), { told: null, marked: [], focused: 'pair-address' });
    assert.equal((await toasts(page)).length, toastsBefore, 'no notice for what the form tells');
    assert.equal(await countOf(page, 'pair_with_device'), 0);
    // The field holds six characters; spaces around a pasted or filled-in code are trimmed.
    await page.fill('#pair-address', '  192.168.1.7:50432 ');
    await page.evaluate(() => {
      document.getElementById('pair-code').value = ' 123456 ';
    });
    await page.click('#pair-submit');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'pair_with_device'), { address: '192.168.1.7:50432', code: '123456' });
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    assert.equal(await lastToast(page), 'New connection requestLaptop is waiting for secure code confirmation in Connections.');
    assert.equal(await page.isVisible('#connection-requests'), true);
    assert.equal(await text(page, '#request-list'), 'LaptopLinux wants to connect · Compare the secure codeReview request');
    assert.equal(await text(page, '#connection-nav-count'), '1');

    // The same pairing reported again by the event stays one card.
    await emit(page, 'pairing-confirmation-required', pairing());
    assert.equal(await page.locator('#request-list li').count(), 1);
    await closePage(page);
  });

  test('from the keyboard the focus follows the task, and Enter pairs from either field or the button', async () => {
    const page = await bench.open({
      hash: '#connections',
      responses: {
        ...sharingOn,
        get_discovered_devices: { value: [{ id: 'x', displayName: 'Laptop', os: 'linux', address: '192.168.1.7:50432', fingerprint: '', lastSeen: 0 }] },
        create_pairing_code: { value: { code: '482913', expiresAt: 4102444800 } },
        get_local_addresses: { value: ['192.168.1.5:41000'] },
        pair_with_device: { value: pairing() },
      },
    });
    const focused = () => page.evaluate(() => document.activeElement.id || `use-${document.activeElement.dataset.useIndex}`);
    const tabOrder = async (count) => {
      const order = [];
      for (let i = 0; i < count; i += 1) {
        await page.keyboard.press('Tab');
        order.push(await focused());
      }
      return order;
    };
    const open = async (button) => {
      await page.focus(button);
      await page.keyboard.press('Enter');
      await page.waitForSelector('#pair-form');
    };

    await open('#connect-device');
    assert.deepEqual(await tabOrder(5), ['use-0', 'pair-address', 'pair-code', 'pair-submit', 'pair-create-code']);
    await page.keyboard.press('Escape');
    await open('#create-connection-code');
    assert.deepEqual(await tabOrder(5), ['pair-create-code', 'use-0', 'pair-address', 'pair-code', 'pair-submit'], 'creating a code comes first when asked for');
    await page.keyboard.press('Escape');

    const ways = [
      ['Enter in the code field', async () => page.keyboard.press('Enter')],
      ['Enter in the address field', async () => {
        await page.keyboard.press('Shift+Tab');
        await page.keyboard.press('Enter');
      }],
      ['Tab, then Enter on the button', async () => {
        await page.keyboard.press('Tab');
        assert.equal(await focused(), 'pair-submit');
        await page.keyboard.press('Enter');
      }],
    ];
    for (const [way, press] of ways) {
      await clearCalls(page);
      await open('#connect-device');
      await page.focus('#pair-address');
      await page.keyboard.type('192.168.1.7:50432');
      await page.keyboard.press('Tab');
      await page.keyboard.type('123456');
      await press();
      await flush(page);
      assert.deepEqual((await callNames(page)).filter((n) => ['pair_with_device', 'create_pairing_code'].includes(n)), ['pair_with_device'], way);
      assert.deepEqual(await lastCall(page, 'pair_with_device'), { address: '192.168.1.7:50432', code: '123456' }, way);
      assert.equal(await page.isHidden('#modal-backdrop'), true, way);
    }
    await closePage(page);
  });

  test('an answer without a code to compare fails with the backend\'s message and adds nothing', async () => {
    const page = await bench.open({
      hash: '#connections',
      responses: { ...sharingOn, pair_with_device: { value: pairing({ sas: null, pendingId: null, message: 'The code has expired.' }) } },
    });
    await page.click('#connect-device');
    await page.fill('#pair-address', '10.0.0.9:4000');
    await page.fill('#pair-code', '000111');
    await page.click('#pair-submit');
    await flush(page);
    assert.equal(await lastToast(page), 'Pairing failedError: The code has expired.');
    assert.equal(await page.isEnabled('#pair-submit'), true);
    assert.equal(await page.isHidden('#connection-requests'), true);
    await closePage(page);
  });

  test('codes match: confirm, then set the connection up; codes differ: reject whatever the answer', async () => {
    const laptop = device('new', { displayName: 'Laptop', allowFolderAccess: false, connectionMode: 'both', incomingPolicy: 'always-allow' });
    const page = await bench.open({
      hash: '#connections',
      responses: {
        confirm_pairing: [{ error: 'The pairing expired.' }, { value: laptop }],
        reject_pairing: { error: 'Unknown pairing.' },
        choose_connection_receive_folder: [{ value: null }, { value: { id: 'f9', name: 'Inbox', enabled: true } }],
        get_approved_destinations: { value: [{ id: 'default', name: 'Halcyonbay Received', isDefault: true, enabled: true }] },
      },
    });
    await emit(page, 'pairing-confirmation-required', pairing());
    await emit(page, 'pairing-confirmation-required', pairing({ pendingId: 'pend-2', device: device('b', { displayName: 'Tower' }) }));
    assert.deepEqual(await page.locator('#request-list strong').allTextContents(), ['Tower', 'Laptop'], 'newest first');

    await page.click('[data-pending-id="pend-1"]');
    assert.equal(await text(page, '#modal-title'), 'Do these codes match?');
    assert.equal(await text(page, '#pairing-sas'), 'K7 Q2 9X');
    await page.click('#codes-match');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not confirm pairingThe pairing expired.');
    assert.equal(await page.isEnabled('#codes-match'), true);
    await respond(page, { get_paired_devices: { value: [laptop] } });
    await page.click('#codes-match');
    await page.waitForSelector('#connection-save');
    assert.deepEqual(await lastCall(page, 'confirm_pairing'), { pendingId: 'pend-1', sas: 'K7 Q2 9X' });
    assert.equal(await text(page, '#modal-title'), 'Set up this connection');
    assert.equal(await page.isChecked('#allow-folder-access'), false, 'a new device holds no folder access');
    assert.equal(await page.isChecked('input[name="incoming-policy"][value="always-allow"]'), true);
    assert.equal(await text(page, '#receive-folder-label'), 'Default receive folder');
    assert.equal(await page.isDisabled('#receive-folder-default'), true);
    await page.click('#receive-folder-select');
    await flush(page);
    assert.equal(await text(page, '#receive-folder-label'), 'Default receive folder', 'a cancelled chooser changes nothing');
    await page.click('#receive-folder-select');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'choose_connection_receive_folder'), { id: 'new' });
    assert.equal(await text(page, '#receive-folder-label'), 'Inbox');
    assert.equal(await page.isEnabled('#receive-folder-default'), true);
    await page.check('input[name="connection-mode"][value="receive-only"]');
    await page.check('#allow-folder-access');
    await page.click('#connection-save');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'configure_device_connection'), {
      id: 'new', connectionMode: 'receive-only', incomingPolicy: 'always-allow', receiveDestinationId: 'f9', allowFolderAccess: true,
    });
    assert.equal(await lastToast(page), 'Connection readyLaptop · Receive only');
    assert.equal(await page.locator('#request-list li').count(), 1);

    await page.click('[data-pending-id="pend-2"]');
    await page.click('#codes-differ');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'reject_pairing'), { pendingId: 'pend-2' });
    assert.equal(await lastToast(page), 'Pairing rejectedNo device was trusted');
    assert.equal(await page.isHidden('#connection-requests'), true);
    await closePage(page);
  });

  // Re-pairing a device keeps the settings the user gave it: its set-up shows them, not what the
  // pairing's answer carries, and finishing without a change keeps every one of them.
  test('the set-up of a re-paired device shows and keeps what the backend holds for it', async () => {
    const kept = device('old', {
      displayName: 'Laptop', connectionMode: 'receive-only', incomingPolicy: 'always-allow', receiveDestinationId: 'f9', allowFolderAccess: true,
    });
    const answered = { ...kept, connectionMode: 'both', incomingPolicy: 'ask-every-time', receiveDestinationId: null, allowFolderAccess: false };
    const page = await bench.open({
      hash: '#connections',
      responses: {
        get_paired_devices: { value: [kept] },
        confirm_pairing: { value: answered },
        configure_device_connection: { value: null },
        get_approved_destinations: { value: [{ id: 'f9', name: 'Inbox', enabled: true, allowedPeerIds: ['old'] }] },
      },
    });
    const setUp = async () => {
      await emit(page, 'pairing-confirmation-required', pairing({ device: answered }));
      await page.click('[data-pending-id="pend-1"]');
      await page.click('#codes-match');
      await page.waitForSelector('#connection-save');
      assert.equal(await text(page, '#modal-title'), 'Set up this connection');
    };
    const shows = async (how) => {
      assert.equal(await page.isChecked('#allow-folder-access'), true, `${how}: folder access as held`);
      assert.equal(await page.isChecked('input[name="connection-mode"][value="receive-only"]'), true, `${how}: direction as held`);
      assert.equal(await page.isChecked('input[name="incoming-policy"][value="always-allow"]'), true, `${how}: approval as held`);
      assert.equal(await text(page, '#receive-folder-label'), 'Inbox', `${how}: receiving folder as held`);
    };
    await setUp();
    await shows('first set-up');
    // Cancelled, the settings stay as held, and the settings dialog shows the same.
    await page.keyboard.press('Escape');
    await page.click('[data-connection-menu="old"]');
    await page.click('text=Connection settings');
    await page.waitForSelector('#connection-save');
    await shows('settings after a cancelled set-up');
    await page.click('#modal-close');

    await setUp();
    await page.click('#connection-save');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'configure_device_connection'), {
      id: 'old', connectionMode: 'receive-only', incomingPolicy: 'always-allow', receiveDestinationId: 'f9', allowFolderAccess: true,
    });
    assert.equal(await lastToast(page), 'Connection readyLaptop · Receive only');
    await closePage(page);
  });

  test('"Use" on a nearby device fills the address and takes its mark away at once', async () => {
    const page = await bench.open({
      hash: '#connections',
      responses: { ...sharingOn, get_discovered_devices: { value: [{ id: 'x', displayName: 'Laptop', os: 'linux', address: '192.168.1.7:50432', fingerprint: '', lastSeen: 0 }] } },
    });
    await page.click('#connect-device');
    await page.click('#pair-submit');
    const marked = () => page.locator('#pair-form input[aria-invalid="true"]').evaluateAll((fields) => fields.map((field) => field.id));
    assert.deepEqual(await marked(), ['pair-address', 'pair-code']);
    await page.click('[data-use-index="0"]');
    assert.deepEqual(await marked(), ['pair-code']);
    assert.equal(await page.getAttribute('#pair-address', 'aria-describedby'), null);
    assert.equal(await page.isVisible('#pair-missing'), true, 'the code is still missing');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pair-code');
    await closePage(page);
  });

  // Where the keyboard goes once the request's dialogs are done with: where the request was, on the
  // next request's place, else (no request left) the view's title; never on the new connection's
  // card, the next request or pairing another device, where a key held on the dialog's last button
  // would act.
  test('after the codes are compared the keyboard lands where the request was', async () => {
    const laptop = device('new', { displayName: 'Laptop' });
    const ways = [
      ['"Codes match", then "Finish connection"', ['#codes-match', '#connection-save'], [], 'view-title'],
      ['"Codes match", then "Cancel"', ['#codes-match', '#modal-content [data-close-modal]'], [], 'view-title'],
      ['"Codes differ" with another request waiting', ['#codes-differ'], [pairing({ pendingId: 'pend-2' })], 'before request:pend-2'],
      ['"Codes differ" with no other request', ['#codes-differ'], [], 'view-title'],
    ];
    for (const [way, presses, others, lands] of ways) {
      const page = await bench.open({
        hash: '#connections',
        responses: { confirm_pairing: { value: laptop }, reject_pairing: { value: null }, configure_device_connection: { value: null } },
      });
      for (const request of others) await emit(page, 'pairing-confirmation-required', request);
      await emit(page, 'pairing-confirmation-required', pairing());
      await respond(page, { get_paired_devices: { value: [laptop] } });
      await page.focus('[data-pending-id="pend-1"]');
      await page.keyboard.press('Enter');
      for (const button of presses) {
        await page.waitForSelector(button);
        await page.focus(button);
        await page.keyboard.press('Enter');
      }
      await page.waitForSelector('#modal-backdrop', { state: 'hidden' });
      await flush(page);
      assert.equal(await keyboardAt(page), lands, way);
      await closePage(page);
    }
  });

  test('without nearby discovery the dialog says why nothing is searched for', async () => {
    const unavailable = 'Nearby discovery is unavailable because no avahi-daemon is running; pair by the address shown with a connection code.';
    for (const [discoveryUnavailable, shown] of [[null, 'Searching your local network…'], [unavailable, unavailable]]) {
      const page = await bench.open({
        hash: '#connections',
        responses: { get_network_status: { value: { ...sharingOn.get_network_status.value, discoveryUnavailable } } },
      });
      await page.click('#connect-device');
      assert.equal(await text(page, '.discovered-list strong'), shown);
      await closePage(page);
    }
  });

  test('more than 99 requests read "99+"', async () => {
    const page = await bench.open();
    await page.evaluate(async () => {
      const { queueConnectionRequest } = await import('/js/connections.js');
      for (let i = 0; i < 100; i += 1) queueConnectionRequest({ pendingId: `p${i}`, sas: 'AB', device: { displayName: `D${i}`, os: 'linux' } });
    });
    assert.equal(await text(page, '#connection-nav-count'), '99+');
    assert.equal(await page.getAttribute('#connection-nav-count', 'aria-label'), '100 new connection requests');
    await closePage(page);
  });
});

describe('connection settings', () => {
  test('send-only sends block, no folder and no folder access, whatever the hidden controls hold', async () => {
    const stored = device('a', { displayName: 'Laptop', connectionMode: 'send-only', incomingPolicy: 'block', receiveDestinationId: 'gone', allowFolderAccess: true });
    const page = await bench.open({
      hash: '#connections',
      responses: { get_paired_devices: { value: [stored] }, configure_device_connection: [{ error: 'State lock poisoned' }, { value: null }] },
    });
    assert.equal(await text(page, '#active-list .muted'), 'Linux · Send only · Offline');
    await page.click('[data-connection-menu="a"]');
    await page.click('text=Connection settings');
    await page.waitForSelector('#connection-save');
    assert.equal(await text(page, '#modal-title'), 'Connection settings');
    assert.equal(await page.isChecked('input[name="incoming-policy"][value="ask-every-time"]'), true);
    assert.equal(await text(page, '#receive-folder-label'), 'Selected receiving folder');
    assert.equal(await page.isChecked('#allow-folder-access'), true);
    assert.equal(await page.isDisabled('#allow-folder-access'), true);
    assert.equal(await page.evaluate(() => document.getElementById('receiving-options').inert), true);
    await page.click('#connection-save');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not save connectionState lock poisoned');
    assert.equal(await page.isEnabled('#connection-save'), true);
    await page.click('#connection-save');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'configure_device_connection'), {
      id: 'a', connectionMode: 'send-only', incomingPolicy: 'block', receiveDestinationId: null, allowFolderAccess: false,
    });
    assert.equal(await lastToast(page), 'Connection updatedLaptop · Send only');

    // Back to both ways: the receiving options take input again.
    await page.click('[data-connection-menu="a"]');
    await page.click('text=Connection settings');
    await page.waitForSelector('#connection-save');
    await page.check('input[name="connection-mode"][value="both"]');
    assert.equal(await page.evaluate(() => document.getElementById('receiving-options').inert), false);
    assert.equal(await page.isEnabled('#allow-folder-access'), true);
    await closePage(page);
  });
});

describe('the connection list and its menu', () => {
  const devices = [
    device('on', { displayName: 'Laptop', receiveDestinationId: 'f1' }),
    device('off', { displayName: 'Tower', enabled: false }),
  ];
  const base = {
    get_paired_devices: { value: devices },
    get_discovered_devices: { value: [{ id: 'on', displayName: 'Laptop', os: 'linux', address: '10.0.0.2:1' }, { id: 'off', displayName: 'Tower', os: 'linux', address: '10.0.0.3:1' }] },
    get_approved_destinations: { value: [{ id: 'default', name: 'Received', isDefault: true, enabled: true }, { id: 'f1', name: 'Inbox', enabled: true }] },
  };

  test('a refused list of discovered devices still shows the paired ones', async () => {
    const page = await bench.open({ responses: { ...base, get_discovered_devices: { error: 'Discovery lock poisoned' } } });
    await openConnections(page);
    assert.equal(await text(page, '#active-count'), '1');
    assert.deepEqual(await page.locator('#inactive-list .connection-card strong').allTextContents(), ['Tower']);
    await closePage(page);
  });

  test('cards, the menu by keyboard, and turning a connection off', async () => {
    const page = await bench.open({ responses: { ...base, set_device_enabled: [{ error: 'Device lock poisoned' }, { value: null }] } });
    await openConnections(page);
    assert.deepEqual(await page.locator('#active-list .connection-card').allTextContents(), ['LaptopLinux · Both ways · Online · InboxConnected']);
    assert.deepEqual(await page.locator('#inactive-list .connection-card').allTextContents(), ['TowerLinux · Both ways · Offline · Default receive folderDisabled']);
    assert.equal(await text(page, '#active-count'), '1');
    assert.equal(await page.getAttribute('[data-connection-menu="on"]', 'aria-label'), 'More connection options for Laptop');

    await page.focus('[data-connection-menu="on"]');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.locator('#connection-menu [role="menuitem"]').allTextContents(), [
      'Connection settings', 'Create reconnect code', 'Disable connection', 'Forget device',
    ]);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Connection settings');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Forget device');
    const box = await page.locator('#connection-menu').boundingBox();
    const trigger = await page.locator('[data-connection-menu="on"]').boundingBox();
    assert.equal(Math.round(box.width), 220);
    assert.equal(Math.round(box.x), Math.round(trigger.x + trigger.width - 220));
    assert.equal(Math.round(box.y), Math.round(trigger.y + trigger.height + 4));
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#connection-menu'), true);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.connectionMenu), 'on');

    await page.click('[data-connection-menu="on"]');
    await page.mouse.click(5, 5);
    assert.equal(await page.isHidden('#connection-menu'), true, 'a press outside closes it');

    for (const attempt of ['refused', 'accepted']) {
      await page.click('[data-connection-menu="on"]');
      await page.click('text=Disable connection');
      await flush(page);
      assert.deepEqual(await lastCall(page, 'set_device_enabled'), { id: 'on', enabled: false });
      assert.equal(await lastToast(page), attempt === 'refused' ? 'Could not change connectionDevice lock poisoned' : 'Connection disabledLaptop');
    }
    await page.click('[data-connection-menu="off"]');
    assert.equal(await page.locator('#connection-menu').getByText('Enable connection').count(), 1);
    await closePage(page);
  });

  // Without discovery a device is seen only through its connections; what cannot be seen is
  // not called offline.
  test('a connected device is online, and without discovery an unseen one is not called offline', async () => {
    const unavailable = 'Nearby discovery is unavailable because no avahi-daemon is running; pair by the address shown with a connection code.';
    const laptop = device('on', { displayName: 'Laptop' });
    const cases = [
      { connected: ['on'], discoveryUnavailable: unavailable, card: 'LaptopLinux · Both ways · Online · Default receive folderConnected', sidebar: 'Linux · online', pill: '2 devices online' },
      { connected: [], discoveryUnavailable: unavailable, card: 'LaptopLinux · Both ways · Discovery unavailable · Default receive folderOnline status unknown', sidebar: 'Linux · discovery unavailable', pill: '1 device online' },
      { connected: [], discoveryUnavailable: null, card: 'LaptopLinux · Both ways · Offline · Default receive folderNot currently online', sidebar: 'Linux · offline', pill: '1 device online' },
    ];
    for (const { connected, discoveryUnavailable, card, sidebar, pill } of cases) {
      const label = `connected ${connected.length}, discovery ${discoveryUnavailable ? 'unavailable' : 'running'}`;
      const page = await bench.open({
        hash: '#connections',
        responses: {
          get_paired_devices: { value: [laptop] },
          get_connected_devices: { value: connected },
          get_network_status: { value: { ...sharingOn.get_network_status.value, discoveryUnavailable } },
        },
      });
      assert.deepEqual(await page.locator('#active-list .connection-card').allTextContents(), [card], label);
      assert.equal(await text(page, '#paired-device-list .device-detail'), sidebar, label);
      assert.equal(await text(page, '#connection-status'), pill, label);
      await closePage(page);
    }
  });

  // The pointer rests on a card's "…" below one that leaves without the user (forgotten or turned
  // off on the other device): the "…" stays under it, an empty place keeping the card's room until
  // the pointer goes away, and the keyboard, on the card that left, lands beside where it was.
  const four = ['d1', 'd2', 'd3', 'd4'].map((id) => device(id));
  const LEAVES = [
    ['forgotten elsewhere', four.filter((each) => each.id !== 'd2')],
    ['turned off elsewhere', four.map((each) => (each.id === 'd2' ? { ...each, enabled: false } : each))],
  ];
  for (const [width, height] of [[980, 680], [1280, 800], [1920, 1080]]) {
    for (const zoom of [1, 1.5, 2]) {
      test(`a card that leaves above the resting pointer moves nothing it rests on at ${width}×${height} at ${zoom * 100} %`, async () => {
        for (const [what, changed] of LEAVES) {
          const page = await bench.open({ viewport: { width, height }, zoom, hash: '#connections', responses: { ...sharingOn, get_paired_devices: { value: four } } });
          await page.emulateMedia({ reducedMotion: 'reduce' });
          const menu = page.locator('[data-connection-menu="d3"]');
          await menu.scrollIntoViewIfNeeded();
          const was = await menu.boundingBox();
          await page.mouse.move(was.x + was.width / 2, was.y + was.height / 2);
          await page.evaluate(() => document.querySelector('[data-connection-menu="d2"]').focus({ preventScroll: true }));
          await respond(page, { get_paired_devices: { value: changed } });
          await emit(page, 'devices-changed');
          await until(async () => (await page.locator('#active-list [data-connection-menu="d2"]').count()) === 0, `${what}: the card to leave`);
          assert.deepEqual(await menu.boundingBox(), was, `${what}: the "…" under the pointer moved`);
          assert.equal(await keyboardAt(page), 'before connection-menu:d3', `${what}: the keyboard is beside where it was`);
          await page.mouse.move(1, was.y);
          await until(async () => (await page.locator('#active-list > .leaving').count()) === 0, `${what}: the empty place to go`);
          assert.equal(await page.locator('#active-list > li').count(), 3, what);
          assert.equal(await keyboardAt(page), 'before connection-menu:d3', `${what}: the keyboard stays`);
          await closePage(page);
        }
      });
    }
  }

  test('a narrow window keeps the menu inside it', async () => {
    const page = await bench.open({ responses: base, viewport: { width: 320, height: 640 } });
    await openConnections(page);
    await page.click('[data-connection-menu="on"]');
    const box = await page.locator('#connection-menu').boundingBox();
    assert.ok(box.x >= 8 && box.x + box.width <= 312, JSON.stringify(box));
    await page.setViewportSize({ width: 330, height: 640 });
    await page.waitForFunction(() => document.getElementById('connection-menu').hidden);
    await closePage(page);
  });

  test('a folder request has a place on its device\'s card that moves nothing and covers nothing, at every size and zoom', async () => {
    const three = [...devices, device('studio', { displayName: 'Studio with a rather long name for its card' })];
    const page = await bench.open({ responses: { ...base, get_paired_devices: { value: three }, deny_destination_request: { value: null } } });
    await openConnections(page);
    const drawn = () => page.evaluate(() => [...document.querySelectorAll('[data-connection-menu], .connection-card')].map((element) => {
      const box = element.getBoundingClientRect();
      return [box.x, box.y, box.width, box.height].map(Math.round).join(' ');
    }));
    const place = '[data-destination-request="dr-1"]';
    // Whatever of its card the place overlaps, and whether it lies inside the card.
    const fit = (selector) => page.evaluate((selector) => {
      const button = document.querySelector(selector);
      const card = button.closest('.connection-card');
      const box = button.getBoundingClientRect();
      const inside = card.getBoundingClientRect();
      const overlaps = (other) => other.left < box.right && box.left < other.right && other.top < box.bottom && box.top < other.bottom;
      return {
        inside: box.left >= inside.left && box.right <= inside.right && box.top >= inside.top && box.bottom <= inside.bottom,
        covers: [...card.querySelectorAll('strong, .muted, .connection-state, [data-connection-menu]')].filter((other) => overlaps(other.getBoundingClientRect())).map((other) => other.className || other.tagName),
      };
    }, selector);
    for (const size of [{ width: 980, height: 680 }, { width: 1280, height: 800 }, { width: 1920, height: 1080 }]) {
      for (const zoom of [1, 1.5, 2]) {
        const label = `${size.width}×${size.height} at ${zoom * 100} %`;
        await page.setViewportSize(zoomed(size, zoom));
        const before = await drawn();
        await emit(page, 'destination-approval-requested', { requestId: 'dr-1', peerName: 'Studio', peerId: 'studio', expiresAt: 4102444800 });
        await page.keyboard.press('Escape');
        await flush(page);
        assert.equal(await page.isVisible(place), true, label);
        assert.deepEqual(await drawn(), before, `no card and no menu moved: ${label}`);
        assert.deepEqual(await fit(place), { inside: true, covers: [] }, label);
        // Answered, it goes, and again nothing moves.
        await page.click(place);
        const opened = await drawn();
        await page.click('#approval-deny');
        await flush(page);
        assert.equal(await page.locator(place).count(), 0, label);
        assert.deepEqual(await drawn(), opened, `nothing moved as it went: ${label}`);
      }
    }
    await closePage(page);
  });

  test('forgetting the device shown in the location browser returns it to this device', async () => {
    const page = await bench.open({
      responses: { ...base, forget_device: [{ error: 'State lock poisoned' }, { value: null }], get_remote_destinations: { value: [] } },
    });
    await page.click('[data-location-device="on"]');
    await flush(page);
    assert.equal(await page.evaluate(async () => (await import('/js/locations.js')).shownLocationDeviceId()), 'on');
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.selectedPeer?.id), 'on');
    await openConnections(page);
    await page.click('[data-connection-menu="on"]');
    await page.click('#connection-menu >> text=Forget device');
    assert.equal(await text(page, '#modal-title'), 'Forget this device?');
    await page.click('#forget-confirm');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not forget deviceState lock poisoned');
    assert.equal(await text(page, '#forget-confirm'), 'Forget device');
    await clearCalls(page);
    await respond(page, { get_paired_devices: { value: [devices[1]] } });
    await page.click('#forget-confirm');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'forget_device'), { id: 'on' });
    assert.ok((await callNames(page)).includes('get_approved_destinations'), 'the browser reloads this device\'s folders');
    assert.equal(await page.evaluate(async () => (await import('/js/locations.js')).shownLocationDeviceId()), 'local');
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.selectedPeer), null);
    assert.equal(await lastToast(page), 'Device forgottenSecure pairing is required to connect again.');
    assert.equal(await page.locator('#active-list li').count(), 0);
    assert.equal(await page.isVisible('#connections-empty'), true);
    await closePage(page);
  });
});
