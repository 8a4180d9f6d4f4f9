// The Transfer view: choosing sources and destinations, readiness and the plan's texts, the
// sensitive-file and linked-item reviews, the conflict rule, and starting a send or a desktop
// local copy with the exact arguments the backend gets.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  Bench, callNames, closePage, flush, lastCall, lastToast, respond, toasts,
} from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const RETRY = '__KEELWAYCOURIER_RETRYABLE__:';
const device = (id, extra = {}) => ({
  id, displayName: `Device ${id}`, os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time',
  allowFolderAccess: false, receiveDestinationId: null, ...extra,
});
const laptop = device('lap', { displayName: 'Laptop' });
const destinations = [
  { id: 'default', name: 'Received', enabled: true, isDefault: true, browseEnabled: false, allowedPeerIds: [] },
  { id: 'photos', name: 'Photos', enabled: true, isDefault: false, browseEnabled: true, allowedPeerIds: [] },
];
const summary = (extra = {}) => ({
  sourceName: 'Project', fileCount: 3, totalBytes: 1536, sensitiveFiles: [], linkedFileCount: 0, skippedLinks: [], ...extra,
});
const withDevice = (extra = {}) => ({
  get_paired_devices: { value: [laptop] },
  get_discovered_devices: { value: [{ id: 'lap', displayName: 'Laptop', os: 'linux', address: '127.0.0.1:4000' }] },
  get_remote_destinations: { value: destinations },
  pick_source_files: { value: ['/home/u/Project'] },
  pick_source_folder: { value: ['/home/u/Project'] },
  inspect_paths: { value: summary() },
  ...extra,
});
const text = (page, selector) => page.textContent(selector);
const chooseFiles = async (page, kind = 'files') => {
  await page.click('#choose-source');
  await page.click(`[data-source-kind="${kind}"]`);
  await flush(page);
};
const chooseLocalFolder = async (page) => {
  await page.click('#destination-device-change');
  await page.click('#choose-local-copy');
  await page.click('#destination-any');
  await flush(page);
};

describe('sending files to a paired device', () => {
  test('the plan follows the chosen files and the send is queued with exact arguments', async () => {
    const page = await bench.open({
      clock: Date.parse('2026-05-01T10:00:00Z'), // no poll between the send and the re-read
      responses: withDevice({ send_paths: { value: { queued: true, completed: false, jobId: 'job-1', message: 'Queued for Laptop.' } } }),
    });
    assert.equal(await text(page, '#destination-device-name'), 'Laptop');
    assert.equal(await text(page, '#destination-device-detail'), 'Linux · paired and trusted');
    assert.equal(await text(page, '#destination-caption'), 'Receiving folder');
    assert.equal(await text(page, '#destination-name'), 'Received');
    assert.equal(await text(page, '#destination-detail'), 'Configured on Laptop');
    assert.equal(await text(page, '#destination-notice-detail'), 'Laptop · Received');
    assert.equal(await text(page, '#ready-text'), 'Select files and destination');
    assert.equal(await page.isDisabled('#transfer-button'), true);
    assert.equal(await page.isEnabled('#schedule-button'), true, 'the schedule dialog checks the plan itself');
    assert.equal(await page.isDisabled('#open-source'), true);

    await page.click('#choose-source');
    assert.match(await text(page, '#modal-content'), /Use Shift or Ctrl for multiple files\./);
    await page.click('[data-source-kind="files"]');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'pick_source_files'), {});
    assert.deepEqual(await lastCall(page, 'inspect_paths'), { paths: ['/home/u/Project'] });
    const shown = {
      '#source-name': 'Project', '#source-detail': '3 files · 1.5 KB', '#plan-size': '1.5 KB', '#plan-size-detail': '3 items',
      '#ready-text': 'Ready to send securely', '#transfer-button': 'Send securely', '#status-title': 'Ready to send to Laptop',
      '#status-detail': 'Files will be encrypted in transit and checksum verified', '#plan-verification': 'SHA-256',
      '#plan-verification-detail': 'End-to-end verification', '#plan-connection': 'Encrypted LAN',
      '#sensitive-title': 'No sensitive filenames found', '#sensitive-detail': 'Filename scan complete',
      '#status-tip-title': 'Direct local-network transfer', '#security-note-title': 'Encrypted transfer', '#security-note-detail': 'Laptop trusted',
    };
    for (const [selector, expected] of Object.entries(shown)) assert.equal(await text(page, selector), expected, selector);
    assert.equal(await page.isHidden('#delete-originals-row'), true);
    assert.equal(await page.isDisabled('#sensitive-notice'), true);
    assert.equal(await lastToast(page), 'Source selected3 files · 1.5 KB');

    await page.focus('#transfer-button');
    await page.keyboard.press('Enter');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'send_paths'), {
      peerId: 'lap', paths: ['/home/u/Project'], conflictPolicy: 'keep-both', destinationId: 'default', destinationName: 'Received', destinationPath: null,
    });
    assert.equal(await page.isVisible('#queue-view'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'view-title', 'the keyboard starts on the Queue\'s title');
    assert.equal(await text(page, '#live-route'), 'This device → Laptop', 'the card names where the send goes from its start');
    assert.equal(await lastToast(page), 'Transfer queuedQueued for Laptop.');
    assert.deepEqual((await callNames(page)).slice(-2), ['get_scheduled_transfers', 'get_paused_transfers']);
    assert.equal(await text(page, '#source-name'), 'Nothing selected');
    assert.equal(await text(page, '#plan-size'), '—');
    assert.equal(await page.isDisabled('#transfer-button'), true);
    await closePage(page);
  });

  test('one file reads "1 file" in the plan and in its toast', async () => {
    const page = await bench.open({ responses: withDevice({ inspect_paths: { value: summary({ fileCount: 1, totalBytes: 10 }) } }) });
    await chooseFiles(page, 'folder');
    assert.equal(await text(page, '#source-detail'), '1 file · 10 bytes');
    assert.equal(await text(page, '#plan-size-detail'), '1 item');
    assert.equal(await lastToast(page), 'Source selected1 file · 10 bytes');
    await closePage(page);
  });

  test('a device that stops being able to receive sends is let go at the next refresh', async () => {
    const page = await bench.open({ responses: withDevice() });
    assert.equal(await text(page, '#destination-device-name'), 'Laptop');
    await respond(page, { get_paired_devices: { value: [{ ...laptop, connectionMode: 'receive-only' }] } });
    await page.evaluate(async () => (await import('/js/desktop.js')).refreshDesktopDevices());
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.selectedPeer), null);
    assert.equal(await text(page, '#destination-device-name'), 'Choose a device');
    assert.equal(await text(page, '#destination-device-detail'), 'Select a paired destination');
    assert.equal(await page.isDisabled('[data-device-id="lap"]'), true);
    assert.match(await text(page, '[data-device-id="lap"]'), /Linux · receive only/);
    await closePage(page);
  });
});

describe('a local copy on this device', () => {
  test('choices, a native folder, re-reading for deleting originals and the copy\'s arguments', async () => {
    const devices = [laptop, device('off', { displayName: 'Tower', enabled: false }), device('ro', { displayName: 'Kiosk', connectionMode: 'receive-only' })];
    const page = await bench.open({
      storage: { keelwayCourierSettings: { conflictRule: 'Skip identical files' } },
      responses: withDevice({
        get_paired_devices: { value: devices },
        pick_local_destination: { value: '/home/u/Backup/' },
        copy_paths_locally: { value: { completed: true, queued: false, jobId: 'c1', filesTransferred: 4, message: '' } },
      }),
    });
    await page.click('#destination-device-change');
    assert.equal(await text(page, '#modal-title'), 'Choose where to send');
    const options = await page.locator('#modal-content [data-peer-id]').evaluateAll((nodes) =>
      nodes.map((node) => [node.textContent, node.disabled]),
    );
    assert.deepEqual(options, [
      ['LaptopLinux · trusted device', false],
      ['TowerLinux · connection disabled', true],
      ['KioskLinux · configured for receiving only', true],
    ]);
    await page.click('#choose-local-copy');
    assert.equal(await text(page, '#modal-title'), 'Choose a local folder');
    assert.match(await text(page, '#destination-any'), /Use the native system folder picker\./);
    await page.click('#destination-any');
    await flush(page);
    const shown = {
      '#destination-device-name': 'Studio', '#destination-device-detail': 'Local copy on this device', '#destination-caption': 'Destination folder',
      '#destination-name': 'Backup', '#destination-detail': 'Writable local folder selected', '#destination-notice-title': 'Local destination ready',
      '#destination-notice-detail': '/home/u/Backup/', '#security-note-title': 'Local copy', '#security-note-detail': '3 paired',
    };
    for (const [selector, expected] of Object.entries(shown)) assert.equal(await text(page, selector), expected, selector);
    assert.equal(await lastToast(page), 'Destination selectedBackup');

    await chooseFiles(page);
    assert.equal(await text(page, '#ready-text'), 'Ready for local copy');
    assert.equal(await text(page, '#status-title'), 'Ready for a real local copy');
    assert.equal(await text(page, '#status-detail'), 'Your selected data will be written to the chosen folder');
    assert.equal(await text(page, '#plan-verification'), 'Synced copy');
    await page.check('#delete-originals');
    assert.equal(await text(page, '#plan-verification'), 'Re-read SHA-256');
    assert.equal(await text(page, '#plan-verification-detail'), 'For deleting originals');
    assert.equal(await text(page, '#conflict-rule-button'), 'Skip identical files');
    await page.click('#transfer-button');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'copy_paths_locally'), {
      paths: ['/home/u/Project'], destination: '/home/u/Backup/', conflictPolicy: 'skip-identical', verifyDestination: true,
    });
    assert.equal(await lastToast(page), 'Local copy completed4 files SHA-256 verified');
    assert.equal(await text(page, '#source-name'), 'Nothing selected');

    // Choosing a device unchecks the box, so a later local copy starts without re-reading.
    await page.click('[data-device-id="lap"]');
    await flush(page);
    assert.equal(await page.isChecked('#delete-originals'), false);
    assert.equal(await page.isHidden('#delete-originals-row'), true);
    await closePage(page);
  });

  test('"Use Received files" takes the receive folder', async () => {
    const page = await bench.open({ responses: { ...withDevice(), get_paired_devices: { value: [] } } });
    await page.click('#destination-device-change');
    await page.click('#choose-local-copy');
    await page.click('#destination-received');
    assert.equal(await text(page, '#destination-name'), 'Halcyonbay Received');
    assert.equal(await text(page, '#destination-detail'), 'App-managed receive folder');
    assert.equal(await text(page, '#destination-notice-detail'), '/home/user/Downloads/Halcyonbay Received');
    assert.equal(await page.isEnabled('#open-destination'), true);
    await closePage(page);
  });

  test('"Use Received files" refuses a folder the backend cannot write, as "Choose any folder" does', async () => {
    const refused = 'Destination folder is not writable (/home/user/Downloads/Halcyonbay Received): Read-only file system (os error 30). Choose another folder.';
    const page = await bench.open({ responses: { ...withDevice(), get_paired_devices: { value: [] }, select_receive_folder_destination: { error: refused } } });
    await page.click('#destination-device-change');
    await page.click('#choose-local-copy');
    await page.click('#destination-received');
    await flush(page);
    assert.equal((await callNames(page)).filter((name) => name === 'select_receive_folder_destination').length, 1);
    assert.equal(await lastToast(page), `Could not choose destination${refused}`);
    assert.equal(await text(page, '#destination-name'), 'Nothing selected');
    assert.equal(await text(page, '#destination-notice-title'), 'Destination required');
    await closePage(page);
  });
});

describe('a cancelled choice of destination changes nothing', () => {
  const deviceShown = { '#destination-caption': 'Receiving folder', '#destination-device-name': 'Laptop', '#destination-name': 'Received', '#destination-notice-title': 'Secure destination ready' };
  const folderShown = { '#destination-caption': 'Destination folder', '#destination-device-name': 'Studio', '#destination-name': 'Backup', '#destination-notice-detail': '/home/u/Backup' };
  const refused = 'Destination folder is not writable (/home/user/Downloads/Halcyonbay Received): Read-only file system (os error 30). Choose another folder.';
  const localChoice = async (page) => {
    await page.click('#destination-device-change');
    await page.click('#choose-local-copy');
  };
  const cases = [
    ['"Cancel" in "Choose a local folder"', deviceShown, async (page) => {
      await localChoice(page);
      await page.click('#modal-content [data-close-modal]');
    }],
    ['Escape in "Choose a local folder"', deviceShown, async (page) => {
      await localChoice(page);
      await page.keyboard.press('Escape');
    }],
    ['the folder picker cancelled', deviceShown, chooseLocalFolder],
    ['the receive folder refused', deviceShown, async (page) => {
      await localChoice(page);
      await page.click('#destination-received');
      await flush(page);
    }],
    ['the folder picker cancelled after a folder was chosen', folderShown, async (page) => {
      await chooseLocalFolder(page);
      await chooseLocalFolder(page);
    }],
  ];
  for (const [label, shown, act] of cases) {
    test(label, async () => {
      const page = await bench.open({
        responses: withDevice({
          pick_local_destination: shown === folderShown ? [{ value: '/home/u/Backup' }, { value: null }] : { value: null },
          select_receive_folder_destination: { error: refused },
        }),
      });
      await act(page);
      assert.equal(await page.isHidden('#modal-backdrop'), true);
      for (const [selector, expected] of Object.entries(shown)) assert.equal(await text(page, selector), expected, selector);
      await closePage(page);
    });
  }
});

describe('failures', () => {
  const cases = [
    { name: 'choosing files', failing: { pick_source_files: { error: `${RETRY}Dialog service gone.` } }, act: (page) => chooseFiles(page), toast: 'Could not choose filesDialog service gone.' },
    { name: 'choosing a folder', failing: { pick_source_folder: { error: 'No display.' } }, act: (page) => chooseFiles(page, 'folder'), toast: 'Could not choose folderNo display.' },
    { name: 'inspecting the chosen files', failing: { inspect_paths: { error: 'Cannot read /home/u/Project.' } }, act: (page) => chooseFiles(page), toast: 'Could not choose filesCannot read /home/u/Project.' },
    { name: 'queueing the send', failing: { send_paths: { error: `${RETRY}Device lock poisoned` } }, act: async (page) => { await chooseFiles(page); await page.click('#transfer-button'); await flush(page); }, toast: 'Transfer failedDevice lock poisoned', after: async (page) => {
      assert.equal(await text(page, '#live-label'), 'TRANSFER FAILED');
      assert.equal(await text(page, '#progress-eta'), 'Device lock poisoned');
      assert.equal(await text(page, '#source-name'), 'Project', 'the plan keeps its source');
    } },
    { name: 'showing the source', failing: { open_known_location: { error: 'Path gone.' } }, act: async (page) => { await chooseFiles(page); await page.click('#open-source'); await flush(page); }, toast: 'Could not open sourcePath gone.' },
    { name: 'choosing a local folder', failing: { pick_local_destination: { error: 'Portal failed.' } }, act: chooseLocalFolder, toast: 'Could not choose destinationPortal failed.' },
    { name: 'opening the local destination', failing: { pick_local_destination: { value: '/b' }, open_known_location: { error: 'Gone.' } }, act: async (page) => { await chooseLocalFolder(page); await page.click('#open-destination'); await flush(page); }, toast: 'Could not open destinationGone.' },
    { name: 'copying locally', failing: { pick_local_destination: { value: '/b' }, copy_paths_locally: { error: 'Pre-transfer checks need attention: Disk full.' } }, act: async (page) => { await chooseLocalFolder(page); await chooseFiles(page); await page.click('#transfer-button'); await flush(page); }, toast: 'Local copy failedPre-transfer checks need attention: Disk full.', after: async (page) => {
      assert.equal(await text(page, '#live-label'), 'COPY FAILED');
      assert.equal(await page.isHidden('#live-card'), true);
    } },
  ];
  for (const { name, failing, act, toast, after: check } of cases) {
    test(name, async () => {
      const page = await bench.open({ responses: withDevice(failing) });
      await act(page);
      assert.equal(await lastToast(page), toast);
      await check?.(page);
      await closePage(page);
    });
  }

  test('a failing inspection keeps the previous selection', async () => {
    const page = await bench.open({ responses: withDevice({ inspect_paths: [{ value: summary() }, { error: 'Unreadable.' }] }) });
    await chooseFiles(page);
    await chooseFiles(page);
    assert.equal(await text(page, '#source-name'), 'Project');
    assert.equal(await page.isEnabled('#transfer-button'), true);
    await closePage(page);
  });

  test('the opened source and destination name what was chosen', async () => {
    const page = await bench.open({ responses: withDevice({ pick_local_destination: { value: '/home/u/Backup' } }) });
    await chooseFiles(page);
    await page.click('#open-source');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'open_known_location'), { kind: 'source-selection', id: null });
    assert.equal(await lastToast(page), 'Opened source folderProject');
    await chooseLocalFolder(page);
    await page.click('#open-destination');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'open_known_location'), { kind: 'destination-selection', id: null });
    assert.equal(await lastToast(page), 'Opened destinationBackup');
    await closePage(page);
  });
});

describe('reviews of what a selection holds', () => {
  test('sensitive names and links: notices, status line and both dialogs', async () => {
    const links = ['docs/current · target is outside the selected folder', 'cache · linked folder', 'old · broken link (No such file)'];
    const page = await bench.open({
      responses: withDevice({
        inspect_paths: { value: summary({ sensitiveFiles: ['/p/.env', 'C:\\keys\\id_rsa'], linkedFileCount: 2, skippedLinks: links }) },
      }),
    });
    await chooseFiles(page);
    assert.equal(await text(page, '#source-detail'), '3 files · 1.5 KB · 2 linked files resolved · 3 links skipped');
    assert.equal(await text(page, '#sensitive-title'), '2 sensitive files found');
    assert.equal(await text(page, '#sensitive-detail'), 'Review before sending');
    assert.equal(await text(page, '#status-detail'), '3 linked items will be skipped—review before starting');
    assert.equal(await text(page, '#linked-title'), '3 linked items need attention');
    assert.equal(await text(page, '#linked-detail'), 'Linked folders, broken links, and links outside this selection are not copied');

    await page.click('#sensitive-notice');
    assert.equal(await text(page, '#modal-title'), 'Review sensitive files');
    assert.match(await text(page, '#modal-content'), /Native folder exclusions are not supported yet/);
    assert.deepEqual(await page.locator('.review-list li').allTextContents(), ['.env/p/.envINCLUDE', 'id_rsaC:\\keys\\id_rsaINCLUDE']);
    assert.equal(await text(page, '#sensitive-exclude'), 'Exclude all 2');
    assert.equal(await page.isDisabled('#sensitive-exclude'), true);
    await page.click('#sensitive-include');
    assert.equal(await lastToast(page), 'Sensitive files includedThis choice applies only to this transfer.');

    await page.click('#linked-notice');
    assert.equal(await text(page, '#modal-title'), 'Linked-item transfer plan');
    const body = await text(page, '#modal-content');
    assert.match(body, /2 linked files point to data inside this selection\./);
    assert.match(body, /3 links are excluded: linked folders are not expanded/);
    assert.deepEqual(await page.locator('.review-list li').allTextContents(), [
      'docs/currenttarget is outside the selected folderSKIP', 'cachelinked folderSKIP', 'oldbroken link (No such file)SKIP',
    ]);
    assert.doesNotMatch(body, /more skipped links/);
    await closePage(page);
  });

  test('a long link list shows 50 and counts the rest; a single linked file reads in the singular', async () => {
    const links = Array.from({ length: 52 }, (_, i) => `link${i} · linked folder`);
    const page = await bench.open({ responses: withDevice({ inspect_paths: { value: summary({ linkedFileCount: 1, skippedLinks: links }) } }) });
    await chooseFiles(page);
    await page.click('#linked-notice');
    assert.equal(await page.locator('.review-list li').count(), 50);
    assert.match(await text(page, '#modal-content'), /1 linked file points to data/);
    assert.match(await text(page, '#modal-content'), /Plus 2 more skipped links\./);
    await closePage(page);
  });

  test('linked files without skipped links are a plan, not a warning', async () => {
    const page = await bench.open({ responses: withDevice({ inspect_paths: { value: summary({ linkedFileCount: 1 }) } }) });
    await chooseFiles(page);
    assert.equal(await text(page, '#status-detail'), '1 linked file will be copied from the resolved source');
    assert.equal(await text(page, '#linked-title'), '1 linked file resolved safely');
    assert.equal(await text(page, '#linked-detail'), 'The resolved file size and contents will be transferred together');
    await closePage(page);
  });
});

describe('the conflict rule', () => {
  test('desktop shows "Ask me what to do" as keep-both, and saving it unchanged stores "Keep both files"', async () => {
    const page = await bench.open({ storage: { keelwayCourierSettings: { conflictRule: 'Ask me what to do' } } });
    assert.equal(await text(page, '#conflict-rule-button'), 'Keep both files');
    await page.click('#conflict-rule-button');
    const options = await page.locator('#modal-content .radio-choice').allTextContents();
    assert.deepEqual(options.map((option) => option.trim()), [
      'Keep both filesAdd a safe suffix to the incoming copy.',
      'Skip identical filesSHA-256 comparison; requires 0.7.0 on both devices. Different contents keep both.',
    ]);
    assert.equal(await page.isChecked('input[value="Keep both files"]'), true);
    await page.click('#conflict-save');
    assert.equal(await lastToast(page), 'Conflict rule updatedKeep both files');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('keelwayCourierSettings')).conflictRule);
    assert.equal(stored, 'Keep both files');

    await page.click('#conflict-rule-button');
    await page.check('input[value="Skip identical files"]');
    await page.click('#conflict-save');
    assert.equal(await text(page, '#conflict-rule-button'), 'Skip identical files');
    await closePage(page);
  });

  test('outside the shell all three rules are offered', async () => {
    const page = await bench.open({ desktop: false });
    assert.equal(await text(page, '#conflict-rule-button'), 'Ask me what to do');
    await page.click('#conflict-rule-button');
    assert.equal(await page.locator('#modal-content input[name="conflict-rule"]').count(), 3);
    assert.match(await text(page, '#modal-content'), /Compare actual contents, not just file size\./);
    await page.click('#modal-content [data-close-modal]');
    assert.equal(await toasts(page).then((all) => all.length), 0);
    await closePage(page);
  });
});
