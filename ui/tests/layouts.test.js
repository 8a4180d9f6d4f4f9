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

// Every dialog at the window's smallest and first sizes, as it opens and then under the most
// notices shown at once, each as long as a notice gets: its action buttons are drawn whole and on
// top, with nothing scrolled. Three notices, failures that stay, each with a detail longer than
// its room: two paths of 173 characters and a name of 255 bytes. They are kept out of the page
// (display: none) while a dialog opens and is seen without them. A screenshot of each under the
// notices at 980×680.
test('every dialog\'s actions show without scrolling at 980×680 and 1280×800, with no notice and under three long ones', async () => {
  const page = await bench.open({ responses: hostileBackend, viewport: { width: 980, height: 680 } });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const details = [
    `/home/user/${'Archive-2024/'.repeat(12)}report-1.pdf is not there any more.`,
    `${'x'.repeat(250)}.jpg could not be read: the device stopped answering.`,
    `/home/user/${'Archive-2024/'.repeat(12)}report-2.pdf is not there any more.`,
  ];
  const away = await page.addStyleTag({ content: '.toasts { display: none !important; }' });
  // Shown, these three alone: raised again, each takes its own place, or that of a notice the
  // page raised meanwhile.
  const notices = async (shown) => {
    await away.evaluate((sheet, on) => { sheet.disabled = on; }, shown);
    if (shown) {
      await page.evaluate(async (texts) => {
        const { toast } = await import('/js/notices.js');
        for (const text of texts) toast('Could not open file location', text);
      }, details);
      await page.waitForFunction(() => document.querySelectorAll('.toast').length === 3);
    }
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  };
  // The action buttons that do not show whole and on top, with the dialog as it opened.
  const hiddenActions = () => page.evaluate(() => {
    const dialog = document.getElementById('modal-dialog');
    dialog.scrollTop = 0;
    const hidden = [];
    for (const button of dialog.querySelectorAll('.dialog-actions button')) {
      const box = button.getBoundingClientRect();
      // Its centre and the middle of each edge, just inside its rounded corners.
      const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
      const points = [[x, y], [box.left + 3, y], [box.right - 3, y], [x, box.top + 3], [x, box.bottom - 3]];
      const whole = points.every(([px, py]) => px >= 0 && py >= 0 && px <= innerWidth && py <= innerHeight && button.contains(document.elementFromPoint(px, py)));
      if (!whole) hidden.push(button.textContent.trim() || button.getAttribute('aria-label'));
    }
    return hidden;
  });
  // What a dialog's own action showed as it opened, drawn on top and not under its actions.
  const shownByAction = { pairing: '#pairing-code-box .code-digits' };
  const onTop = (selector) => page.evaluate((s) => {
    const box = document.querySelector(s).getBoundingClientRect();
    return document.querySelector(s).contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
  }, selector);
  for (const [width, height] of [[980, 680], [1280, 800]]) {
    await page.setViewportSize({ width, height });
    for (const [label, open] of Object.entries(DIALOGS)) {
      await notices(false);
      await open(page);
      await flush(page);
      if (shownByAction[label]) assert.equal(await onTop(shownByAction[label]), true, `what ${label} showed, at ${width}×${height}`);
      assert.deepEqual(await hiddenActions(page), [], `${label} at ${width}×${height}`);
      await notices(true);
      assert.deepEqual(await hiddenActions(page), [], `${label} at ${width}×${height} under three notices`);
      if (width === 980) await screenshot(page, `dialog-${label.replace(/\s+/g, '-')}-notices-${width}x${height}`, { fullPage: false });
      await page.keyboard.press('Escape');
    }
  }
  await closePage(page);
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

// Every dialog at the window's smallest, first and a large size, as notices of every kind come
// and go over it (a short and a long info notice, a failure naming a long path, one with an
// ellipsis-free detail): it keeps its place and size from the moment it opened, no notice
// covers any part of it, and its closing row stays whole and on top.
test('no notice coming or going moves a dialog, covers it, or hides its closing row', async () => {
  const page = await bench.open({ responses: hostileBackend, viewport: { width: 980, height: 680 }, clock: Date.parse('2026-05-01T10:00:00Z') });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const notices = [
    ['Transfer completed', 'Holiday photos · 40 files'],
    ['Could not open file location', `/home/user/${'Archive-2024/'.repeat(12)}report-1.pdf is not there any more.`],
    ['Source selected', `${'x'.repeat(250)}.jpg`],
    ['Could not save connection', 'The device was forgotten meanwhile.'],
  ];
  const raise = (title, detail) => page.evaluate(async ([t, d]) => (await import('/js/notices.js')).toast(t, d), [title, detail]);
  // Frames and timers run on the page's clock.
  const afterFrames = () => page.clock.runFor(100);
  const clearNotices = async () => {
    await page.evaluate(() => {
      for (const button of document.querySelectorAll('.toast-dismiss')) button.click();
    });
    await page.clock.runFor(5000);
  };
  // The dialog's box, the notices that overlap it, and the closing row's buttons not whole on top.
  const state = () => page.evaluate(() => {
    const dialog = document.getElementById('modal-dialog').getBoundingClientRect();
    const overlaps = (box) => box.left < dialog.right && dialog.left < box.right && box.top < dialog.bottom && dialog.top < box.bottom;
    const rows = document.querySelectorAll('#modal-content .dialog-actions');
    const closing = [...(rows[rows.length - 1]?.querySelectorAll('button') ?? [])];
    // A dialog without a closing row at all fails as one whose row is hidden.
    const hidden = closing.length === 0 ? ['(no closing row)'] : closing.filter((button) => {
      const box = button.getBoundingClientRect();
      const points = [[box.left + 3, box.top + box.height / 2], [box.right - 3, box.top + box.height / 2], [box.left + box.width / 2, box.top + 3], [box.left + box.width / 2, box.bottom - 3]];
      return !points.every(([x, y]) => y >= 0 && y <= innerHeight && x >= 0 && x <= innerWidth && button.contains(document.elementFromPoint(x, y)));
    }).map((button) => button.textContent.trim());
    return {
      box: [dialog.left, dialog.top, dialog.width, dialog.height].map(Math.round),
      covered: [...document.querySelectorAll('.toast')].filter((notice) => overlaps(notice.getBoundingClientRect())).map((notice) => notice.querySelector('strong').textContent),
      hidden,
    };
  });
  for (const [width, height] of [[980, 680], [1280, 800], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    for (const [label, open] of Object.entries(DIALOGS)) {
      const where = `${label} at ${width}×${height}`;
      await clearNotices();
      await open(page);
      await flush(page);
      await afterFrames();
      const opened = await state();
      assert.deepEqual(opened.hidden, [], `${where}: its closing row as it opened`);
      for (const [title, detail] of notices) {
        await raise(title, detail);
        await page.clock.runFor(200);
        await afterFrames();
        assert.deepEqual(await state(), { ...opened, covered: [] }, `${where}, under "${title}"`);
      }
      await page.clock.runFor(4200); // the info notices leave
      await afterFrames();
      assert.deepEqual(await state(), { ...opened, covered: [] }, `${where}, the info notices gone`);
      await page.keyboard.press('Escape');
    }
  }
  await closePage(page);
});
