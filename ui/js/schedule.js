// The Schedule view: scheduled transfers that have not finished and, on a second tab, those that
// have. In the desktop app a schedule is a backend record; outside it a schedule is a timer in
// this page that runs a browser-only copy and is lost when the page closes.

import { $, $$, icon, setText, swapMarkup } from './dom.js';
import {
  attributeText, count, displaySentence, errorText, escapeHtml, formatBytes, nameHtml, named, plural, textHtml,
} from './format.js';
import { closeModal, openModal } from './dialog-host.js';
import { guardLeaving } from './frame.js';
import { toast } from './notices.js';
import { drawWhenShown, setView } from './views.js';
import { invokeDesktop } from './bridge.js';
import { isDesktopApp, page, persistPastSchedules } from './state.js';
import { subscribe } from './changes.js';
import { cancelSend, mayResume, resumeSend, shownStatus } from './send-controls.js';
import { anyUnread, showReadProblems } from './reads.js';
import { loadNativeHistory, refreshDesktopSchedules } from './desktop.js';
import { nativeConflictPolicy } from './preferences.js';
import { remoteDestinationLabel, shownRemoteDestination } from './remote-destinations.js';
import { runLocalCopy } from './local-copy.js';
import { browserSourceName, totalSize } from './selection.js';

const ACTIVE = new Set(['Scheduled', 'Waiting', 'Running', 'Blocked']);
const FINISHED = new Set(['Completed', 'Failed', 'Cancelled', 'Declined']);
export const MAX_TIMER_MS = 2147483647;
export const PROPOSED_DELAY_MS = 2 * 60 * 1000;

// Browser-session schedules armed in this page, in creation order.
export const scheduledJobs = [];
guardLeaving(() => scheduledJobs.length > 0);

const desktopEntries = (statuses) =>
  page.desktopSchedules.filter((entry) => entry.kind !== 'Queued' && statuses.has(entry.status));

// Dates.
export function formatScheduleDate(date) {
  const value = date instanceof Date ? date : new Date(date);
  if (Number.isNaN(value.getTime())) return '';
  return value.toLocaleString(undefined, { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

// The date as a date-time field takes it: local year-month-day, "T", hours and minutes.
export function dateTimeInputValue(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

const fromSeconds = (seconds) => new Date(Number(seconds) * 1000);

function dateBox(date, soft = false) {
  const valid = !Number.isNaN(date.getTime());
  const day = valid ? String(date.getDate()).padStart(2, '0') : '--';
  const weekday = valid ? date.toLocaleString(undefined, { weekday: 'short' }).toUpperCase() : '';
  const month = valid ? date.toLocaleString(undefined, { month: 'short' }).toUpperCase() : '';
  return `<div class="date-box${soft ? ' soft' : ''}" aria-hidden="true"><span class="date-day mono">${day}</span><span>${escapeHtml(weekday)}</span><span>${escapeHtml(month)}</span></div>`;
}

// `title` is the source's name, `line` markup (filesLine), `note` the page's words or a NamedText.
function card({ key, date, soft, label, labelClass = '', title, line, time, noteIcon, note, actions = '' }) {
  return `<li class="schedule-card" data-key="${escapeHtml(key)}">
  ${dateBox(date, soft)}
  <div class="schedule-main">
    <p class="schedule-label caption ${labelClass}">${textHtml(label)}</p>
    <h3 class="schedule-title">${nameHtml(title)}</h3>
    <p class="muted">${line}</p>
    <p class="schedule-time">${icon('clock')}<span>${escapeHtml(time)}</span></p>
    <p class="schedule-note">${icon(noteIcon)}<span>${textHtml(note)}</span></p>
  </div>
  ${actions ? `<div class="schedule-actions">${actions}</div>` : ''}
</li>`;
}

const filesLine = (files, bytes, destination) => `${escapeHtml(`${plural(files, 'file')} · ${formatBytes(bytes)} → `)}${nameHtml(destination)}`;

function desktopLabel(entry) {
  const status = shownStatus(entry).toUpperCase();
  if (entry.direction === 'Incoming') return `INCOMING · ${status}`;
  if (entry.status === 'Scheduled') return 'OUTGOING · PERSISTENT';
  return `OUTGOING · ${status} · ATTEMPT ${count(entry.attempts)}`;
}

function desktopNote(entry) {
  if (entry.status === 'Blocked') return `Needs attention — see Queue. ${displaySentence(entry.detail)}`;
  if (entry.direction === 'Incoming') return named`From ${entry.peerName}`;
  return displaySentence(entry.detail);
}

const busy = new Set();

// The lists each tab is read from.
const SCHEDULE_LISTS = ['schedules', 'paused'];
const PAST_LISTS = ['schedules'];

// The Schedule view's two lists are drawn while the view is shown; their counts and the sidebar's
// dot always follow.

export function renderSchedules() {
  const shown = isDesktopApp ? desktopEntries(ACTIVE).length : scheduledJobs.length;
  $('#schedule-nav-status').hidden = shown === 0;
  setText($('#schedule-tab-count'), String(shown));
  $('#schedule-empty').hidden = shown !== 0 || anyUnread(SCHEDULE_LISTS);
  drawWhenShown('schedule', drawSchedules);
}

function drawSchedules() {
  let cards;
  if (isDesktopApp) {
    const entries = desktopEntries(ACTIVE);
    cards = entries.map((entry) => {
      const id = String(entry.id ?? '');
      const disabled = busy.has(id) ? ' disabled' : '';
      // A paused send (or one perhaps paused) offers what the Queue offers; a running one is the
      // live card's to control.
      const resume = mayResume(entry)
        ? `<button type="button" class="button small primary" data-resume-schedule="${escapeHtml(id)}" data-key="resume-schedule:${escapeHtml(id)}"${disabled}>Resume</button>`
        : '';
      const cancel =
        entry.direction !== 'Incoming' && (entry.status !== 'Running' || resume)
          ? `<button type="button" class="button small ghost" data-cancel-schedule="${escapeHtml(id)}" data-key="cancel-schedule:${escapeHtml(id)}"${disabled}>Cancel</button>`
          : '';
      return card({
        key: `schedule:${id}`,
        date: fromSeconds(entry.dueAt),
        label: desktopLabel(entry),
        title: entry.sourceName ?? '',
        line: filesLine(count(entry.fileCount), entry.totalBytes, entry.destinationName ?? ''),
        time: formatScheduleDate(fromSeconds(entry.dueAt)),
        noteIcon: entry.status === 'Waiting' ? 'alert' : 'shield',
        note: desktopNote(entry),
        actions: resume + cancel,
      });
    });
  } else {
    cards = scheduledJobs.map((job) =>
      card({
        key: `schedule:${job.id}`,
        date: job.dueAt,
        label: 'LOCAL · PAGE MUST REMAIN OPEN',
        title: job.sourceName,
        line: filesLine(job.files.length, job.totalBytes, job.destination?.name ?? ''),
        time: formatScheduleDate(job.dueAt),
        noteIcon: 'folder',
        note: 'One-time local copy',
        actions: `<button type="button" class="button small ghost" data-cancel-schedule="${escapeHtml(job.id)}" data-key="cancel-schedule:${escapeHtml(job.id)}">Cancel</button>`,
      }),
    );
  }
  swapMarkup($('#schedule-list'), cards.join(''));
  showReadProblems($('#schedule-unread'), SCHEDULE_LISTS);
}

const finishedTime = (entry) => Number(entry.finishedAt ?? entry.dueAt) || 0;
const resultClass = (status) => `result-${String(status ?? '').toLowerCase().replace(/[^a-z]/g, '')}`;

export function renderPastSchedules() {
  const shown = isDesktopApp ? desktopEntries(FINISHED).length : page.pastSchedules.length;
  setText($('#past-tab-count'), String(shown));
  $('#past-empty').hidden = shown !== 0 || anyUnread(PAST_LISTS);
  drawWhenShown('schedule', drawPastSchedules);
}

function drawPastSchedules() {
  let cards;
  if (isDesktopApp) {
    const entries = desktopEntries(FINISHED).sort((a, b) => finishedTime(b) - finishedTime(a));
    cards = entries.map((entry) => {
      const id = String(entry.id ?? '');
      const completed = entry.status === 'Completed';
      let open = '';
      if (completed && entry.direction === 'Incoming' && (entry.destination || page.receiveFolder)) {
        const tip = entry.destination ? 'Open the folder used for this transfer' : 'Older record: open the current receiving folder';
        open = `<button type="button" class="button small" data-open-schedule="${escapeHtml(id)}" data-key="open-schedule:${escapeHtml(id)}" title="${tip}">Open file location</button>`;
      }
      return card({
        key: `past:${id}`,
        date: fromSeconds(entry.dueAt),
        soft: completed,
        label: String(entry.status ?? ''),
        labelClass: `result-label ${resultClass(entry.status)}`,
        title: entry.sourceName ?? '',
        line: filesLine(count(entry.fileCount), entry.totalBytes, entry.destinationName ?? ''),
        time: `Scheduled for ${formatScheduleDate(fromSeconds(entry.dueAt))}`,
        noteIcon: completed ? 'check' : 'alert',
        note: displaySentence(entry.detail),
        actions: open,
      });
    });
  } else {
    cards = page.pastSchedules.map((entry) =>
      card({
        key: `past:${entry.id}`,
        date: new Date(entry.dueAt),
        soft: entry.outcome === 'Completed',
        label: String(entry.outcome ?? ''),
        labelClass: `result-label ${resultClass(entry.outcome)}`,
        title: entry.sourceName ?? '',
        line: filesLine(count(entry.fileCount), entry.totalBytes, entry.destination?.name ?? ''),
        time: `Scheduled for ${formatScheduleDate(entry.dueAt)}`,
        noteIcon: entry.outcome === 'Completed' ? 'check' : 'alert',
        note: String(entry.detail ?? ''),
      }),
    );
  }
  swapMarkup($('#past-list'), cards.join(''));
  showReadProblems($('#past-unread'), PAST_LISTS);
}

// Browser schedules.
export function armSchedule(job) {
  const wait = job.dueAt.getTime() - Date.now();
  if (wait > MAX_TIMER_MS) {
    job.timer = setTimeout(() => armSchedule(job), MAX_TIMER_MS);
    return;
  }
  job.timer = setTimeout(() => fireSchedule(job), Math.max(0, wait));
}

async function fireSchedule(job) {
  const at = scheduledJobs.indexOf(job);
  if (at < 0) return;
  scheduledJobs.splice(at, 1);
  renderSchedules();
  toast('Scheduled local copy starting', named`${job.sourceName}`);
  const result = await runLocalCopy(job);
  if (result) recordPastSchedule(job, result.outcome, result.detail);
}

export function recordPastSchedule(job, outcome, detail) {
  page.pastSchedules.unshift({
    id: job.id,
    dueAt: job.dueAt,
    sourceName: job.sourceName,
    fileCount: job.fileCount || job.files?.length || 0,
    totalBytes: job.totalBytes,
    destination: { name: job.destination?.name ?? '' },
    outcome,
    detail,
    finishedAt: new Date(),
  });
  persistPastSchedules();
  renderPastSchedules();
}

function cancelBrowserSchedule(id) {
  const at = scheduledJobs.findIndex((job) => job.id === id);
  if (at < 0) return;
  const [job] = scheduledJobs.splice(at, 1);
  clearTimeout(job.timer);
  recordPastSchedule(job, 'Cancelled', 'Cancelled before it started');
  renderSchedules();
  toast('Schedule cancelled');
}

// Runs a card's command with its buttons disabled; false, with the notice, when it failed.
async function withBusy(id, run, { failure }) {
  busy.add(id);
  renderSchedules();
  try {
    await run();
    return true;
  } catch (error) {
    toast(failure, errorText(error));
    return false;
  } finally {
    busy.delete(id);
    renderSchedules();
  }
}

function cancelDesktopEntry(id) {
  const entry = page.desktopSchedules.find((item) => String(item.id) === id);
  if (entry?.status !== 'Running') {
    cancelSend(entry, () => cancelDesktopSchedule(id));
    return;
  }
  cancelSend(entry, async () => {
    if (await withBusy(id, () => invokeDesktop('cancel_transfer', { jobId: id }), { failure: 'Could not cancel transfer' })) {
      toast('Transfer cancellation requested');
    }
  });
}

async function cancelDesktopSchedule(id) {
  busy.add(id);
  renderSchedules();
  try {
    await invokeDesktop('cancel_scheduled_transfer', { id });
  } catch (error) {
    busy.delete(id);
    renderSchedules();
    toast('Could not cancel schedule', errorText(error));
    return;
  }
  await Promise.all([refreshDesktopSchedules(), loadNativeHistory()]);
  busy.delete(id);
  renderSchedules();
  toast('Schedule cancelled');
}

async function openScheduleLocation(id) {
  try {
    await invokeDesktop('open_known_location', { kind: 'schedule', id });
    toast('Opened received file location', 'The folder used for this schedule');
  } catch (error) {
    toast('Could not open file location', errorText(error));
  }
}

// The schedule dialog.
function runAtField(opened) {
  const proposed = new Date(opened.getTime() + PROPOSED_DELAY_MS);
  return `<label class="field"><span>Run at</span><input type="datetime-local" id="schedule-run-at" min="${dateTimeInputValue(opened)}" value="${dateTimeInputValue(proposed)}"></label>`;
}

// The chosen time, or null (with the toast) when it does not parse or is not in the future.
function chosenTime() {
  const value = $('#schedule-run-at').value;
  const date = value ? new Date(value) : null;
  if (!date || Number.isNaN(date.getTime()) || date.getTime() <= Date.now()) {
    toast('Choose a future time');
    return null;
  }
  return date;
}

function desktopScheduleModal() {
  const selection = page.nativeSelection;
  const device = page.selectedPeer;
  const local = page.destinationHandle?.mode === 'native' ? page.destinationHandle : null;
  if (!selection?.paths?.length) {
    toast('Choose the files or folder you want to schedule first');
    setView('transfer');
    return;
  }
  if (!device && !local) {
    toast('Choose a paired computer or local destination first');
    setView('transfer');
    return;
  }
  const destination = device ? named`${device.displayName} · ${shownRemoteDestination()}` : local.name;
  openModal(`<div class="dialog-icon">${icon('calendar')}</div>
<h2>Schedule this transfer</h2>
<p>This schedule is saved on this device. If the paired computer is offline, Halcyonbay will wait and retry automatically while this app is running.</p>
${runAtField(new Date())}
<label class="field"><span>Destination</span><input type="text" id="schedule-destination" readonly value="${attributeText(destination)}"></label>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button><button type="button" class="button primary" id="schedule-save">Save schedule</button></div>`);
  const save = $('#schedule-save');
  save.addEventListener('click', async () => {
    const date = chosenTime();
    if (!date) return;
    const choice = page.selectedRemoteDestination;
    save.disabled = true;
    try {
      await invokeDesktop('create_scheduled_transfer', {
        paths: selection.paths,
        conflictPolicy: nativeConflictPolicy(page.conflictRule),
        peerId: device ? device.id : null,
        destination: device ? null : String(local.path ?? ''),
        dueAt: Math.floor(date.getTime() / 1000),
        verifyDestination: !device && $('#delete-originals').checked,
        remoteDestinationId: device ? choice?.id ?? 'default' : null,
        remoteDestinationName: device ? remoteDestinationLabel() : null,
        remoteDestinationPath: device ? choice?.relativePath || null : null,
      });
    } catch (error) {
      save.disabled = false;
      toast('Could not save schedule', errorText(error));
      return;
    }
    if (save.isConnected) closeModal();
    await refreshDesktopSchedules();
    toast('Transfer scheduled', formatScheduleDate(date));
    setView('schedule');
  });
}

function browserScheduleModal() {
  const files = page.selectedFiles.slice();
  const destination = page.destinationHandle;
  if (files.length === 0 || !destination) {
    toast('Choose files and a destination first');
    setView('transfer');
    return;
  }
  openModal(`<div class="dialog-icon">${icon('calendar')}</div>
<h2>Schedule this local copy</h2>
<p>The selected files remain available only while this page stays open. Closing or refreshing the page cancels this browser-session schedule.</p>
${runAtField(new Date())}
<label class="field"><span>Destination</span><input type="text" id="schedule-destination" readonly value="${attributeText(destination.name)}"></label>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button><button type="button" class="button primary" id="schedule-save">Save schedule</button></div>`);
  $('#schedule-save').addEventListener('click', () => {
    const date = chosenTime();
    if (!date) return;
    const job = {
      id: crypto.randomUUID(),
      dueAt: date,
      files,
      fileCount: files.length,
      destination,
      sourceName: browserSourceName(files),
      totalBytes: totalSize(files),
      timer: null,
    };
    scheduledJobs.push(job);
    armSchedule(job);
    renderSchedules();
    closeModal();
    toast('Local copy scheduled', formatScheduleDate(date));
    setView('schedule');
  });
}

export function scheduleModal() {
  if (isDesktopApp) desktopScheduleModal();
  else browserScheduleModal();
}

// Tabs.
function selectTab(tab, focus = false) {
  for (const each of $$('#schedule-view [role="tab"]')) {
    const selected = each === tab;
    each.setAttribute('aria-selected', String(selected));
    each.tabIndex = selected ? 0 : -1;
    $(`#${each.getAttribute('aria-controls')}`).hidden = !selected;
  }
  if (focus) tab.focus();
}

export function wireSchedule() {
  subscribe('schedules', renderSchedules);
  subscribe('schedules', renderPastSchedules);
  subscribe('past-schedules', renderPastSchedules);
  const tabs = $$('#schedule-view [role="tab"]');
  for (const tab of tabs) {
    tab.addEventListener('click', () => selectTab(tab));
    tab.addEventListener('keydown', (event) => {
      const at = tabs.indexOf(tab);
      const next = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[event.key];
      if (next === undefined) return;
      event.preventDefault();
      selectTab(tabs[(next + tabs.length) % tabs.length], true);
    });
  }
  // The Schedule view's button and the Transfer view's open the same dialog.
  for (const button of [$('#new-schedule'), $('#schedule-button')]) button.addEventListener('click', scheduleModal);
  $('#schedule-list').addEventListener('click', (event) => {
    const resume = event.target.closest('[data-resume-schedule]');
    if (resume && !resume.disabled && !busy.has(resume.dataset.resumeSchedule)) {
      const id = resume.dataset.resumeSchedule;
      withBusy(id, () => resumeSend(id), { failure: 'Could not change transfer' });
      return;
    }
    const button = event.target.closest('[data-cancel-schedule]');
    if (!button || button.disabled) return;
    const id = button.dataset.cancelSchedule;
    if (isDesktopApp) cancelDesktopEntry(id);
    else cancelBrowserSchedule(id);
  });
  $('#past-list').addEventListener('click', (event) => {
    const button = event.target.closest('[data-open-schedule]');
    if (button) openScheduleLocation(button.dataset.openSchedule);
  });
}
