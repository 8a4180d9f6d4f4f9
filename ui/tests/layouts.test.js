// Every view, dialog and menu at three window sizes: nothing wider than the window, with a
// screenshot of each in build/ui-test-artifacts/. From the smallest window up, every view keeps
// its layout: the top bar and the headers keep their buttons on the title's line, and a long
// Activity list keeps its columns (layoutProblems).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, closePage, emit, flush, screenshot } from './support/bench.js';
import { DIALOGS, MENUS, VIEWS, closeMenu, hostileBackend, noOverflow, showView } from './support/page-fixture.js';
import { layoutProblems } from './support/layout-check.js';
import { failedSendSchedules, longHistory } from './support/long-history.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

describe('layouts', () => {
  const sizes = [[1320, 860], [980, 680], [320, 640]];
  for (const [width, height] of sizes) {
    test(`${width}×${height}: no view, dialog or menu is wider than the window`, async () => {
      const page = await bench.open({ responses: hostileBackend, viewport: { width, height } });
      for (const view of VIEWS) {
        await showView(page, view);
        await noOverflow(page, `${view} at ${width}`);
        await screenshot(page, `${view}-${width}x${height}`);
      }
      for (const [label, open] of Object.entries(DIALOGS)) {
        await open(page);
        await flush(page);
        await noOverflow(page, `${label} at ${width}`);
        const box = await page.locator('#modal-dialog').boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= width + 0.5, `${label} dialog fits at ${width}`);
        await screenshot(page, `dialog-${label.replace(/\s+/g, '-')}-${width}x${height}`, { fullPage: false });
        await page.keyboard.press('Escape');
      }
      for (const [label, open] of Object.entries(MENUS)) {
        await open(page);
        await noOverflow(page, `${label} at ${width}`);
        const box = await page.locator('.context-menu:not([hidden])').boundingBox();
        assert.ok(box.x >= 8 && box.x + box.width <= width - 8 + 0.5 && box.y >= 8 && box.y + box.height <= height - 8 + 0.5, `${label} fits at ${width}`);
        await screenshot(page, `menu-${label.replace(/\s+/g, '-')}-${width}x${height}`, { fullPage: false });
        await closeMenu(page);
      }
      await closePage(page);
    });
  }
});

describe('every view keeps its layout from the smallest window up', () => {
  const history = longHistory(60, Math.floor(Date.now() / 1000));
  const responses = { get_transfer_history: { value: history }, get_scheduled_transfers: { value: failedSendSchedules(history) } };
  // The window's smallest and first sizes, and both sides of the width where Activity rows fold.
  const sizes = [[980, 680], [1180, 760], [1181, 760], [1320, 860], [1600, 900]];
  for (const [width, height] of sizes) {
    test(`${width}×${height}`, async () => {
      const page = await bench.open({ responses, viewport: { width, height } });
      for (const view of VIEWS) {
        await showView(page, view);
        assert.deepEqual(await page.evaluate(layoutProblems), [], `${view} at ${width}×${height}`);
      }
      await showView(page, 'activity');
      await screenshot(page, `activity-long-${width}x${height}`, { fullPage: false });
      await closePage(page);
    });
  }
});

test('at 980×680 the live card\'s Pause and Cancel and the sidebar\'s sharing switch and Settings are on screen, and a check report moves none of them', async () => {
  const now = Math.floor(Date.now() / 1000);
  const device = (id, displayName) => ({ id, displayName, os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: true });
  const page = await bench.open({
    viewport: { width: 980, height: 680 },
    hash: '#queue',
    responses: {
      get_network_status: {
        value: {
          enabled: true, expiresAt: now + 4 * 3600, reason: '',
          discoveryUnavailable: 'Nearby discovery is unavailable because no avahi-daemon is running; pair by the address shown with a connection code.',
        },
      },
      get_paired_devices: { value: [device('a', 'Studio workstation'), device('b', 'Laptop'), device('c', 'Living room computer')] },
      get_scheduled_transfers: {
        value: [{
          id: 'r1', kind: 'Queued', status: 'Running', direction: 'Outgoing', peerId: 'b', peerName: 'Laptop', sourceName: 'Holiday photos',
          destinationName: 'Laptop', fileCount: 40, totalBytes: 900e6, transferredBytes: 0, transferredFiles: 0, dueAt: now, createdAt: now - 60,
          detail: '', attempts: 1, nextAttemptAt: 0, paths: ['/photos'],
        }],
      },
    },
  });
  const progress = (status) => ({
    payloadDelta: 0, jobId: 'r1', direction: 'Sent', status, sourceName: 'Holiday photos', peerName: 'Laptop', currentFile: 'IMG_0001.jpg',
    bytesDone: 0, totalBytes: 900e6, filesDone: 0, totalFiles: 40, message: 'Checking the receiver',
  });
  const controls = ['#pause-button', '#cancel-button', '#network-toggle', '#settings-button'];
  const boxes = () => Promise.all(controls.map((selector) => page.locator(selector).boundingBox()));
  await emit(page, 'transfer-progress', progress('Checking'));
  await flush(page);
  const before = await boxes();
  await emit(page, 'preflight-result', {
    jobId: 'r1', destination: 'Received', files: 40, bytes: 900e6, availableBytes: 50e9, requiredBytes: 1e9, existingFiles: 3, issues: [],
    renamedFileCount: 2, renamedFiles: [{ source: 'a:b.jpg', destination: 'a_b.jpg' }, { source: 'c?.jpg', destination: 'c_.jpg' }],
  });
  await emit(page, 'transfer-progress', progress('Transferring'));
  await flush(page);
  assert.deepEqual(await boxes(), before);
  before.forEach((box, i) => assert.ok(box.y >= 0 && box.y + box.height <= 680, `${controls[i]} is on screen: ${JSON.stringify(box)}`));
  assert.deepEqual(await page.evaluate(() => [window.scrollY, document.querySelector('.sidebar').scrollTop]), [0, 0]);
  await screenshot(page, 'queue-live-980x680', { fullPage: false });
  await closePage(page);
});
