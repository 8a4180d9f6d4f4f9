// The page's state, one object shared by the views: copies of backend data, the live-job
// tracking, and what the page keeps in its own store. Loaded once when the module starts.

import {
  KEYS, applyRetention, overlaySettings, readStoredJson, reviveActivity, revivePastSchedules,
  reviveReadState, trimReadIds, writeStoredJson,
} from './storage.js';

const bridge = globalThis.window?.__HALCYONBAY__;

export const desktopApi = bridge && typeof bridge === 'object' ? bridge : undefined;
export const isDesktopApp = typeof desktopApi?.invoke === 'function';

export const page = {
  // Backend copies (desktop mode).
  localDeviceInfo: null,
  receiveFolder: '',
  installedAppVersion: '',
  pairedDevices: [],
  discoveredDevices: [],
  connectedDevices: [], // ids of paired devices with an authenticated connection now or a moment ago
  pendingIncomingRequests: [],
  pendingDestinationRequests: [], // { requestId, peerId, peerName, expiresAt: the last second it may be answered, or null }
  desktopSchedules: [],
  networkStatus: { enabled: false, expiresAt: null, reason: 'Sharing starts off.' },
  powerStatus: { enabled: false, active: false, error: null },
  localApprovedDestinations: [],
  pendingConnectionRequests: [],

  // The transfer being planned (Transfer view).
  selectedFiles: [],
  nativeSelection: null,
  sensitiveFiles: [],
  destinationHandle: null,
  destinationView: null,
  localMode: false,
  selectedPeer: null,
  remoteDestinations: [],
  selectedRemoteDestination: null,

  // Live-job tracking shared with the Queue view.
  currentNativeJobId: null,
  displayedNativeJobId: null,
  confirmedNativeJobId: null,
  currentNativeDirection: null,
  currentNativeQueued: false,
  // The jobs the user holds paused: the backend's list, with this page's own changes since.
  pausedJobs: new Set(),
  // Whether the user holds the current job paused.
  get nativeTransferPaused() {
    return isJobPaused(this.currentNativeJobId);
  },
  queueTransferActive: false,
  transferRate: null,
  // Pre-transfer check reports by job id, oldest first.
  preflightReports: new Map(),

  // The page's own store.
  settings: overlaySettings(readStoredJson(KEYS.settings, null)),
  activityRecords: reviveActivity(readStoredJson(KEYS.activity, [])),
  activityReadState: reviveReadState(readStoredJson(KEYS.activityRead, null)),
  pastSchedules: revivePastSchedules(readStoredJson(KEYS.pastSchedules, [])),
  conflictRule: 'Ask me what to do',

  // View state that lasts while the page lives.
  activityFilter: 'all',
  activitySearch: '',
  activeSettingsSection: 'transfers',
};
page.conflictRule = page.settings.conflictRule;

export function isJobPaused(jobId) {
  return Boolean(jobId) && page.pausedJobs.has(String(jobId));
}

// This page's pauses and resumes since the list it last asked for: an answer already on its way
// when the user changed a job does not undo the change.
let pauseChanges = [];
let pauseChangeCount = 0;

export function setJobPaused(jobId, paused) {
  const id = String(jobId);
  pauseChanges.push({ id, paused, at: ++pauseChangeCount });
  if (paused) page.pausedJobs.add(id);
  else page.pausedJobs.delete(id);
}

// Call before asking for the list; hand its answer to takePausedJobs with what this returned.
export const pausedJobsAsked = () => pauseChangeCount;

// Until the list was read once, whether a job is paused is known only where this page changed it:
// after that, only this page pauses and resumes, so what it last read and did since holds.
let pausedListRead = false;
export const isPauseUnknown = (jobId) =>
  Boolean(jobId) && !pausedListRead && !pauseChanges.some((change) => change.id === String(jobId));

export function takePausedJobs(list, asked) {
  pausedListRead = true;
  const paused = new Set(list.map(String));
  pauseChanges = pauseChanges.filter((change) => change.at > asked);
  for (const { id, paused: held } of pauseChanges) {
    if (held) paused.add(id);
    else paused.delete(id);
  }
  page.pausedJobs = paused;
}

// Tells the user that a write of settings or records was refused; set by the page's entry.
let reportRefusal = () => {};
export function onStorageRefused(report) {
  reportRefusal = report;
}

const REFUSALS = {
  settings: [
    'Settings not stored',
    'This browser refused to store them, so they apply only until Halcyonbay closes.',
  ],
  activity: [
    'Activity not stored',
    'This browser refused to store the Activity list; it stays in this window until Halcyonbay closes.',
  ],
  pastSchedules: [
    'Past schedules not stored',
    'This browser refused to store them; they stay in this window until Halcyonbay closes.',
  ],
};

// Records are rewritten often: one notice per run of refusals, not one per write.
const refusedNow = { activity: false, pastSchedules: false };
function reportRecordWrite(kind, stored) {
  if (stored) refusedNow[kind] = false;
  else if (!refusedNow[kind]) {
    refusedNow[kind] = true;
    reportRefusal(...REFUSALS[kind]);
  }
  return stored;
}

// The whole settings object. A refusal keeps the in-memory settings in force and says so.
export function persistSettings() {
  const stored = writeStoredJson(KEYS.settings, page.settings);
  if (!stored) reportRefusal(...REFUSALS.settings);
  return stored;
}

// Applies the retention period to the Activity list in memory, then writes it.
export function persistActivity(now = Date.now()) {
  page.activityRecords = applyRetention(page.activityRecords, page.settings.retentionDays, now);
  return reportRecordWrite('activity', writeStoredJson(KEYS.activity, page.activityRecords));
}

// The read marks are bookkeeping: a refused write only means a record may count as unread again.
export function persistActivityReadState() {
  page.activityReadState.ids = trimReadIds(page.activityReadState.ids, page.activityRecords);
  return writeStoredJson(KEYS.activityRead, page.activityReadState);
}

export function persistPastSchedules() {
  return reportRecordWrite('pastSchedules', writeStoredJson(KEYS.pastSchedules, page.pastSchedules));
}
