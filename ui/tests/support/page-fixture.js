// The page-wide checks' fixture: hostile strings in every field the backend gives the page, the
// views and the dialogs and menus opened the way the user opens them, and the checks run on
// each (no injected markup, valid live markup, no horizontal overflow).

import assert from 'node:assert/strict';
import { HtmlValidate } from 'html-validate';
import { emit, flush } from './bench.js';

const NOW_S = Math.floor(Date.now() / 1000);
export const HOSTILE = `<img src=x onerror="window.__pwned=1">"'&<script>window.__pwned=2</script>`;
export const RTL = '\u202Egpj.exe';
// Characters that draw nothing: a zero-width space, a word joiner, a soft hyphen.
export const UNSEEN = 'Lap\u200Btop\u2060\u00AD';
const LONG = 'x'.repeat(240);
export const name = (tag) => `${tag} ${HOSTILE} ${RTL} ${UNSEEN} ${LONG}`;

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
const schedule = (id, extra) => ({
  id, kind: 'Scheduled', status: 'Scheduled', direction: 'Outgoing', peerId: devices[0].id, peerName: name('peer'), sourceName: name(`source ${id}`),
  destinationName: name('dest'), fileCount: 2, totalBytes: 10, transferredBytes: 5, transferredFiles: 1, dueAt: NOW_S + 600, createdAt: NOW_S - 60,
  finishedAt: null, detail: name('schedule detail'), attempts: 1, nextAttemptAt: NOW_S + 30, paths: [name('/p')], destination: null, ...extra,
});
const folders = [
  { id: 'default', name: name('default'), isDefault: true, enabled: true, browseEnabled: false, allowedPeerIds: [] },
  { id: `f"'<>`, name: name('folder'), isDefault: false, enabled: true, browseEnabled: true, allowedPeerIds: [devices[0].id] },
];
export const hostileBackend = {
  get_device_info: { value: { id: 'me', displayName: name('me'), os: name('myos'), fingerprint: '' } },
  get_receive_folder: { value: name('/recv') },
  get_app_version: { value: HOSTILE },
  get_paired_devices: { value: devices },
  get_discovered_devices: { value: [{ id: devices[0].id, displayName: name('found'), os: 'linux', address: '127.0.0.1:9' }] },
  get_network_status: { value: { enabled: false, expiresAt: null, reason: name('reason') } },
  get_power_status: { value: { enabled: true, active: false, error: name('power') } },
  get_transfer_history: { value: historyRecords },
  get_scheduled_transfers: { value: [
    { id: historyRecords[0].jobId, kind: 'Queued', status: 'Failed', direction: 'Outgoing', peerId: devices[0].id, sourceName: name('s'), destinationName: name('d'), dueAt: 1, paths: [name('/p')] },
    schedule(`q"'<>`, { kind: 'Queued', status: 'Waiting', remoteDestinationName: name('remote') }),
    schedule(`b"'<>`, { kind: 'Queued', status: 'Blocked' }),
    schedule(`i"'<>`, { kind: 'Queued', direction: 'Incoming' }),
    schedule(`s"'<>`, { status: 'Waiting', attempts: 2 }),
    schedule(`c"'<>`, { status: 'Completed', direction: 'Incoming', finishedAt: NOW_S - 5 }),
  ] },
  get_pending_incoming_transfers: { value: [] },
  get_remote_destinations: { value: [
    { id: 'default', name: name('remote default'), isDefault: true, enabled: true, browseEnabled: false, allowedPeerIds: [] },
    { id: `d"'<>`, name: name('remote folder'), isDefault: false, enabled: true, browseEnabled: true, allowedPeerIds: [] },
  ] },
  get_local_destination_children: { value: { destinationId: 'x', relativePath: '', entries: [{ name: name('child'), relativePath: name('child') }] } },
  pick_source_files: { value: [name('/src')] },
  inspect_paths: { value: { sourceName: name('selection'), fileCount: 2, totalBytes: 10, sensitiveFiles: [name('/secret/.env')], linkedFileCount: 1, skippedLinks: [`${name('link')} · ${name('reason')}`] } },
  create_pairing_code: { value: { code: '123456', expiresAt: NOW_S + 600 } },
  get_local_addresses: { value: [name('address')] },
  get_transfer_ledger: { value: ledger },
  get_identity_error: { value: name('identity') },
  get_approved_destinations: { value: folders },
  open_known_location: { error: `__KEELWAYCOURIER_RETRYABLE__:${name('error')}` },
  export_transfer_ledger: { value: name('/saved') },
};

export const VIEWS = ['transfer', 'queue', 'schedule', 'activity', 'connections', 'settings'];
export const showView = async (page, view) => {
  if (view === 'settings') {
    await page.click((await page.isVisible('#toolbar-settings')) ? '#toolbar-settings' : '#band-settings');
    await page.waitForSelector('#save-settings');
  } else {
    await page.evaluate(async (v) => (await import('/js/views.js')).setView(v), view);
  }
};

// The dialogs of this part, each opened the way the user opens it.
export const DIALOGS = {
  // With sharing on, as the pairing dialog's opener leaves it, the switch turns sharing off instead.
  'network safety': async (page) => {
    await page.evaluate(async () => { (await import('/js/state.js')).page.networkStatus.enabled = false; });
    await page.click('#network-toggle');
  },
  'export history': async (page) => { await showView(page, 'activity'); await page.click('#export-history'); },
  'details with ledger': async (page) => {
    await showView(page, 'activity');
    await page.click('#activity-list li:first-child [data-action="details"]');
    await page.waitForSelector('.ledger-table');
  },
  'retry send': async (page) => { await showView(page, 'activity'); await page.click('#activity-list li:first-child [data-action="retry"]'); },
  'approve folder': (page) => page.evaluate(async () => (await import('/js/folder-sharing.js')).openApproveFolderDialog()),
  'manage folder': (page) => page.evaluate(async (id) => (await import('/js/folder-sharing.js')).openFolderSharing({ destinationId: id }), folders[1].id),
  'manage default folder': (page) => page.evaluate(async () => (await import('/js/folder-sharing.js')).openFolderSharing({ destinationId: 'default' })),
};

const withDevice = (page) => page.evaluate(async (id) => (await import('/js/remote-destinations.js')).selectRemotePeer(id), devices[0].id);
const chooseFiles = async (page) => {
  await showView(page, 'transfer');
  await page.click('#choose-source');
  await page.click('[data-source-kind="files"]');
  await flush(page);
};
const inView = (view, selector) => async (page) => {
  await showView(page, view);
  await page.click(selector);
};
export const hostileProgress = { payloadDelta: 5, jobId: HOSTILE, direction: 'Local', status: 'Transferring', sourceName: name('live'), peerName: name('live peer'), currentFile: name('current'), bytesDone: 5, totalBytes: 10, filesDone: 1, totalFiles: 2, message: name('message') };

// The dialogs of the Transfer, Queue, Schedule and Connections views and of the location browser.
Object.assign(DIALOGS, {
  'choose source': inView('transfer', '#choose-source'),
  'destination choices': async (page) => { await withDevice(page); await inView('transfer', '#destination-device-change')(page); },
  'sensitive review': async (page) => { await chooseFiles(page); await page.click('#sensitive-notice'); },
  'linked plan': async (page) => { await chooseFiles(page); await page.click('#linked-notice'); },
  'conflict rule': inView('transfer', '#conflict-rule-button'),
  'remote destination': async (page) => { await withDevice(page); await inView('transfer', '#open-destination')(page); },
  'destination choice list': async (page) => {
    await DIALOGS['remote destination'](page);
    await page.click('#destination-choose-another');
    await page.waitForSelector('[data-destination-index]');
  },
  'schedule a transfer': async (page) => { await withDevice(page); await chooseFiles(page); await page.click('#schedule-button'); },
  'cancel the transfer': async (page) => {
    await emit(page, 'transfer-progress', hostileProgress);
    await inView('queue', '#cancel-button')(page);
  },
  'incoming request': (page) => emit(page, 'incoming-transfer-requested', { id: HOSTILE, jobId: `q"'<>`, peerId: devices[0].id, peerName: name('asker'), sourceName: name('asked'), fileCount: 3, totalBytes: 30, destinationName: name('into'), requestedAt: NOW_S, status: 'Pending' }),
  pairing: async (page) => {
    await page.evaluate(async () => { (await import('/js/state.js')).page.networkStatus.enabled = true; });
    await inView('connections', '#connect-device')(page);
    await page.click('#pair-create-code');
    await flush(page);
  },
  'compare codes': async (page) => {
    await emit(page, 'pairing-confirmation-required', { pendingId: HOSTILE, sas: HOSTILE, device: { displayName: name('pairing'), os: 'linux' }, message: '' });
    await inView('connections', '#request-list [data-pending-id]')(page);
  },
  'connection settings': async (page) => {
    await inView('connections', '#active-list [data-connection-menu]')(page);
    await page.click('#connection-menu >> text=Connection settings');
    await page.waitForSelector('#connection-save');
  },
  'forget a device': async (page) => {
    await inView('connections', '#active-list [data-connection-menu]')(page);
    await page.click('#connection-menu >> text=Forget device');
  },
  'destination request': (page) => emit(page, 'destination-approval-requested', { requestId: HOSTILE, peerName: name('requester') }),
  'local folder': async (page) => { await inView('transfer', '#destination-device-change')(page); await page.click('#choose-local-copy'); },
});
// Dialogs whose texts are all the page's own (a schedule's destination is the value of a field).
export const WITHOUT_HOSTILE_TEXT = ['network safety', 'export history', 'approve folder', 'choose source', 'conflict rule', 'cancel the transfer', 'local folder', 'schedule a transfer'];

// The menus of the Connections view and the location browser.
export const MENUS = {
  'folder menu': async (page) => {
    await showView(page, 'transfer');
    await page.click('#location-list [role="option"] >> nth=1', { button: 'right' });
  },
  'connection menu': inView('connections', '#active-list [data-connection-menu]'),
};
export const closeMenu = (page) => page.keyboard.press('Escape');

const injected = (page) => page.evaluate(() => ({
  pwned: window.__pwned ?? null,
  images: document.querySelectorAll('img').length,
  scripts: document.querySelectorAll('script').length,
}));
export const noInjection = async (page, where) => assert.deepEqual(await injected(page), { pwned: null, images: 0, scripts: 1 }, where);
// The live document, as the scripts left it, is valid too. A serialised document writes boolean
// attributes as hidden="", a style a script set and cleared as style="", and keeps the spaces of
// text, none of which is a fault; the styles a
// script sets are a notice's place in the notices' list, its order, and the room a notice or a
// read problem keeps, its min-height; the notices' room above a resting pointer, their max-height;
// and where a dialog redrawn in place keeps its top and height, --kept-top and --kept-height, and
// the room above its actions, their margin-top.
const liveValidator = new HtmlValidate({
  extends: ['html-validate:recommended'],
  rules: {
    'attribute-boolean-style': 'off', 'attribute-empty-style': 'off', 'no-trailing-whitespace': 'off',
    'no-inline-style': ['error', { allowedProperties: ['display', 'order', 'min-height', 'max-height', 'margin-top', '--kept-top', '--kept-height'] }],
  },
});
export const validLive = async (page, where) => {
  const html = `<!DOCTYPE html>${await page.evaluate(() => document.documentElement.outerHTML)}`.replaceAll(' style=""', '');
  const report = await liveValidator.validateString(html);
  const messages = report.results.flatMap((result) => result.messages.map((m) => `${m.ruleId} ${m.message} at ${m.selector}`));
  assert.deepEqual(messages, [], where);
};
export const noOverflow = async (page, where) => {
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(widths[0] <= widths[1], `${where}: page is ${widths[0]} px wide in a ${widths[1]} px window`);
};
