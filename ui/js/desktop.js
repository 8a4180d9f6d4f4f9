// The page's copies of backend data, the refreshes that reload them, the backend's events and
// the desktop start-up sequence with its timers.

import { $, setText } from './dom.js';
import { errorText, osName } from './format.js';
import { isModalOpen, toast } from './frame.js';
import { invokeDesktop, listenDesktop, singleFlight } from './bridge.js';
import { mergeHistory } from './history.js';
import { isDesktopApp, page } from './state.js';
import { initializeActivityReadState, renderActivity } from './activity.js';
import { refreshPowerStatus, renderNetworkSafety } from './settings.js';
import { renderTransferRate } from './live.js';
import { renderDesktopDevices, selectRemotePeer } from './transfer.js';
import {
  applyNativeProgress, refreshRetryCountdowns, renderDesktopQueue, renderPreflightResult,
  reviewIncomingRequest, surfaceIncomingRequest,
} from './queue.js';
import { renderPastSchedules, renderSchedules } from './schedule.js';
import { queueConnectionRequest, renderConnections } from './connections.js';
import { refreshLocationBrowser, showStartupFailure } from './locations.js';
import { openDestinationApproval } from './remote-destinations.js';

const asList = (value) => (Array.isArray(value) ? value : []);
const canSend = (device) => device?.enabled && device.connectionMode !== 'receive-only';

export const refreshDesktopDevices = singleFlight(async () => {
  if (!isDesktopApp) return;
  const [paired, discovered] = await Promise.all([
    invokeDesktop('get_paired_devices'),
    invokeDesktop('get_discovered_devices'),
  ]);
  page.pairedDevices = asList(paired);
  page.discoveredDevices = asList(discovered);
  if (page.selectedPeer) {
    const fresh = page.pairedDevices.find((device) => device.id === page.selectedPeer.id);
    page.selectedPeer = canSend(fresh) ? fresh : null;
  }
  renderDesktopDevices();
  renderConnections();
});

export const refreshIncomingRequests = singleFlight(async () => {
  if (!isDesktopApp) return;
  page.pendingIncomingRequests = asList(await invokeDesktop('get_pending_incoming_transfers'));
  renderDesktopQueue();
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

export const refreshDesktopSchedules = singleFlight(async () => {
  if (!isDesktopApp) return;
  try {
    const entries = asList(await invokeDesktop('get_scheduled_transfers'));
    page.desktopSchedules = entries.slice().sort((a, b) => Number(a.dueAt) - Number(b.dueAt));
    reconcileNativeQueueState();
    renderSchedules();
    renderPastSchedules();
    renderDesktopQueue();
  } catch (error) {
    console.error('Could not load desktop schedules', error);
  }
});

export const loadNativeHistory = singleFlight(async () => {
  if (!isDesktopApp) return;
  try {
    const history = asList(await invokeDesktop('get_transfer_history'));
    page.activityRecords = mergeHistory(history, page.activityRecords, {
      schedules: page.desktopSchedules,
      receiveFolder: page.receiveFolder,
    });
    initializeActivityReadState();
    renderActivity();
  } catch (error) {
    console.error('Could not load desktop transfer history', error);
  }
});

// Event handlers report nothing of their own; a failed re-read keeps the previous data.
const quietly = (promise) => Promise.resolve(promise).catch((error) => console.warn(error));

function onNetworkStatus(status) {
  if (status && typeof status === 'object') page.networkStatus = status;
  renderNetworkSafety();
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
  page.pendingIncomingRequests = page.pendingIncomingRequests.filter((request) => request.id !== requestId);
  return quietly(Promise.all([refreshIncomingRequests(), refreshDesktopSchedules()]));
}

const onSchedulesChanged = () =>
  quietly(Promise.all([refreshDesktopSchedules(), refreshIncomingRequests(), loadNativeHistory()]));

const FIRST_EVENTS = [
  ['devices-changed', () => quietly(refreshDesktopDevices())],
  ['pairing-confirmation-required', (payload) => queueConnectionRequest(payload)],
  ['network-status-changed', onNetworkStatus],
  ['preflight-result', (payload) => renderPreflightResult(payload)],
  ['destination-approval-requested', (payload) => openDestinationApproval(payload)],
  ['incoming-transfer-requested', (payload) => surfaceIncomingRequest(payload)],
  ['incoming-transfer-decided', onIncomingDecided],
];
const LATER_EVENTS = [
  ['transfer-progress', (payload) => applyNativeProgress(payload)],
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
  setText($('#source-device-name'), name);
  setText($('#this-device-name'), name);
  const detail = $('#this-device-detail');
  detail.innerHTML = '<span class="online-dot" aria-hidden="true"></span> ';
  detail.append(`This ${osName(info?.os)} device`);

  await refreshDesktopDevices();
  if (!page.selectedPeer) {
    const first = page.pairedDevices.find(canSend);
    if (first) quietly(selectRemotePeer(first.id));
  }
  await refreshLocationBrowser();
  await refreshIncomingRequests();
  await refreshDesktopSchedules();
  await loadNativeHistory();
  if (page.pendingIncomingRequests.length > 0 && !isModalOpen()) {
    reviewIncomingRequest(page.pendingIncomingRequests[0]);
  }
  showDesktopTexts();
}

// What start-up had to mend (a state restored from its backup), said once: the backend hands each
// notice out a single time.
async function showStartupNotices() {
  const notices = await invokeDesktop('take_startup_notices');
  for (const notice of Array.isArray(notices) ? notices : []) {
    toast('Recovered at start-up', String(notice));
  }
}

let timers = [];

// The desktop start-up: load, subscribe, then poll. A failure while loading is reported, but the
// subscriptions and timers are still installed so the page recovers as soon as the backend
// answers; after the last subscription the schedules are read again, so a change made between
// the first load and the subscription is not missed.
export async function initializeDesktopCompanion() {
  if (!isDesktopApp) return;
  let reported = false;
  const attempt = async (step) => {
    try {
      await step();
    } catch (error) {
      console.error('Desktop companion initialization failed', error);
      if (!reported) {
        toast('Desktop service unavailable', errorText(error));
        showStartupFailure(errorText(error));
      }
      reported = true;
    }
  };
  await attempt(loadEverything);
  await attempt(showStartupNotices);
  for (const [event, handler] of FIRST_EVENTS) await attempt(() => listenDesktop(event, guarded(handler)));
  await attempt(async () => {
    const status = await invokeDesktop('get_network_status');
    if (status && typeof status === 'object') page.networkStatus = status;
    renderNetworkSafety();
  });
  for (const [event, handler] of LATER_EVENTS) await attempt(() => listenDesktop(event, guarded(handler)));
  await attempt(() => onSchedulesChanged());
  timers = [
    setInterval(() => quietly(refreshDesktopDevices()), 5000),
    setInterval(refreshRetryCountdowns, 1000),
    setInterval(renderNetworkSafety, 1000),
    setInterval(() => quietly(refreshPowerStatus()), 2000),
    setInterval(renderTransferRate, 1000),
  ];
}

export const desktopTimerCount = () => timers.length;
