// Markup validity, accessibility of every view and dialog, layouts at three window sizes, and a
// fixture of hostile strings carried through every view and dialog.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { HtmlValidate } from 'html-validate';
import { Bench, closePage, emit, flush, runAxe, screenshot, uiRoot } from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const NOW_S = Math.floor(Date.now() / 1000);
const HOSTILE = `<img src=x onerror="window.__pwned=1">"'&<script>window.__pwned=2</script>`;
const RTL = '\u202Egpj.exe';
const LONG = 'x'.repeat(240);
const name = (tag) => `${tag} ${HOSTILE} ${RTL} ${LONG}`;

const devices = [
  { id: `p1"'<>`, displayName: name('device'), os: name('os'), enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: true },
];
const historyRecords = [
  { recordId: `r1"]'<`, jobId: `job"]'<>${HOSTILE}`, direction: 'Sent', sourceName: name('source'), peerName: name('peer'), localPath: name('/path'), bytesTransferred: 10, filesTransferred: 1, outcome: 'Failed', detail: name('detail'), finishedAt: NOW_S - 10, renamedFiles: [{ source: name('from'), destination: name('to') }] },
  { recordId: 'r2', jobId: 'j2', direction: 'Received', sourceName: name('incoming'), peerName: name('peer'), bytesTransferred: 10, filesTransferred: 1, outcome: 'Completed', detail: '', finishedAt: NOW_S - 20, reused: { bytes: 5, files: 1 } },
];
const ledger = {
  header: {}, totalEntries: 2, truncated: true,
  trailer: { verified: false, logError: name('log error') },
  attempts: [{ attempt: 1, startedAt: NOW_S - 100, entries: 1, trailer: { outcome: name('outcome') } }, { attempt: 2, startedAt: NOW_S - 50, entries: 1 }],
  entries: [
    { attempt: 1, path: name('file'), localPath: name('/local'), originalPath: name('orig'), size: 5, sha256: HOSTILE, outcome: name('result') },
    { attempt: 2, path: 'plain.txt', size: 5, sha256: 'ab'.repeat(32), outcome: 'Committed' },
  ],
};
const folders = [
  { id: 'default', name: name('default'), isDefault: true, enabled: true, browseEnabled: false, allowedPeerIds: [] },
  { id: `f"'<>`, name: name('folder'), isDefault: false, enabled: true, browseEnabled: true, allowedPeerIds: [devices[0].id] },
];
const hostileBackend = {
  get_device_info: { value: { id: 'me', displayName: name('me'), os: name('myos'), fingerprint: '' } },
  get_receive_folder: { value: name('/recv') },
  get_app_version: { value: HOSTILE },
  get_paired_devices: { value: devices },
  get_discovered_devices: { value: [{ id: devices[0].id, displayName: name('found'), os: 'linux', address: '127.0.0.1:9' }] },
  get_network_status: { value: { enabled: false, expiresAt: null, reason: name('reason') } },
  get_power_status: { value: { enabled: true, active: false, error: name('power') } },
  get_transfer_history: { value: historyRecords },
  get_scheduled_transfers: { value: [{ id: historyRecords[0].jobId, kind: 'Queued', status: 'Failed', direction: 'Outgoing', peerId: devices[0].id, sourceName: name('s'), destinationName: name('d'), dueAt: 1, paths: [name('/p')] }] },
  get_transfer_ledger: { value: ledger },
  get_identity_error: { value: name('identity') },
  get_approved_destinations: { value: folders },
  open_known_location: { error: `__KEELWAYCOURIER_RETRYABLE__:${name('error')}` },
  export_transfer_ledger: { value: name('/saved') },
};

const VIEWS = ['transfer', 'queue', 'schedule', 'activity', 'connections', 'settings'];
const showView = async (page, view) => {
  if (view === 'settings') {
    await page.click((await page.isVisible('#toolbar-settings')) ? '#toolbar-settings' : '#band-settings');
    await page.waitForSelector('#save-settings');
  } else {
    await page.evaluate(async (v) => (await import('/js/frame.js')).setView(v), view);
  }
};

// The dialogs of this part, each opened the way the user opens it.
const DIALOGS = {
  'network safety': (page) => page.click('#network-toggle'),
  'export history': async (page) => { await showView(page, 'activity'); await page.click('#export-history'); },
  'details with ledger': async (page) => {
    await showView(page, 'activity');
    await page.click('#activity-list li:first-child [data-action="details"]');
    await page.waitForSelector('.ledger-table');
  },
  'retry send': async (page) => { await showView(page, 'activity'); await page.click('#activity-list li:first-child [data-action="retry"]'); },
  'approve folder': (page) => page.evaluate(async () => (await import('/js/settings.js')).openApproveFolderDialog()),
  'manage folder': (page) => page.evaluate(async (id) => (await import('/js/settings.js')).openFolderSharing({ destinationId: id }), folders[1].id),
  'manage default folder': (page) => page.evaluate(async () => (await import('/js/settings.js')).openFolderSharing({ destinationId: 'default' })),
};

const injected = (page) => page.evaluate(() => ({
  pwned: window.__pwned ?? null,
  images: document.querySelectorAll('img').length,
  scripts: document.querySelectorAll('script').length,
}));
const noInjection = async (page, where) => assert.deepEqual(await injected(page), { pwned: null, images: 0, scripts: 1 }, where);
// The live document, as the scripts left it, is valid too. A serialised document writes boolean
// attributes as hidden="" and keeps the spaces of text, neither of which is a fault.
const liveValidator = new HtmlValidate({
  extends: ['html-validate:recommended'],
  rules: { 'attribute-boolean-style': 'off', 'attribute-empty-style': 'off', 'no-trailing-whitespace': 'off' },
});
const validLive = async (page, where) => {
  const html = `<!DOCTYPE html>${await page.evaluate(() => document.documentElement.outerHTML)}`;
  const report = await liveValidator.validateString(html);
  const messages = report.results.flatMap((result) => result.messages.map((m) => `${m.ruleId} ${m.message}`));
  assert.deepEqual(messages, [], where);
};
const noOverflow = async (page, where) => {
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(widths[0] <= widths[1], `${where}: page is ${widths[0]} px wide in a ${widths[1]} px window`);
};

test('the page is valid HTML', async () => {
  const validator = new HtmlValidate({ extends: ['html-validate:recommended'] });
  const report = await validator.validateFile(path.join(uiRoot, 'index.html'));
  const messages = report.results.flatMap((result) => result.messages.map((m) => `${m.line}: ${m.ruleId} ${m.message}`));
  assert.deepEqual(messages, []);
});

describe('hostile strings', () => {
  test('stay text in every view and dialog, with valid markup and no policy violation', async () => {
    const page = await bench.open({ responses: hostileBackend });
    await emit(page, 'pairing-confirmation-required', { pendingId: HOSTILE, sas: HOSTILE, device: { displayName: name('pairing'), os: 'linux' }, message: '' });
    await flush(page);
    assert.equal(await page.textContent('#app-version'), `v.${HOSTILE}`);
    assert.ok((await page.textContent('#this-device-name')).includes(HOSTILE));
    assert.ok((await page.textContent('#paired-device-list')).includes(HOSTILE));
    assert.ok((await page.textContent('#network-detail')).includes(HOSTILE));
    for (const view of VIEWS) {
      await showView(page, view);
      await noInjection(page, view);
      await validLive(page, view);
    }
    for (const section of ['transfers', 'connections', 'app']) {
      await page.click(`[data-settings-section="${section}"]`);
      await noInjection(page, section);
    }
    assert.ok((await page.textContent('[data-section="connections"]')).includes(HOSTILE));
    for (const [label, open] of Object.entries(DIALOGS)) {
      await open(page);
      await flush(page);
      if (!['network safety', 'export history', 'approve folder'].includes(label)) {
        assert.ok((await page.textContent('#modal-content')).includes(HOSTILE), label);
      }
      await noInjection(page, label);
      await validLive(page, label);
      await page.click('#modal-close');
    }
    await showView(page, 'activity');
    await page.click('#activity-list li:first-child [data-action="open-location"]');
    await page.fill('#activity-search', HOSTILE);
    await flush(page);
    await noInjection(page, 'toasts and search');
    assert.ok((await page.locator('.toast').allTextContents()).some((text) => text.includes(`Could not open file locationerror ${HOSTILE}`)));
    await closePage(page);
  });
});

describe('accessibility', () => {
  test('every view, settings section and dialog passes axe', async () => {
    const page = await bench.open({ responses: hostileBackend });
    for (const view of VIEWS) {
      await showView(page, view);
      await runAxe(page, `${view} view`);
    }
    for (const section of ['connections', 'app']) {
      await page.click(`[data-settings-section="${section}"]`);
      await runAxe(page, `${section} settings`);
    }
    for (const [label, open] of Object.entries(DIALOGS)) {
      await open(page);
      await flush(page);
      await runAxe(page, `${label} dialog`);
      await page.keyboard.press('Escape');
    }
    await page.evaluate(async () => (await import('/js/frame.js')).toast('Notice', 'Detail'));
    await runAxe(page, 'a toast');
    await closePage(page);
  });

  test('outside the shell the views pass axe too', async () => {
    const page = await bench.open({ desktop: false, hash: '#settings' });
    for (const view of VIEWS) {
      await showView(page, view);
      await runAxe(page, `${view} view, browser only`);
    }
    await closePage(page);
  });
});

describe('layouts', () => {
  const sizes = [[1320, 860], [980, 680], [320, 640]];
  for (const [width, height] of sizes) {
    test(`${width}×${height}: no view or dialog is wider than the window`, async () => {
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
      await closePage(page);
    });
  }
});
