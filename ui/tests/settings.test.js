// The sharing panel, the Network safety dialog, the keep-awake line, the Settings page and the
// shared-folder dialogs.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, calls, closePage, emit, flush, lastToast, respond, toasts, until } from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const START = Date.parse('2026-05-01T10:00:00Z');
const lastCall = async (page, name) => (await calls(page)).filter((call) => call.command === name).at(-1)?.args;

describe('sharing panel', () => {
  test('time left rounds up to the minute, reads in hours from one hour, reaches 0 after expiry, and follows status events', async () => {
    const page = await bench.open({
      clock: START,
      responses: { get_network_status: { value: { enabled: true, expiresAt: Math.floor(START / 1000) + 4 * 3600 - 30, reason: '' } } },
    });
    const left = (text) => `Trusted session · ${text} left. Turn off before using public Wi-Fi.`;
    assert.equal(await page.textContent('#network-label'), 'Network sharing on');
    assert.equal(await page.textContent('#network-detail'), left('4 h'));
    assert.equal(await page.textContent('#network-toggle'), 'Turn sharing off');
    assert.equal(await page.evaluate(() => document.getElementById('network-safety').classList.contains('on')), true);
    // Seconds from the start, and what the panel then says. The clock jumps to each, firing each
    // of the page's timers once rather than every tick and poll of four hours.
    const steps = [[60, '3 h 59 min'], [3 * 3600, '1 h'], [3 * 3600 + 60, '59 min'], [4 * 3600, '0 min']];
    let now = 0;
    for (const [at, text] of steps) {
      await page.clock.fastForward((at - now) * 1000);
      now = at;
      assert.equal(await page.textContent('#network-detail'), left(text), `${at} s in`);
    }
    await emit(page, 'network-status-changed', { enabled: false, expiresAt: null, reason: 'The sharing session expired.' });
    assert.equal(await page.textContent('#network-label'), 'Network sharing off');
    assert.equal(await page.textContent('#network-detail'), 'The sharing session expired.');
    await closePage(page);
  });

  test('a session without nearby discovery says so until it ends', async () => {
    const unavailable = 'Nearby discovery is unavailable because no avahi-daemon is running; pair by the address shown with a connection code.';
    const page = await bench.open({
      clock: START,
      responses: {
        get_network_status: { value: { enabled: true, expiresAt: Math.floor(START / 1000) + 3600, reason: '', discoveryUnavailable: unavailable } },
      },
    });
    assert.equal(await page.textContent('#network-detail'), 'Trusted session · 1 h left. Turn off before using public Wi-Fi.');
    assert.equal(await page.isVisible('#network-discovery'), true);
    assert.equal(await page.textContent('#network-discovery'), unavailable);
    await emit(page, 'network-status-changed', { enabled: false, expiresAt: null, reason: 'Sharing was turned off.', discoveryUnavailable: null });
    assert.equal(await page.isVisible('#network-discovery'), false);
    await emit(page, 'network-status-changed', { enabled: true, expiresAt: Math.floor(START / 1000) + 3600, reason: '', discoveryUnavailable: null });
    assert.equal(await page.isVisible('#network-discovery'), false);
    await closePage(page);
  });

  test('turning off sends 60 minutes, re-reads schedules and says so; a failure says so too', async () => {
    const page = await bench.open({
      responses: {
        get_network_status: { value: { enabled: true, expiresAt: 4102444800, reason: '' } },
        set_network_sharing: [{ error: '__KEELWAYCOURIER_RETRYABLE__:Session lock poisoned' }, { value: { enabled: false, expiresAt: null, reason: 'Sharing was turned off.' } }],
      },
    });
    await page.click('#network-toggle');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not stop sharingSession lock poisoned');
    assert.equal(await page.isEnabled('#network-toggle'), true);
    await page.evaluate(() => window.__bench.clearCalls());
    await page.click('#network-toggle');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'set_network_sharing'), { enabled: false, minutes: 60 });
    assert.ok((await page.evaluate(() => window.__bench.names())).includes('get_scheduled_transfers'));
    assert.equal(await lastToast(page), 'Network sharing offConnections and discovery stopped. Queued data is retained; local copies remain available.');
    assert.equal(await page.textContent('#network-detail'), 'Sharing was turned off.');
    await closePage(page);
  });

  test('the Network safety dialog asks for consent, then enables for the chosen time', async () => {
    const page = await bench.open({
      responses: { set_network_sharing: [{ error: 'No IPv4 address is available.' }, { value: { enabled: true, expiresAt: 4102444800, reason: '' } }] },
    });
    await page.click('#network-toggle');
    assert.equal(await page.textContent('#modal-title'), 'Network safety');
    assert.equal(await page.inputValue('#sharing-minutes'), '240');
    assert.equal(await page.isDisabled('#sharing-enable'), true);
    assert.equal(await page.locator('#sharing-off-now').count(), 0);
    await page.check('#sharing-consent');
    assert.equal(await page.isEnabled('#sharing-enable'), true);
    await page.selectOption('#sharing-minutes', '480');
    await page.click('#sharing-enable');
    await flush(page);
    assert.equal(await lastToast(page), 'Sharing remains offNo IPv4 address is available.');
    assert.equal(await page.isEnabled('#sharing-enable'), true);
    await page.click('#sharing-enable');
    await page.waitForSelector('#modal-backdrop', { state: 'hidden' });
    assert.deepEqual(await lastCall(page, 'set_network_sharing'), { enabled: true, minutes: 480 });
    assert.equal(await lastToast(page), 'Trusted-network session enabledEnable sharing on the other computer too. Pending jobs will recheck safety before running.');

    await page.evaluate(async () => (await import('/js/network-safety.js')).openNetworkSafety());
    assert.equal(await page.textContent('#sharing-enable'), 'Session already active');
    await page.check('#sharing-consent');
    assert.equal(await page.isDisabled('#sharing-enable'), true);
    assert.equal(await page.textContent('#sharing-off-now'), 'Turn off now');
    await closePage(page);
  });
});

describe('keep-awake line', () => {
  const cases = [
    [{ value: { enabled: false, active: false } }, 'Keep-awake off · enable in Settings on each computer'],
    [{ value: { enabled: true, active: true } }, 'Keep-awake request active on this device · screen may turn off'],
    [{ value: { enabled: true, active: false } }, 'Keep-awake ready · no active request on this device'],
    [{ value: { enabled: true, active: true, error: 'No inhibitor service.' } }, 'Keep-awake unavailable: No inhibitor service.'],
    [{ error: 'anything' }, 'Keep-awake unavailable: Could not read power protection status'],
  ];
  test('each status has its text on the Settings page and the live card', async () => {
    const page = await bench.open({ hash: '#settings' });
    for (const [status, text] of cases) {
      await respond(page, { get_power_status: status });
      await page.evaluate(async () => (await import('/js/desktop.js')).refreshPowerStatus());
      assert.equal(await page.textContent('#settings-power-status'), text);
      assert.equal(await page.textContent('#queue-power-status'), text);
    }
    await closePage(page);
  });
});

describe('Settings page', () => {
  test('desktop: sections, controls and the reopened section', async () => {
    const page = await bench.open({ hash: '#settings', storage: { keelwayCourierSettings: { conflictRule: 'Ask me what to do' } }, responses: { get_power_status: { value: { enabled: true, active: false } } } });
    assert.equal(await page.isChecked('#keep-awake-setting'), true);
    assert.deepEqual(await page.locator('#conflict-setting option').allTextContents(), ['Keep both files', 'Skip identical files']);
    assert.equal(await page.inputValue('#conflict-setting'), 'Keep both files');
    assert.ok((await page.textContent('#settings-content')).includes('Skip identical uses SHA-256 comparison.'));
    assert.ok(!(await page.textContent('#settings-content')).includes('Windows'));
    await page.click('[data-settings-section="connections"]');
    assert.equal(await page.isVisible('#settings-network-safety'), true);
    assert.equal(await page.isHidden('[data-section="transfers"]'), true);
    assert.equal(await page.locator('#reset-identity').count(), 0);
    await page.click('.nav-button[data-view="activity"]');
    await page.click('#settings-button');
    await page.waitForSelector('#save-settings');
    assert.equal(await page.isVisible('[data-section="connections"]'), true);
    assert.equal(await page.getAttribute('[data-settings-section="connections"]', 'aria-current'), 'page');
    await page.click('#settings-open-connections');
    assert.equal(await page.isVisible('#connections-view'), true);
    await closePage(page);
  });

  test('outside the shell: no keep-awake, sharing or power note; "Ask me what to do" offered', async () => {
    const page = await bench.open({ desktop: false, hash: '#settings' });
    assert.equal(await page.locator('#keep-awake-setting, #settings-network-safety, #settings-power-note').count(), 0);
    assert.deepEqual(await page.locator('#conflict-setting option').allTextContents(), ['Ask me what to do', 'Keep both files', 'Skip identical files']);
    assert.ok((await page.textContent('#settings-content')).includes('Skip identical uses content comparison.'));
    await page.click('#save-settings');
    assert.equal(await lastToast(page), 'Settings saved');
    assert.equal(await page.isHidden('#queue-power-status'), true);
    await closePage(page);
  });

  test('saving: a failed keep-awake change saves nothing; a good save applies retention at once', async () => {
    const old = new Date(Date.now() - 40 * 86400000).toISOString();
    const page = await bench.open({
      hash: '#settings',
      storage: { keelwayCourierActivity: [{ id: 'old', sourceName: 'old', outcome: 'Completed', fileCount: 1, totalBytes: 1, finishedAt: old }] },
      responses: { set_keep_awake: [{ error: 'Keep-awake unavailable: no logind.' }, { value: { enabled: true, active: false } }] },
    });
    await page.check('#keep-awake-setting');
    await page.selectOption('#conflict-setting', 'Skip identical files');
    await page.click('[data-settings-section="app"]');
    await page.selectOption('#retention-setting', '30');
    await page.selectOption('#motion-setting', 'reduce');
    await page.uncheck('#notifications-setting');
    await page.click('#save-settings');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not save settingsKeep-awake unavailable: no logind.');
    const before = await page.evaluate(async () => (await import('/js/state.js')).page.settings);
    assert.deepEqual(before, { conflictRule: 'Ask me what to do', notifications: true, retentionDays: 90, reducedMotion: 'system' });
    assert.equal(await page.isEnabled('#save-settings'), true);

    await page.click('#save-settings');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'set_keep_awake'), { enabled: true });
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('keelwayCourierSettings')));
    assert.deepEqual(stored, { conflictRule: 'Skip identical files', notifications: false, retentionDays: '30', reducedMotion: 'reduce' });
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('force-reduced-motion')), true);
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.activityRecords.length), 0);
    assert.equal(await page.textContent('#conflict-rule-button'), 'Skip identical files');
    await closePage(page);
  });

  test('identity: the problem note, the typed confirmation and the reset', async () => {
    const page = await bench.open({
      hash: '#settings',
      responses: {
        get_identity_error: { value: 'The device identity key is missing from the keyring.' },
        get_paired_devices: { value: [{ id: 'p', displayName: 'Peer', os: 'linux', enabled: true, connectionMode: 'both' }] },
        reset_device_identity: [{ error: 'Keyring locked.' }, { value: { id: 'n', displayName: 'Studio', os: 'linux', fingerprint: '' } }],
      },
    });
    await page.click('[data-settings-section="connections"]');
    assert.match(await page.textContent('#settings-content'), /Device identity needs attention\s*The device identity key is missing from the keyring\./);
    const answers = ['reset', ' RESET', 'RESET', 'RESET'];
    page.on('dialog', (dialog) => dialog.accept(answers.shift()));
    for (let i = 0; i < 2; i += 1) {
      await page.click('#reset-identity');
      await flush(page);
    }
    assert.equal(await lastCall(page, 'reset_device_identity'), undefined);
    await page.click('#reset-identity');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not reset device identityKeyring locked.');
    await respond(page, { get_identity_error: { value: null } });
    await page.click('#reset-identity');
    // The notices told, not those still on screen: a slow machine may see this one leave first.
    await until(async () => (await lastToast(page))?.startsWith('Device identity reset'));
    assert.deepEqual(await lastCall(page, 'reset_device_identity'), { confirmation: 'RESET' });
    assert.equal(await page.isVisible('[data-section="connections"]'), true);
    assert.equal(await page.locator('#reset-identity').count(), 0);
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.pairedDevices.length), 0);
    await closePage(page);
  });

  // A read that failed is no identity problem: it is said as the read it is, offers no reset, and
  // "Try again" reads it again in its place, leaving the unsaved controls as they are.
  describe('a read that failed', () => {
    const REFUSED = { error: '__KEELWAYCOURIER_RETRYABLE__:State lock poisoned' };
    const PROBLEM = 'The device identity key is missing from the keyring.';
    const READS = {
      get_identity_error: { said: "Could not read this device's identity status", answer: { value: PROBLEM } },
      get_approved_destinations: { said: "Could not read this device's approved folders", answer: { value: [{ id: 'f1', name: 'Projects' }] } },
    };
    const problems = (page) =>
      page.locator('[data-section="connections"] .read-problem').evaluateAll((blocks) =>
        blocks.map((block) => [block.querySelector('.read-problem-title').textContent, block.querySelector('.read-problem-reason').textContent]));
    for (const refused of [['get_identity_error'], ['get_approved_destinations'], ['get_identity_error', 'get_approved_destinations']]) {
      test(`${refused.join(' and ')} refused`, async () => {
        const page = await bench.open({ hash: '#settings', responses: Object.fromEntries(refused.map((command) => [command, REFUSED])) });
        await page.waitForSelector('#save-settings');
        await page.selectOption('#conflict-setting', 'Skip identical files');
        await page.click('[data-settings-section="connections"]');
        const said = Object.keys(READS).filter((command) => refused.includes(command)).map((command) => [READS[command].said, 'State lock poisoned']);
        assert.deepEqual((await problems(page)).sort(), said.sort());
        assert.doesNotMatch(await page.textContent('#settings-content'), /Device identity needs attention/);
        assert.equal(await page.locator('#reset-identity').count(), 0);

        await respond(page, Object.fromEntries(refused.map((command) => [command, READS[command].answer])));
        for (const command of refused) {
          await page.click(`[data-section="connections"] .read-problem:has-text(${JSON.stringify(READS[command].said)}) >> text=Try again`);
        }
        await page.waitForFunction(() => !document.querySelector('#settings-content .read-problem'));
        assert.equal(await page.inputValue('#conflict-setting'), 'Skip identical files', 'the unsaved choice stays');
        const identityRead = refused.includes('get_identity_error');
        assert.equal(await page.locator('#reset-identity').count(), identityRead ? 1 : 0);
        if (identityRead) {
          assert.deepEqual(await page.locator('.danger-note').evaluate((note) => [note.querySelector('strong').textContent, note.querySelector('p').textContent]), ['Device identity needs attention', PROBLEM]);
          let asked = null;
          page.once('dialog', (dialog) => {
            asked = dialog.message();
            dialog.dismiss();
          });
          await page.click('#reset-identity');
          await until(() => asked !== null);
          assert.match(asked, /Type RESET to continue\.$/, 'the offered reset asks first');
        } else {
          const folders = await page.evaluate(async () => (await import('/js/state.js')).page.localApprovedDestinations);
          assert.deepEqual(folders, [{ id: 'f1', name: 'Projects' }]);
        }
        await closePage(page);
      });
    }
  });
});

describe('shared-folder dialogs', () => {
  const folders = [
    { id: 'default', name: 'Halcyonbay Received', isDefault: true, enabled: true, browseEnabled: false, allowedPeerIds: [] },
    { id: 'f1', name: 'Projects', isDefault: false, enabled: true, browseEnabled: false, allowedPeerIds: ['p2'] },
  ];
  const devices = [
    { id: 'p1', displayName: 'Laptop', os: 'linux', enabled: true, connectionMode: 'send-only' },
    { id: 'p2', displayName: 'Desk', os: 'linux', enabled: true, connectionMode: 'both' },
  ];
  const openFolder = (page, destinationId) =>
    page.evaluate(async (id) => (await import('/js/folder-sharing.js')).openFolderSharing({ destinationId: id }), destinationId);

  test('the default folder offers only a new default and opening it', async () => {
    const page = await bench.open({ responses: { get_approved_destinations: { value: folders }, choose_receive_folder: [{ value: null }, { value: '/data/in' }] } });
    await openFolder(page, 'default');
    assert.equal(await page.textContent('#modal-title'), 'Manage Halcyonbay Received');
    assert.equal(await page.locator('#folder-pause, #folder-forget, #folder-browse').count(), 0);
    await page.click('#folder-change-default');
    await flush(page);
    assert.equal(await page.isVisible('#modal-backdrop'), true);
    await page.click('#folder-change-default');
    await page.waitForSelector('#modal-backdrop', { state: 'hidden' });
    assert.equal(await lastToast(page), 'Default receiving folder changed/data/in');
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.receiveFolder), '/data/in');
    await closePage(page);
  });

  test('device and subfolder toggles act at once and fall back on failure', async () => {
    const page = await bench.open({
      responses: {
        get_approved_destinations: { value: folders }, get_paired_devices: { value: devices },
        set_destination_peer_access: [{ value: null }, { error: 'That paired device no longer exists' }],
        set_approved_destination_browse: { error: 'State lock poisoned' },
      },
    });
    await openFolder(page, 'f1');
    const boxes = page.locator('[data-peer-index]');
    assert.deepEqual(await boxes.evaluateAll((all) => all.map((box) => box.checked)), [false, true]);
    assert.match(await page.textContent('.peer-list'), /Laptop\s*Send only[\s\S]*Desk\s*Both ways/);
    await boxes.nth(0).check();
    await flush(page);
    assert.equal(await lastToast(page), 'Folder access grantedLaptop');
    assert.deepEqual(await lastCall(page, 'set_destination_peer_access'), { id: 'f1', peerId: 'p1', allowed: true });
    await boxes.nth(1).click();
    await flush(page);
    assert.equal(await boxes.nth(1).isChecked(), true);
    assert.equal(await lastToast(page), 'Could not update device accessThat paired device no longer exists');
    await page.click('#folder-browse');
    await flush(page);
    assert.equal(await page.isChecked('#folder-browse'), false);
    assert.equal(await page.isEnabled('#folder-browse'), true);
    assert.equal(await lastToast(page), 'Could not update folder accessState lock poisoned');
    await closePage(page);
  });

  test('pause, forget (after confirmation), and a folder that is gone', async () => {
    const page = await bench.open({ responses: { get_approved_destinations: { value: folders } } });
    await openFolder(page, 'f1');
    await page.click('#folder-pause');
    await page.waitForSelector('#modal-backdrop', { state: 'hidden' });
    assert.deepEqual(await lastCall(page, 'set_approved_destination_enabled'), { id: 'f1', enabled: false });
    assert.equal(await lastToast(page), 'Sharing pausedProjects');
    const answers = [false, true];
    page.on('dialog', (dialog) => (answers.shift() ? dialog.accept() : dialog.dismiss()));
    await openFolder(page, 'f1');
    await page.click('#folder-forget');
    assert.equal(await lastCall(page, 'forget_approved_destination'), undefined);
    await page.click('#folder-forget');
    await page.waitForSelector('#modal-backdrop', { state: 'hidden' });
    assert.deepEqual(await lastCall(page, 'forget_approved_destination'), { id: 'f1' });
    assert.equal(await lastToast(page), 'Folder forgottenFiles were not changed.');
    await openFolder(page, 'gone');
    assert.equal(await lastToast(page), 'Folder is no longer approvedRefresh Connected locations and try again.');
    await closePage(page);
  });

  test('approving a folder: cancelled chooser, failure, success', async () => {
    const page = await bench.open({
      responses: { add_approved_destination: [{ value: null }, { error: 'Not a folder.' }, { value: { id: 'f9', name: 'Shared', enabled: true } }] },
    });
    const approve = () => page.evaluate(async () => (await import('/js/folder-sharing.js')).openApproveFolderDialog());
    await approve();
    await page.check('#approve-browse');
    const shown = (await toasts(page)).length;
    await page.click('#approve-choose');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'add_approved_destination'), { browseEnabled: true });
    // A cancelled chooser keeps the dialog as the user left it, without a word.
    assert.equal(await page.isVisible('#approve-choose'), true, 'the dialog stays open');
    assert.equal(await page.isEnabled('#approve-choose'), true);
    assert.equal(await page.isChecked('#approve-browse'), true, 'the browsing tick stays');
    assert.equal((await toasts(page)).length, shown);
    await page.click('#modal-close');
    await approve();
    await page.click('#approve-choose');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not approve folderNot a folder.');
    assert.equal(await page.isEnabled('#approve-choose'), true);
    await page.click('#approve-choose');
    await page.waitForSelector('#modal-backdrop', { state: 'hidden' });
    assert.equal(await lastToast(page), 'Folder approvedShared is ready to manage from its … menu.');
    assert.equal((await toasts(page)).length, shown + 2);
    await closePage(page);
  });
});
