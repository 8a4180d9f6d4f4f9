// The connected-locations browser and remote destinations: this device's approved folders as
// sources, a paired device's destinations (browsed, cached, paused here), the folder menu by
// pointer and keyboard, the destination choice and a peer's request for a folder.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  Bench, clearCalls, closePage, countOf, emit, flush, lastCall, lastToast, respond, toasts,
} from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const laptop = { id: 'lap', displayName: 'Laptop', os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: true };
const localFolders = [
  { id: 'default', name: 'Halcyonbay Received', isDefault: true, enabled: true, browseEnabled: false, allowedPeerIds: [] },
  { id: 'f1', name: 'Projects', isDefault: false, enabled: true, browseEnabled: true, allowedPeerIds: ['lap'] },
  { id: 'f2', name: 'Archive', isDefault: false, enabled: false, browseEnabled: false, allowedPeerIds: [] },
];
const remoteFolders = [
  { id: 'default', name: 'Received', isDefault: true, enabled: true, browseEnabled: false, allowedPeerIds: [] },
  { id: 'photos', name: 'Photos', isDefault: false, enabled: true, browseEnabled: true, allowedPeerIds: [] },
  { id: 'drop', name: 'Drop', isDefault: false, enabled: true, browseEnabled: false, allowedPeerIds: [] },
];
const listing = (destinationId, relativePath, names) => ({
  destinationId, relativePath, truncated: false,
  entries: names.map((name) => ({ name, relativePath: relativePath ? `${relativePath}/${name}` : name })),
});
const backend = (extra = {}) => ({
  get_paired_devices: { value: [laptop] },
  get_discovered_devices: { value: [{ id: 'lap', displayName: 'Laptop', os: 'linux', address: '10.0.0.2:1' }] },
  get_approved_destinations: { value: localFolders },
  get_remote_destinations: { value: remoteFolders },
  inspect_paths: { value: { sourceName: 'lib', fileCount: 2, totalBytes: 20, sensitiveFiles: [], linkedFileCount: 0, skippedLinks: [] } },
  ...extra,
});
const text = (page, selector) => page.textContent(selector);
const rows = (page) => page.locator('#location-list [role="option"]');
const rowNamed = (page, name) => page.locator('#location-list [role="option"]', { has: page.locator(`strong > bdi:text-is("${name}")`) });
const rowTexts = (page) => rows(page).evaluateAll((nodes) => nodes.map((node) => [node.querySelector('strong').textContent, node.querySelector('.location-text span').textContent]));
const menuItems = (page) => page.locator('#folder-menu [role="menuitem"]').evaluateAll((nodes) => nodes.map((node) => (node.disabled ? `(${node.textContent})` : node.textContent)));
const chooseMenu = async (page, label) => {
  await page.click(`#folder-menu >> text="${label}"`);
  await flush(page);
};
const remembered = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

describe('this device', () => {
  test('roots, subfolders by keyboard and pointer, search, and a subfolder used as the source', async () => {
    const page = await bench.open({
      responses: backend({
        get_paired_devices: { value: [] },
        get_local_destination_children: [{ value: listing('f1', '', ['src', 'docs']) }, { value: listing('f1', 'src', ['lib']) }, { value: listing('f1', '', ['src', 'docs']) }],
        select_approved_source: { value: ['/home/u/Projects/src/lib'] },
      }),
    });
    assert.deepEqual(await rowTexts(page), [
      ['Halcyonbay Received', 'Available to paired devices · receive only'],
      ['Projects', 'Not shared with a device · browse and receive'],
      ['Archive', 'Not shared with a device · receive only · paused'],
    ]);
    assert.equal(await text(page, '#location-status'), 'Select a folder on Studio.');
    assert.equal(await text(page, '#location-use'), 'Use as source');
    assert.equal(await page.isDisabled('#location-use'), true);
    assert.equal(await page.isVisible('#approve-folder'), true);

    await page.fill('#location-search', 'ARCH');
    assert.deepEqual((await rowTexts(page)).map(([name]) => name), ['Archive']);
    await page.fill('#location-search', 'nothing like it');
    assert.equal(await text(page, '#location-empty-title'), 'No matching folders');
    await page.fill('#location-search', '');

    // Keyboard: the list is one tab stop; arrows move, Enter selects, ArrowRight opens.
    await rows(page).first().focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await rowNamed(page, 'Projects').getAttribute('aria-selected'), 'true');
    assert.equal(await text(page, '#location-status'), 'Source: Projects');
    assert.equal(await page.evaluate(() => document.activeElement.textContent.startsWith('Projects')), true, 'the focus stays on the row');
    await page.keyboard.press('ArrowRight');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'get_local_destination_children'), { destinationId: 'f1', relativePath: '' });
    assert.deepEqual(await rowTexts(page), [['src', 'Inside Projects'], ['docs', 'Inside Projects']]);
    assert.deepEqual(await page.locator('#location-breadcrumb button').allTextContents(), ['Studio', 'Projects']);

    await rowNamed(page, 'src').dblclick();
    await flush(page);
    assert.deepEqual(await lastCall(page, 'get_local_destination_children'), { destinationId: 'f1', relativePath: 'src' });
    await rowNamed(page, 'lib').click();
    assert.equal(await text(page, '#location-status'), 'Source: Projects / src / lib');
    await page.click('#location-use');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'select_approved_source'), { destinationId: 'f1', relativePath: 'src/lib' });
    assert.deepEqual(await lastCall(page, 'inspect_paths'), { paths: ['/home/u/Projects/src/lib'] });
    assert.equal(await lastToast(page), 'Source selectedlib');
    assert.equal(await text(page, '#source-name'), 'lib');

    await page.click('#location-breadcrumb [data-crumb="root"]');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'get_local_destination_children'), { destinationId: 'f1', relativePath: '' });
    await page.click('#location-breadcrumb [data-crumb="device"]');
    await flush(page);
    assert.equal(await rows(page).count(), 3);
    await closePage(page);
  });

  test('the folder menu: what each root offers, and its actions with their failures', async () => {
    const page = await bench.open({
      responses: backend({
        get_paired_devices: { value: [] },
        set_approved_destination_enabled: [{ error: 'State lock poisoned' }, { value: null }],
        open_approved_location: { error: 'No file manager is running.' },
        forget_approved_destination: [{ error: 'Destination lock poisoned' }, { value: null }],
      }),
    });
    await rowNamed(page, 'Halcyonbay Received').click({ button: 'right' });
    assert.deepEqual(await menuItems(page), ['Use as source', 'Open folder in tree', 'Open in file manager', 'Manage sharing']);
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#folder-menu'), true);

    // Shift+F10 opens the menu at the row's corner; the first item takes the focus.
    await rowNamed(page, 'Archive').focus();
    await page.keyboard.press('Shift+F10');
    assert.deepEqual(await menuItems(page), ['Use as source', 'Open folder in tree', 'Open in file manager', 'Manage sharing', 'Resume sharing', 'Forget from Halcyonbay']);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Use as source');
    const menu = await page.locator('#folder-menu').boundingBox();
    const row = await rowNamed(page, 'Archive').boundingBox();
    // At the row's top right corner, kept 8 px inside the window.
    assert.equal(Math.round(menu.x), 1320 - 8 - 220);
    assert.equal(Math.round(menu.y), Math.round(Math.min(row.y, 860 - 8 - menu.height)));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Resume sharing');
    await page.keyboard.press('Enter');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'set_approved_destination_enabled'), { id: 'f2', enabled: true });
    assert.equal(await lastToast(page), 'Could not change sharingState lock poisoned');
    await rowNamed(page, 'Archive').click({ button: 'right' });
    await chooseMenu(page, 'Resume sharing');
    assert.equal(await lastToast(page), 'Sharing resumedArchive');

    await rowNamed(page, 'Projects').locator('[data-row-action="menu"]').click();
    await chooseMenu(page, 'Open in file manager');
    assert.deepEqual(await lastCall(page, 'open_approved_location'), { destinationId: 'f1', relativePath: '' });
    assert.equal(await lastToast(page), 'Could not open folderNo file manager is running.');

    await rowNamed(page, 'Projects').click({ button: 'right' });
    await chooseMenu(page, 'Forget from Halcyonbay');
    assert.equal(await countOf(page, 'forget_approved_destination'), 0, 'a dismissed confirmation forgets nothing');
    const asked = [];
    page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      return dialog.accept();
    });
    for (const toast of ['Could not forget folderDestination lock poisoned', 'Folder access forgottenFiles were not changed.']) {
      await rowNamed(page, 'Projects').click({ button: 'right' });
      await chooseMenu(page, 'Forget from Halcyonbay');
      assert.deepEqual(await lastCall(page, 'forget_approved_destination'), { id: 'f1' });
      assert.equal(await lastToast(page), toast);
    }
    assert.equal(asked[0], '\u2068Projects\u2069\n\nForget this folder from Halcyonbay? Existing files will not be deleted.', 'the question names the folder');

    await rowNamed(page, 'Projects').click({ button: 'right' });
    await chooseMenu(page, 'Manage sharing');
    assert.equal(await text(page, '#modal-title'), 'Manage Projects');
    await closePage(page);
  });
});

// A device going offline says so on a longer line in the device column: the other devices and the
// folders beside or below stay where they are, under a pointer resting on one, in the column of a
// wide window and in the strip a narrow one stacks above the folders.
describe("the device column's lines changing", () => {
  const CASES = [[1280, 800, 1], [1280, 800, 1.5], [1920, 1080, 1.75], [980, 680, 1], [980, 680, 1.5], [980, 680, 2]];
  for (const [width, height, zoom] of CASES) {
    test(`at ${width}×${height} and ${zoom * 100} %, the devices and the folders do not move`, async () => {
      const others = ['Tower', 'Atlas', 'Nook'].map((displayName) => ({ ...laptop, id: displayName.toLowerCase(), displayName }));
      const page = await bench.open({
        viewport: { width, height }, zoom,
        responses: backend({ get_paired_devices: { value: [laptop, ...others] }, get_discovered_devices: { value: [] } }),
      });
      await respond(page, { get_connected_devices: { value: ['lap', 'tower'] } });
      await emit(page, 'devices-changed');
      await flush(page);
      const places = () => page.evaluate(() => [...document.querySelectorAll('#location-refresh, #location-list [role="option"], #location-use, .location-device')]
        .map((element) => { const box = element.getBoundingClientRect(); return `${element.dataset.key ?? element.id} ${Math.round(box.left)} ${Math.round(box.top)}`; }));
      const before = await places();
      assert.match(await text(page, '#location-device-list [data-location-device="tower"] .picker-detail'), /^online$/);
      await respond(page, { get_connected_devices: { value: ['lap'] } });
      await emit(page, 'devices-changed');
      await flush(page);
      assert.match(await text(page, '#location-device-list [data-location-device="tower"] .picker-detail'), /offline/);
      assert.deepEqual(await places(), before, 'the devices, the refresh button, the folders and "Choose a folder"');
      await closePage(page);
    });
  }
});

describe('a paired device', () => {
  test('browsing, then the cached list when it does not answer, and a subfolder as the destination', async () => {
    const page = await bench.open({
      responses: backend({
        get_remote_destination_children: [{ value: listing('photos', '', ['2024']) }, { value: listing('photos', '2024', ['Trips']) }],
      }),
    });
    await page.click('[data-location-device="lap"]');
    await flush(page);
    assert.deepEqual(await rowTexts(page), [
      ['Received', 'Receive only · subfolder names stay private'],
      ['Photos', 'Browse and receive · open to choose a subfolder'],
      ['Drop', 'Receive only · subfolder names stay private'],
    ]);
    assert.equal(await text(page, '#location-use'), 'Use as destination');
    assert.equal(await page.isHidden('#approve-folder'), true);

    // A root shared for receiving only is selected, never opened.
    await clearCalls(page);
    await rowNamed(page, 'Drop').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await lastToast(page), 'Receive-only destinationThe root folder can be selected, but the recipient has not shared its subfolder names.');
    assert.equal(await countOf(page, 'get_remote_destination_children'), 0);
    assert.equal(await rowNamed(page, 'Drop').getAttribute('aria-selected'), 'true');
    assert.equal(await rowNamed(page, 'Drop').locator('[data-row-action="open"]').count(), 0);

    await rowNamed(page, 'Photos').locator('[data-row-action="open"]').click();
    await flush(page);
    assert.deepEqual(await lastCall(page, 'get_remote_destination_children'), { peerId: 'lap', destinationId: 'photos', relativePath: '' });
    await rowNamed(page, '2024').dblclick();
    await flush(page);
    await rowNamed(page, 'Trips').click();
    assert.equal(await text(page, '#location-status'), 'Destination: Photos / 2024 / Trips');
    await page.click('#location-use');
    await flush(page);
    assert.equal(await lastToast(page), 'Destination selectedLaptop · Photos / 2024 / Trips');
    assert.equal(await text(page, '#destination-name'), 'Photos / 2024 / Trips');
    assert.equal(await text(page, '#destination-detail'), 'Approved subfolder on Laptop');
    assert.deepEqual(JSON.parse(await remembered(page, 'keelwayCourierDestination:lap:*')), { id: 'photos', relativePath: '2024/Trips' });

    // The device stops answering: what was listed before is shown, marked stale.
    await respond(page, {
      get_remote_destinations: { error: '__KEELWAYCOURIER_RETRYABLE__:Laptop did not answer.' },
      get_remote_destination_children: { error: 'Laptop did not answer.' },
    });
    await page.click('#location-breadcrumb [data-crumb="root"]');
    await flush(page);
    assert.deepEqual((await rowTexts(page)).map(([name]) => name), ['2024']);
    assert.equal(await text(page, '#location-status'), 'Select a folder on Laptop · showing the last known list.');
    await page.click('#location-breadcrumb [data-crumb="device"]');
    await flush(page);
    assert.equal(await rows(page).count(), 3);
    await rowNamed(page, 'Photos').click();
    assert.equal(await text(page, '#location-status'), 'Destination: Photos · showing the last known list');

    // A folder never listed has nothing to fall back to.
    await rowNamed(page, 'Photos').dblclick();
    await flush(page);
    await rowNamed(page, '2024').dblclick();
    await flush(page);
    await rowNamed(page, 'Trips').dblclick();
    await flush(page);
    assert.equal(await text(page, '#location-empty-title'), 'Folders unavailable');
    assert.equal(await text(page, '#location-empty-detail'), 'Laptop did not answer.');
    assert.equal(await text(page, '#location-status'), 'Try Refresh when the device is available.');
    assert.equal(await page.isDisabled('#location-use'), true);
    await closePage(page);
  });

  test('pausing a destination here: skipped by the choice, refused for use, still offered in the dialog', async () => {
    const page = await bench.open({
      storage: { 'keelwayCourierDestination:lap:*': { id: 'photos', relativePath: '' } },
      responses: backend(),
    });
    assert.equal(await text(page, '#destination-name'), 'Photos', 'the remembered destination is chosen');
    assert.equal(await text(page, '#destination-detail'), 'Approved by Laptop');
    await page.click('#choose-destination');
    await flush(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'location-search', 'Choose destination leads to the browser');
    assert.equal(await page.getAttribute('[data-location-device="lap"]', 'aria-pressed'), 'true');

    await rowNamed(page, 'Photos').click({ button: 'right' });
    assert.deepEqual(await menuItems(page), ['Use as destination', 'Open folder in tree', 'Pause on this device', 'Remember for this source', 'Forget this access']);
    await chooseMenu(page, 'Pause on this device');
    assert.equal(await lastToast(page), 'Folder connection pausedPhotos remains approved and can be resumed later.');
    assert.deepEqual(JSON.parse(await remembered(page, 'keelwayCourierPausedDestinations:lap')), ['photos']);
    assert.equal(await text(page, '#destination-name'), 'Received', 'the choice falls back to the next candidate');
    assert.equal(await text(page, '#location-breadcrumb'), 'Laptop');
    assert.equal((await rowTexts(page))[1][1], 'Paused on this device · right-click to resume');

    await rowNamed(page, 'Photos').click();
    assert.equal(await page.isDisabled('#location-use'), true);
    await rowNamed(page, 'Photos').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await lastToast(page), 'Folder connection pausedRight-click the folder and choose Resume on this device.');
    await rowNamed(page, 'Photos').click({ button: 'right' });
    assert.deepEqual(await menuItems(page), ['Use as destination', 'Resume on this device', '(Remember for this source)', 'Forget this access']);
    await chooseMenu(page, 'Use as destination');
    assert.equal(await lastToast(page), 'Folder connection pausedResume it from the folder menu before selecting it.');

    await page.click('#open-destination');
    await page.click('#destination-choose-another');
    await page.waitForSelector('[data-destination-index]');
    assert.deepEqual(await page.locator('#modal-content [data-destination-index] strong').allTextContents(), ['Received', 'Photos', 'Drop']);
    await page.keyboard.press('Escape');

    await rowNamed(page, 'Photos').click({ button: 'right' });
    await chooseMenu(page, 'Resume on this device');
    assert.equal(await lastToast(page), 'Folder connection resumedPhotos can be selected again.');
    assert.deepEqual(JSON.parse(await remembered(page, 'keelwayCourierPausedDestinations:lap')), []);
    await closePage(page);
  });

  test('a destination remembered as a plain id is honoured at its root', async () => {
    const page = await bench.open({ storage: { 'keelwayCourierDestination:lap:*': 'drop' }, responses: backend() });
    assert.equal(await text(page, '#destination-name'), 'Drop');
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.selectedRemoteDestination.relativePath), '');
    await closePage(page);
  });

  test('without an answer or a cache, the Transfer view falls back to the default receive folder quietly', async () => {
    const page = await bench.open({ responses: backend({ get_remote_destinations: { error: 'Laptop did not answer.' } }) });
    assert.equal(await text(page, '#destination-name'), 'Default receive folder');
    assert.equal(await text(page, '#destination-detail'), 'Configured on Laptop');
    assert.deepEqual(await toasts(page), ['Destination selectedLaptop']);
    await closePage(page);
  });
});

describe('the destination choice', () => {
  test('choose, forget access and request another, with their failures', async () => {
    const page = await bench.open({
      responses: backend({
        forget_remote_destination: [{ error: 'Laptop did not answer.' }, { value: null }],
        request_remote_destination: [{ error: 'Laptop is offline.' }, { value: null }],
      }),
    });
    await page.click('#open-destination');
    assert.equal(await text(page, '#modal-title'), 'Received');
    assert.match(await text(page, '#modal-content'), /This destination was approved on Laptop\. Its native path stays private/);
    await page.click('#destination-choose-another');
    await page.waitForSelector('[data-destination-index]');
    assert.equal(await text(page, '#modal-title'), 'Choose an approved destination');
    assert.deepEqual(await page.locator('#modal-content .destination-choice').allTextContents(), [
      'ReceivedRecipient default', 'PhotosApproved for this paired deviceForget access', 'DropApproved for this paired deviceForget access',
    ]);
    assert.match(await text(page, '#modal-content'), /Remember it for this source on this paired device\./);
    await page.click('[data-destination-index="1"]');
    await flush(page);
    assert.equal(await lastToast(page), 'Destination selectedPhotos');
    assert.equal(await text(page, '#destination-name'), 'Photos');
    assert.deepEqual(JSON.parse(await remembered(page, 'keelwayCourierDestination:lap:*')), { id: 'photos', relativePath: '' });

    const asked = [];
    page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      return dialog.accept();
    });
    await page.click('#open-destination');
    await page.click('#destination-choose-another');
    await page.waitForSelector('[data-forget-index]');
    for (const toast of ['Could not forget destinationLaptop did not answer.', 'Destination forgottenRequest approval again to reconnect it.']) {
      await page.click('[data-forget-index="1"]');
      await flush(page);
      assert.deepEqual(await lastCall(page, 'forget_remote_destination'), { peerId: 'lap', destinationId: 'photos' });
      assert.equal(await lastToast(page), toast);
    }
    assert.equal(asked[0], '\u2068Photos\u2069 on \u2068Laptop\u2069\n\nForget access to this destination? Existing files will not be deleted. The recipient must approve it again before it can be used.', 'the question names the destination and its device');
    assert.equal(await remembered(page, 'keelwayCourierDestination:lap:*'), null);

    await page.click('#open-destination');
    await page.click('#destination-choose-another');
    await page.waitForSelector('#request-destination');
    for (const toast of ['Could not request a destinationLaptop is offline.', 'Approval requestedChoose and approve the folder on Laptop.']) {
      await page.click('#request-destination');
      await flush(page);
      assert.deepEqual(await lastCall(page, 'request_remote_destination'), { peerId: 'lap' });
      assert.equal(await lastToast(page), toast);
    }
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    await closePage(page);
  });
});

describe('a peer asks for a destination', () => {
  const ask = (page) => emit(page, 'destination-approval-requested', { requestId: 'dr-1', peerName: 'Laptop' });

  test('the dialog waits behind an open one; "Not now" and "Choose folder" answer with their failures told', async () => {
    const page = await bench.open({
      clock: Date.parse('2026-05-01T10:00:00Z'), // no poll among the re-reads counted
      responses: backend({
        deny_destination_request: [{ error: 'Request lock poisoned' }, { value: null }],
        approve_destination_request: [{ error: 'The request expired.' }, { value: { id: 'n1', name: 'Inbox', enabled: true, browseEnabled: true } }, { value: null }],
      }),
    });
    await page.click('#network-toggle');
    await ask(page);
    assert.equal(await text(page, '#modal-title'), 'Network safety', 'the dialog in front stays');
    await page.keyboard.press('Escape');
    await flush(page);
    assert.equal(await text(page, '#modal-title'), 'Laptop requested a destination');
    assert.match(await text(page, '#modal-content'), /Laptop may see folder names inside this approved root/);
    await page.click('#approval-deny');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not decline the requestRequest lock poisoned');
    assert.equal(await page.isVisible('#approval-deny'), true);
    await page.click('#approval-deny');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'deny_destination_request'), { requestId: 'dr-1' });
    assert.equal(await page.isHidden('#modal-backdrop'), true);

    await ask(page);
    await page.check('#approval-browse');
    await page.click('#approval-choose');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not approve destinationThe request expired.');
    assert.equal(await page.isEnabled('#approval-choose'), true);
    await clearCalls(page);
    await page.click('#approval-choose');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'approve_destination_request'), { requestId: 'dr-1', browseEnabled: true });
    assert.equal(await lastToast(page), 'Destination approvedInbox is available to Laptop for browsing and receiving.');
    assert.equal(await countOf(page, 'get_approved_destinations'), 1, 'the browser refreshes');

    // A cancelled chooser keeps the dialog, its tick and the request, without a word.
    const before = (await toasts(page)).length;
    await ask(page);
    await page.check('#approval-browse');
    await page.click('#approval-choose');
    await flush(page);
    assert.equal(await text(page, '#modal-title'), 'Laptop requested a destination', 'the dialog stays open');
    assert.equal(await page.isEnabled('#approval-choose'), true);
    assert.equal(await page.isChecked('#approval-browse'), true);
    assert.equal((await toasts(page)).length, before);
    assert.equal(await countOf(page, 'deny_destination_request'), 0, 'the request is not declined');
    await closePage(page);
  });
});

test('outside the shell the browser points to the desktop app', async () => {
  const page = await bench.open({ desktop: false });
  assert.equal(await text(page, '#location-empty-title'), 'Open the desktop app');
  assert.equal(await text(page, '#location-empty-detail'), 'Connected folders use the secure native companion.');
  assert.equal(await page.isHidden('#approve-folder'), true);
  await closePage(page);
});
