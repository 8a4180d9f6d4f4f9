// The page's copies of backend data, the refreshes that reload them, the backend's events and
// the desktop start-up sequence with its timers. What changed is published (changes.js); the
// views that show it render themselves.

import { $, setName, setText } from './dom.js';
import { errorText, named, osName } from './format.js';
import { toast } from './notices.js';
import { invokeDesktop, listenDesktop, quietly, singleFlight } from './bridge.js';
import { mergeHistory } from './history.js';
import { isDesktopApp, page, pausedJobsAsked, takePausedJobs } from './state.js';
import { publish, subscribe } from './changes.js';
import { readRefused, readSucceeded, wasRead } from './reads.js';
import { canSend } from './devices.js';
import { selectRemotePeer } from './remote-destinations.js';

const asList = (value) => (Array.isArray(value) ? value : []);

// Notes how a read of one list went: a refused list keeps its last copy, and its views say so.
function noteRead(list, answer) {
  if (answer.status === 'fulfilled') readSucceeded(list);
  else readRefused(list, answer.reason);
}

export const refreshDesktopDevices = singleFlight(async () => {
  if (!isDesktopApp) return;
  // Each list stands on its own: a refused one keeps its last copy, and its failure still reaches
  // the caller once the others are shown.
  const [paired, discovered, connected] = await Promise.allSettled([
    invokeDesktop('get_paired_devices'),
    invokeDesktop('get_discovered_devices'),
    invokeDesktop('get_connected_devices'),
  ]);
  noteRead('devices', paired);
  noteRead('nearby', discovered);
  noteRead('connected', connected);
  if (paired.status === 'fulfilled') page.pairedDevices = asList(paired.value);
  if (discovered.status === 'fulfilled') page.discoveredDevices = asList(discovered.value);
  if (connected.status === 'fulfilled') page.connectedDevices = asList(connected.value);
  if (page.selectedPeer && paired.status === 'fulfilled') {
    const fresh = page.pairedDevices.find((device) => device.id === page.selectedPeer.id);
    page.selectedPeer = canSend(fresh) ? fresh : null;
  }
  publish('devices');
  const refused = [paired, discovered, connected].find((answer) => answer.status === 'rejected');
  if (refused) throw refused.reason;
});

export const refreshIncomingRequests = singleFlight(async () => {
  if (!isDesktopApp) return;
  const [requests] = await Promise.allSettled([invokeDesktop('get_pending_incoming_transfers')]);
  noteRead('incoming', requests);
  if (requests.status === 'fulfilled') page.pendingIncomingRequests = asList(requests.value);
  publish('incoming');
  if (requests.status === 'rejected') throw requests.reason;
});

const TERMINAL_FOR_CARD = new Set(['Completed', 'Cancelled', 'Declined', 'Failed', 'Blocked', 'Waiting']);

// Lets go of a live job that the schedules say has finished, waits or is blocked.
function reconcileNativeQueueState() {
  const shown = page.displayedNativeJobId;
  const entry = page.desktopSchedules.find(
    (item) =>
      item.id === shown &&
      (page.currentNativeDirection === 'Received' ? item.direction === 'Incoming' : item.direction !== 'Incoming'),
  );
  if (shown && entry && TERMINAL_FOR_CARD.has(entry.status)) {
    page.displayedNativeJobId = null;
    if (page.confirmedNativeJobId === entry.id) page.confirmedNativeJobId = null;
    if (page.currentNativeJobId === entry.id) {
      page.currentNativeJobId = null;
      page.currentNativeQueued = false;
    }
    page.queueTransferActive = false;
  }
  const queuedRunning = page.desktopSchedules.some((item) => item.kind === 'Queued' && item.status === 'Running');
  if (!queuedRunning) {
    page.confirmedNativeJobId = null;
    if (page.currentNativeJobId && page.currentNativeQueued) {
      page.currentNativeJobId = null;
      page.currentNativeQueued = false;
      page.queueTransferActive = false;
    }
  }
}

// Each list stands on its own: a refused one keeps its last copy, and the other is still shown.
// Without the paused list the Queue still shows its sends, paused as last known, or, before the
// list was ever read, as sends whose paused state is unknown.
export const refreshDesktopSchedules = singleFlight(async () => {
  if (!isDesktopApp) return;
  const asked = pausedJobsAsked();
  const [entries, paused] = await Promise.allSettled([
    invokeDesktop('get_scheduled_transfers'),
    invokeDesktop('get_paused_transfers'),
  ]);
  noteRead('paused', paused);
  if (paused.status === 'fulfilled') takePausedJobs(asList(paused.value), asked);
  noteRead('schedules', entries);
  if (entries.status === 'fulfilled') {
    page.desktopSchedules = asList(entries.value).slice().sort((a, b) => Number(a.dueAt) - Number(b.dueAt));
    reconcileNativeQueueState();
  }
  publish('schedules');
});

// A refused history keeps the records last read; Activity says so.
export const loadNativeHistory = singleFlight(async () => {
  if (!isDesktopApp) return;
  const [history] = await Promise.allSettled([invokeDesktop('get_transfer_history')]);
  noteRead('history', history);
  if (history.status === 'rejected') {
    publish('activity');
    return;
  }
  page.activityRecords = mergeHistory(asList(history.value), page.activityRecords, {
    schedules: page.desktopSchedules,
    receiveFolder: page.receiveFolder,
  });
  publish('history');
});

export async function refreshPowerStatus() {
  if (!isDesktopApp) return;
  try {
    const status = await invokeDesktop('get_power_status');
    page.powerStatus = {
      enabled: Boolean(status?.enabled),
      active: Boolean(status?.active),
      error: status?.error ?? null,
    };
  } catch {
    page.powerStatus = {
      enabled: page.powerStatus.enabled,
      active: false,
      error: 'Could not read power protection status',
    };
  }
  publish('power');
}

// The sharing session's status, from a read, an event or the answer to a change: each carries the
// whole status, so each counts as a read of it.
export function takeNetworkStatus(status) {
  if (!status || typeof status !== 'object') return;
  page.networkStatus = status;
  readSucceeded('network');
}

// Whether sharing is 'on' or 'off', or 'unknown' while its status was never read: a failed read
// is no state, and no view shows it as one.
export function sharingState() {
  if (!wasRead('network')) return 'unknown';
  return page.networkStatus.enabled ? 'on' : 'off';
}

// A refused read keeps the status last read; the views say so.
export const refreshNetworkStatus = singleFlight(async () => {
  if (!isDesktopApp) return;
  const [status] = await Promise.allSettled([invokeDesktop('get_network_status')]);
  if (status.status === 'fulfilled') takeNetworkStatus(status.value);
  else readRefused('network', status.reason);
  publish('network');
  if (status.status === 'rejected') throw status.reason;
});

// Event handlers report nothing of their own; a failed re-read keeps the previous data.
function onNetworkStatus(status) {
  takeNetworkStatus(status);
  publish('network');
  const work = [];
  if (!page.networkStatus.enabled && page.currentNativeDirection !== 'Local') {
    page.currentNativeJobId = null;
    page.currentNativeQueued = false;
    page.confirmedNativeJobId = null;
    page.queueTransferActive = false;
    work.push(refreshDesktopSchedules());
  }
  return quietly(Promise.all(work).then(() => refreshDesktopDevices()));
}

function onIncomingDecided(requestId) {
  // Heard before the request leaves the list, so a dialog showing it can tell why it goes.
  publish('incoming-transfer-decided', requestId);
  page.pendingIncomingRequests = page.pendingIncomingRequests.filter((request) => request.id !== requestId);
  return quietly(Promise.all([refreshIncomingRequests(), refreshDesktopSchedules()]));
}

const onSchedulesChanged = () =>
  quietly(Promise.all([refreshDesktopSchedules(), refreshIncomingRequests(), loadNativeHistory()]));

// An event that only a view acts on is passed on to it as it came.
const passOn = (event) => [event, (payload) => publish(event, payload)];

const FIRST_EVENTS = [
  ['devices-changed', () => quietly(refreshDesktopDevices())],
  passOn('pairing-confirmation-required'),
  ['network-status-changed', onNetworkStatus],
  passOn('preflight-result'),
  passOn('destination-approval-requested'),
  passOn('incoming-transfer-requested'),
  ['incoming-transfer-decided', onIncomingDecided],
];
const LATER_EVENTS = [
  passOn('transfer-progress'),
  ['schedules-changed', onSchedulesChanged],
];

// A handler that throws must not break the bridge's delivery of later events.
const guarded = (handler) => (payload) => {
  try {
    return handler(payload);
  } catch (error) {
    console.warn(error);
    return undefined;
  }
};

function showDesktopTexts() {
  setText($('#schedule-intro'), 'Schedules persist on this device and wait safely when a paired computer is offline.');
  setText($('#schedule-empty-hint'), 'Choose real files and either a paired computer or local destination, then save a schedule.');
  setText($('#activity-intro'), 'Real immediate and scheduled transfers performed by this device.');
}

async function loadEverything() {
  const [info, folder, version] = await Promise.all([
    invokeDesktop('get_device_info'),
    invokeDesktop('get_receive_folder'),
    invokeDesktop('get_app_version'),
  ]);
  page.localDeviceInfo = info;
  page.receiveFolder = typeof folder === 'string' ? folder : '';
  page.installedAppVersion = version === null || version === undefined ? '' : String(version);

  setText($('#speed-caption'), 'Live speed');
  await refreshPowerStatus();

  setText($('#app-version'), `v.${page.installedAppVersion}`);
  $('#open-receive-folder').hidden = false;
  const name = String(info?.displayName ?? '');
  setName($('#source-device-name'), name);
  setName($('#this-device-name'), name);
  $('#this-device-detail').innerHTML = `<span class="online-dot" aria-hidden="true"></span> ${named`This ${osName(info?.os)} device`.html}`;

  await refreshDesktopDevices();
  if (!page.selectedPeer) {
    const first = page.pairedDevices.find(canSend);
    if (first) quietly(selectRemotePeer(first.id));
  }
  await publish('folders');
  await refreshIncomingRequests();
  await refreshDesktopSchedules();
  await loadNativeHistory();
  publish('loaded');
  showDesktopTexts();
}

// What start-up had to mend (a state restored from its backup), said once: the backend hands each
// notice out a single time. It stays until dismissed, since settings saved after the backup may
// have gone back.
async function showStartupNotices() {
  const notices = await invokeDesktop('take_startup_notices');
  for (const notice of Array.isArray(notices) ? notices : []) {
    toast('Recovered at start-up', String(notice), { stays: true });
  }
}

// The readers of the lists a view may ask to read again.
const READERS = {
  schedules: refreshDesktopSchedules,
  paused: refreshDesktopSchedules,
  history: loadNativeHistory,
  devices: refreshDesktopDevices,
  nearby: refreshDesktopDevices,
  connected: refreshDesktopDevices,
  incoming: refreshIncomingRequests,
  network: refreshNetworkStatus,
};

let timers = [];

// The desktop start-up: load, subscribe, then poll. A failure while loading is reported, but the
// subscriptions and timers are still installed so the page recovers as soon as the backend
// answers; after the last subscription the schedules are read again, so a change made between
// the first load and the subscription is not missed.
export async function initializeDesktopCompanion() {
  if (!isDesktopApp) return;
  subscribe('read-again', (list) => READERS[list] && quietly(READERS[list]()));
  let reported = false;
  const attempt = async (step) => {
    try {
      await step();
    } catch (error) {
      console.error('Desktop companion initialization failed', error);
      if (!reported) {
        toast('Desktop service unavailable', errorText(error));
        publish('startup-failed', errorText(error));
      }
      reported = true;
    }
  };
  await attempt(loadEverything);
  await attempt(showStartupNotices);
  for (const [event, handler] of FIRST_EVENTS) await attempt(() => listenDesktop(event, guarded(handler)));
  await attempt(refreshNetworkStatus);
  for (const [event, handler] of LATER_EVENTS) await attempt(() => listenDesktop(event, guarded(handler)));
  await attempt(() => onSchedulesChanged());
  timers = [
    setInterval(() => quietly(refreshDesktopDevices()), 5000),
    setInterval(() => publish('second'), 1000),
    setInterval(() => quietly(refreshPowerStatus()), 2000),
  ];
}

export const desktopTimerCount = () => timers.length;
