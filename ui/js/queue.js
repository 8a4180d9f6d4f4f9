// The Queue view: the backend's queue entries, the live card of the transfer in progress, every
// progress event on the card, Pause and Cancel, and the pre-transfer check banner. Incoming
// transfer requests have their dialog in incoming.js.

import { $, $$, setText, swapMarkup, swapRows } from './dom.js';
import {
  attributeText, count, displaySentence, errorText, escapeHtml, formatBytes, formatCount, nameHtml, named, ofTotal, percentOf, plural,
  revealedNameHtml, textHtml,
} from './format.js';
import { toast } from './notices.js';
import { invokeDesktop, quietly } from './bridge.js';
import { isDesktopApp, isJobPaused, page, setJobPaused } from './state.js';
import { cancelSend, isPauseUnknownSend, mayResume, resumeSend, transferRoute } from './send-controls.js';
import { anyUnread, showReadProblems } from './reads.js';
import { subscribe } from './changes.js';
import { transferAttemptLabel } from './rate.js';
import {
  isConfirmedTransferPhase, liveTransfer, renderPauseButton, renderTransferRate, resetTransferRate, setLiveLabel, setQueueActive,
  shouldShowActiveTransfer, transferRateView, updateTransferRate, writeCard,
} from './live.js';
import { loadNativeHistory, refreshDesktopSchedules, refreshPowerStatus, sharingState } from './desktop.js';
import { remoteDestinationLabel, showRemoteDestinationChoices } from './remote-destinations.js';
import { cancelBrowserCopy, toggleBrowserCopyPause } from './local-copy.js';
import { incomingRequestForJob, reviewIncomingRequest } from './incoming.js';

const QUEUE_STATUSES = new Set(['Scheduled', 'Waiting', 'Running', 'Blocked']);
const TERMINAL = new Set(['Completed', 'Cancelled', 'Declined', 'Failed', 'Waiting', 'Blocked']);
const RECORDED = new Set(['Completed', 'Cancelled', 'Declined', 'Failed']);
const UNSTARTED = new Set(['Connecting', 'Preparing', 'Checking']);
export const SHARING_OFF_COUNTDOWN = 'Network sharing is off — enable a trusted-network session to continue';
export const COMPLETED_LINGER_MS = 900;

// Queued sends, and what waits for the user whatever its kind: blocked entries and sends the user
// paused, or may have paused.
export function queueEntries() {
  if (!isDesktopApp) return [];
  const entries = page.desktopSchedules.filter(
    (entry) =>
      (entry.kind === 'Queued' || entry.status === 'Blocked' || mayResume(entry)) &&
      QUEUE_STATUSES.has(entry.status),
  );
  const listed = new Set(page.desktopSchedules.map((entry) => entry.id));
  return [...entries, ...page.pendingIncomingRequests.filter((request) => !listed.has(request.jobId)).map(requestEntry)];
}

// A request to send here waits for its answer in its job's row. Where the scheduled transfers were
// not read since it came (the read refused), the request makes the row itself, last, so that it
// stays reachable by its Review request.
const requestEntry = (request) => ({
  id: request.jobId, kind: 'Queued', status: 'Waiting', direction: 'Incoming', peerId: request.peerId, peerName: request.peerName,
  sourceName: request.sourceName, destinationName: request.destinationName, fileCount: request.fileCount, totalBytes: request.totalBytes,
  transferredBytes: 0, transferredFiles: 0, createdAt: request.requestedAt, detail: '',
});

// The lists the Queue is read from.
const QUEUE_LISTS = ['schedules', 'paused', 'incoming'];

// Whether the live card shows. A running scheduled transfer is not a queue entry, yet once its
// progress is confirmed it is the transfer in progress and shows too.
function cardShows(running) {
  if (shouldShowActiveTransfer(running)) return true;
  const confirmed = page.confirmedNativeJobId;
  return (
    page.queueTransferActive &&
    Boolean(confirmed) &&
    page.desktopSchedules.some((entry) => entry.id === confirmed && entry.status === 'Running')
  );
}

// The hidden card, pre-filled from the running entry until its progress arrives.
function prefillCard(entry) {
  const incoming = entry.direction === 'Incoming';
  const saved = count(entry.transferredBytes);
  writeCard({
    title: entry.sourceName,
    attempt: transferAttemptLabel(entry.id, entry.createdAt),
    label: incoming ? 'PREPARING TO RECEIVE' : 'CONNECTING TO RECEIVER',
    route: incoming ? named`${entry.peerName} → This device` : named`This device → ${entry.destinationName}`,
    percent: percentOf(saved, entry.totalBytes),
    bytes: `${formatBytes(saved)} of ${formatBytes(entry.totalBytes)}`,
    eta: saved > 0 ? 'Checking receiver checkpoint' : 'Authenticating paired device',
    currentFile: saved > 0 ? 'Preparing to resume…' : 'Preparing secure transfer…',
    speed: '—',
    message: displaySentence(entry.detail),
    verified: ofTotal(count(entry.transferredFiles), count(entry.fileCount), 'file'),
  });
  $('#pause-button').disabled = true;
  $('#cancel-button').disabled = true;
}

// Queue rows. Buttons waiting for their command stay disabled across re-renders.
const busy = new Set();

// What the title says first: that the row waits for the user, or that its paused state is unknown.
function rowState(entry) {
  if (entry.status === 'Blocked') return 'Needs attention · ';
  return isPauseUnknownSend(entry) ? 'Running or paused · ' : '';
}

function rowMarkup(entry) {
  const id = String(entry.id ?? '');
  const blocked = entry.status === 'Blocked';
  const incoming = entry.direction === 'Incoming';
  const paused = mayResume(entry);
  const transferred = count(entry.transferredBytes);
  const route = transferRoute(entry);
  const line = `${escapeHtml(`${transferred > 0 ? `${formatBytes(transferred)} of ` : ''}${formatBytes(entry.totalBytes)} · ${ofTotal(
    count(entry.transferredFiles),
    count(entry.fileCount),
    'file',
  )} verified · `)}${route.html}`;
  const button = (action, label, extra = '') =>
    `<button type="button" class="button small${extra}" data-action="${action}" data-key="${action}:${escapeHtml(id)}"${
      busy.has(`${action}:${id}`) ? ' disabled' : ''
    }>${label}</button>`;
  let actions = '';
  if (incoming) {
    if (incomingRequestForJob(id)) actions = button('review', 'Review request', ' primary');
    else actions = `<span class="queue-note">${blocked ? 'Fix issue, then retry on sender' : 'Sender will retry'}</span>`;
  } else {
    if (blocked) {
      actions += button('show-source', 'Show source');
      if (entry.peerId) actions += button('choose-destination', 'Choose destination');
      actions += button('retry-checks', 'Retry checks');
    }
    if (paused) actions += button('resume', 'Resume', ' primary');
    actions += button('cancel', 'Cancel', ' ghost');
  }
  // A paused send tries nothing until resumed, so it has no countdown.
  const countdown = !incoming && !blocked && !paused ? countdownMarkup(entry.nextAttemptAt, pausedAhead(entry)) : '';
  // The actions come before the texts that change while the row waits, so a message that takes
  // another line never moves them.
  return `<li class="queue-row${blocked ? ' blocked' : ''}${incoming ? ' incoming' : ''}" data-entry-id="${escapeHtml(id)}">
  <strong class="queue-title">${rowState(entry)}${nameHtml(entry.sourceName)}</strong>
  <span class="attempt" title="${attributeText(id)}">${textHtml(transferAttemptLabel(id, entry.createdAt))}</span>
  <span class="queue-line">${line}</span>
  <div class="queue-actions">${actions}</div>
  <span class="queue-detail">${textHtml(displaySentence(entry.detail))}</span>
  ${countdown}${rowChecks(id)}
</li>`;
}

// The running entry the live card may follow: the one it follows, else the first the user has
// not paused (nor may have). A send set aside paused stays "Running" without moving anything; it
// waits in the list with its Resume.
function runningEntry(entries) {
  const running = entries.filter((entry) => entry.status === 'Running');
  return (
    running.find((entry) => entry.id === page.confirmedNativeJobId) ??
    running.find((entry) => !isJobPaused(entry.id) && !isPauseUnknownSend(entry))
  );
}

// The send last heard of as set aside ("Paused"): its attempt has ended, so it holds up nothing.
let asideSend = null;

// The paused send that keeps a due entry waiting: the send whose attempt runs now, while the user
// holds it paused. One set aside lets the others run.
function pausedAhead(entry) {
  const id = page.currentNativeJobId;
  if (!id || id === entry.id || id === asideSend || !isJobPaused(id)) return null;
  return page.desktopSchedules.find((item) => item.id === id && item.status === 'Running' && item.direction !== 'Incoming') ?? null;
}

export function renderDesktopQueue() {
  const entries = queueEntries();
  const running = runningEntry(entries);
  const shows = cardShows(running);
  const waiting = entries.filter((entry) => !(shows && entry === running));
  const total = entries.length + (page.queueTransferActive && !running ? 1 : 0);
  $('#queue-empty').hidden = total !== 0 || anyUnread(QUEUE_LISTS);
  const layout = $('#queue-layout');
  layout.hidden = total === 0;
  layout.classList.toggle('waiting-only', !shows);
  $('#live-card').hidden = !shows;
  setText($('#queue-count'), total === 1 ? '1 JOB' : `${formatCount(total)} JOBS`);
  setText($('#queue-nav-count'), String(total));
  setText($('#queue-side-title'), shows ? 'Up next' : 'Waiting transfers');
  if (running && !page.queueTransferActive) prefillCard(running);
  if (isDesktopApp && page.currentNativeJobId && page.currentNativeDirection !== 'Received') renderPauseButton(page.nativeTransferPaused);
  $('#queue-nothing').hidden = waiting.length > 0;
  swapRows($('#queue-list'), waiting.map(rowMarkup));
  refreshRetryCountdowns();
  renderChecks();
  showReadProblems($('#queue-unread'), QUEUE_LISTS);
}

// A countdown line holds each of its texts in one place, only the current one visible, so it is
// always as tall as its longest text and the rows below never move as it changes.
const COUNTDOWN_STATES = {
  next: '',
  trying: 'Connection attempt in progress — the latest result will appear above',
  off: SHARING_OFF_COUNTDOWN,
};

// `ahead`: the paused send that the entry waits behind once its time has come.
function countdownMarkup(nextAttemptAt, ahead) {
  const texts = Object.entries(COUNTDOWN_STATES)
    .map(([state, text]) => `<span data-countdown="${state}">${escapeHtml(text || 'Next connection attempt in 00s')}</span>`)
    .join('');
  const behind = ahead
    ? `<span data-countdown="behind">${named`Waits while ${ahead.sourceName} is paused — resume or cancel it to go on`.html}</span>`
    : '';
  return `<p class="countdown" data-retry-at="${escapeHtml(count(nextAttemptAt))}"${ahead ? ' data-behind' : ''}>${texts}${behind}</p>`;
}

export function refreshRetryCountdowns(now = Date.now()) {
  const sharingOff = isDesktopApp && sharingState() === 'off';
  for (const line of $$('#queue-list [data-retry-at]')) {
    const seconds = Math.max(0, Math.ceil(Number(line.dataset.retryAt) - now / 1000));
    let state = 'trying';
    if (sharingOff) state = 'off';
    else if (seconds > 0) state = 'next';
    else if ('behind' in line.dataset) state = 'behind';
    const next = $('[data-countdown="next"]', line);
    setText(next, `Next connection attempt in ${seconds}s`);
    for (const text of $$('[data-countdown]', line)) {
      const current = text.dataset.countdown === state;
      text.classList.toggle('current', current);
      text.setAttribute('aria-hidden', String(!current));
    }
  }
}

// Runs one row action with its button disabled; `keep` leaves it disabled after success.
async function withBusy(key, run, { failure, keep = false }) {
  busy.add(key);
  renderDesktopQueue();
  try {
    await run();
    if (!keep) busy.delete(key);
  } catch (error) {
    busy.delete(key);
    toast(failure, errorText(error));
  }
  renderDesktopQueue();
}

// The job's own device and source: the Transfer view's destination stays as it is.
function chooseQueuedDestination(entry) {
  showRemoteDestinationChoices({
    entry,
    apply: async (destination) => {
      await invokeDesktop('update_queued_destination', {
        id: entry.id,
        destinationId: destination.id,
        destinationName: remoteDestinationLabel(destination),
        destinationPath: destination.relativePath || null,
      });
      await refreshDesktopSchedules();
      toast('Destination updated', named`${destination.name}`);
    },
  }).catch((error) => console.warn(error));
}

function onRowAction(action, entry) {
  const id = String(entry.id);
  const key = `${action}:${id}`;
  if (busy.has(key)) return;
  if (action === 'review') {
    const request = incomingRequestForJob(id);
    if (request) reviewIncomingRequest(request);
  } else if (action === 'show-source') {
    invokeDesktop('open_known_location', { kind: 'schedule-source-issue', id }).catch((error) =>
      toast('Could not show the source', errorText(error)),
    );
  } else if (action === 'choose-destination') {
    chooseQueuedDestination(entry);
  } else if (action === 'retry-checks') {
    withBusy(key, async () => {
      await invokeDesktop('retry_transfer_checks', { id });
      await refreshDesktopSchedules();
    }, { failure: 'Could not retry checks' });
  } else if (action === 'resume') {
    withBusy(key, () => resumeSend(id), { failure: 'Could not change transfer' });
  } else if (action === 'cancel' && entry.status === 'Running') {
    cancelSend(entry, () =>
      withBusy(key, async () => {
        await invokeDesktop('cancel_transfer', { jobId: id });
        toast('Transfer cancellation requested');
      }, { failure: 'Could not cancel transfer', keep: true }),
    );
  } else if (action === 'cancel') {
    cancelSend(entry, () =>
      withBusy(key, async () => {
        await invokeDesktop('cancel_scheduled_transfer', { id });
        await Promise.all([refreshDesktopSchedules(), loadNativeHistory()]);
        toast('Queued transfer cancelled');
      }, { failure: 'Could not cancel queued transfer' }),
    );
  }
}

// Progress events.
const LABELS = {
  Completed: ['COMPLETED · SHA-256 VERIFIED', 'check'],
  Cancelled: ['CANCELLED SAFELY', null],
  Declined: ['DECLINED BY RECIPIENT', null],
  Waiting: ['PAUSED SAFELY · WAITING TO RECONNECT', null],
  Blocked: ['NEEDS ATTENTION · SAVED DATA KEPT', null],
  Connecting: ['CONNECTING TO PAIRED DEVICE', null],
  Preparing: ['CHECKING SOURCE FILES · SAVED PROGRESS KEPT', null],
  Checking: ['CHECKING FILES · SAVED PROGRESS KEPT', null],
  Paused: ['PAUSED BY SENDER · SAVED PROGRESS KEPT', null],
};

export function liveLabel(progress, pausedHere) {
  if (pausedHere) return ['PAUSED SAFELY', null];
  const known = LABELS[progress.status];
  if (known) return known;
  if (progress.currentFile === 'Resuming saved checkpoint') return ['RESUMING SAVED TRANSFER', 'dot'];
  return [progress.direction === 'Received' ? 'RECEIVING SECURELY' : 'SENDING SECURELY', 'dot'];
}

let lingerTimer = null;

export function applyNativeProgress(progress) {
  if (!progress || typeof progress !== 'object') return;
  const status = String(progress.status ?? '');
  const jobId = String(progress.jobId ?? '');
  const direction = String(progress.direction ?? '');
  const terminal = TERMINAL.has(status);
  if (terminal) settleReport(jobId, status);
  if (direction !== 'Received' && status === 'Paused') asideSend = jobId;
  else if (asideSend === jobId) asideSend = null;
  if (terminal && page.displayedNativeJobId && page.displayedNativeJobId !== jobId) {
    quietly(loadNativeHistory());
    return;
  }
  if (!terminal && (jobId !== page.displayedNativeJobId || status === 'Connecting' || status === 'Preparing')) {
    page.confirmedNativeJobId = null;
  }
  if (isConfirmedTransferPhase(status)) page.confirmedNativeJobId = jobId;
  if (terminal && page.confirmedNativeJobId === jobId) page.confirmedNativeJobId = null;
  page.currentNativeDirection = direction;
  page.displayedNativeJobId = terminal ? null : jobId;
  if (!terminal && direction !== 'Received') {
    // The send set aside while paused says so; the user's pause holds from attempt to attempt.
    if (status === 'Paused') setJobPaused(jobId, true);
    page.currentNativeJobId = jobId;
    renderPauseButton(page.nativeTransferPaused);
    if (page.desktopSchedules.some((entry) => entry.kind === 'Queued' && entry.status === 'Running')) {
      page.currentNativeQueued = true;
    }
  }
  updateTransferRate(progress);
  setQueueActive(!terminal || status === 'Completed');

  const pausedHere = page.nativeTransferPaused && direction !== 'Received' && !terminal;
  const entry = page.desktopSchedules.find((item) => item.id === jobId);
  const { speed, eta } = transferRateView();
  writeCard({
    title: progress.sourceName,
    attempt: transferAttemptLabel(jobId, entry?.createdAt),
    label: liveLabel(progress, pausedHere),
    route: direction === 'Received' ? named`${progress.peerName} → This device` : named`This device → ${progress.peerName}`,
    percent: percentOf(progress.bytesDone, progress.totalBytes, status === 'Completed' ? 100 : 0),
    bytes: `${formatBytes(progress.bytesDone)} of ${formatBytes(progress.totalBytes)}`,
    eta,
    speed,
    speedCaption: 'Live speed',
    message: displaySentence(progress.message),
    currentFile: named`${progress.currentFile}`,
    verified: ofTotal(count(progress.filesDone), count(progress.totalFiles), 'file'),
  });
  $('#pause-button').disabled = direction === 'Received' || (!page.nativeTransferPaused && UNSTARTED.has(status));
  $('#cancel-button').disabled = direction === 'Received';

  if (!terminal) return;
  if (direction !== 'Received' && isJobPaused(jobId)) setJobPaused(jobId, false);
  page.currentNativeJobId = null;
  page.currentNativeQueued = false;
  if (status === 'Completed') {
    clearTimeout(lingerTimer);
    lingerTimer = setTimeout(() => {
      if (!page.displayedNativeJobId) setQueueActive(false);
    }, COMPLETED_LINGER_MS);
    toast(direction === 'Received' ? 'Transfer received' : 'Transfer completed', displaySentence(progress.message));
  } else if (status === 'Declined') {
    toast('Transfer declined', displaySentence(progress.message));
  }
  if (RECORDED.has(status)) quietly(loadNativeHistory());
}

// Pause and Cancel. A refused change puts the card back as it was.
function togglePause() {
  const jobId = page.currentNativeJobId;
  if (!jobId) {
    toggleBrowserCopyPause();
    return;
  }
  const before = {
    paused: page.nativeTransferPaused,
    label: $('#live-label').innerHTML,
    rate: page.transferRate,
    speed: $('#current-speed').textContent,
    eta: $('#progress-eta').textContent,
  };
  const paused = !before.paused;
  setJobPaused(jobId, paused);
  renderPauseButton(paused);
  setLiveLabel(paused ? 'PAUSED SAFELY' : 'SENDING SECURELY', paused ? null : 'dot');
  resetTransferRate();
  writeCard({ speed: '—', eta: paused ? 'Paused · estimate unavailable' : 'Measuring time remaining…' });
  renderDesktopQueue(); // what waits behind it says so
  quietly(refreshPowerStatus());
  invokeDesktop('set_transfer_paused', { jobId, paused }).catch((error) => {
    // Put back what this change did, unless the user changed the job again meanwhile.
    if (isJobPaused(jobId) === paused) {
      setJobPaused(jobId, before.paused);
      if (page.currentNativeJobId === jobId) {
        page.transferRate = before.rate;
        renderPauseButton(before.paused);
        swapMarkup($('#live-label'), before.label);
        writeCard({ speed: before.speed, eta: before.eta });
      }
      renderDesktopQueue();
    }
    toast('Could not change transfer', errorText(error));
  });
}

// The card follows a job under way (a send, a local copy): cancelling discards its progress.
function confirmCancel() {
  cancelSend({ status: 'Running' }, () => {
    const jobId = page.currentNativeJobId;
    if (!jobId) {
      cancelBrowserCopy();
      setLiveLabel('CANCELLING SAFELY', null);
      return;
    }
    const before = { paused: page.nativeTransferPaused, label: $('#live-label').innerHTML };
    setJobPaused(jobId, false);
    renderPauseButton(false);
    setLiveLabel('CANCELLING SAFELY', null);
    const shown = $('#live-label').innerHTML;
    invokeDesktop('cancel_transfer', { jobId }).catch((error) => {
      if (before.paused && !isJobPaused(jobId)) setJobPaused(jobId, true);
      if (page.currentNativeJobId === jobId && $('#live-label').innerHTML === shown) {
        renderPauseButton(before.paused);
        swapMarkup($('#live-label'), before.label);
      }
      toast('Could not cancel transfer', errorText(error));
    });
  }, liveTransfer());
}

// Pre-transfer check reports. Each belongs to its job: it shows on the live card while the card
// follows that job, below the controls so it never moves them, and on the job's waiting row while
// it needs attention. One whose job the Queue shows nowhere (a local copy refused by its checks)
// shows below the queue while it is the newest. A finished job takes its report with it.
const REPORTS_KEPT = 20;
const FINISHED = new Set(['Completed', 'Cancelled', 'Declined', 'Failed']);
const hasIssues = (report) => Array.isArray(report?.issues) && report.issues.length > 0;

function keepReport(key, report) {
  const reports = page.preflightReports;
  reports.delete(key);
  reports.set(key, report);
  while (reports.size > REPORTS_KEPT) reports.delete(reports.keys().next().value);
}

// Drops a job's report as its job ends: always once it finished, and once it stopped when all
// passed (a waiting or blocked job keeps what needs attention).
function settleReport(jobId, status) {
  const report = page.preflightReports.get(jobId);
  if (report && (FINISHED.has(status) || !hasIssues(report))) page.preflightReports.delete(jobId);
}

function checksMarkup(report, key) {
  const issues = Array.isArray(report.issues) ? report.issues : [];
  const pairs = Array.isArray(report.renamedFiles) ? report.renamedFiles : [];
  const renamed = count(report.renamedFileCount) || pairs.length;
  const shownPairs = pairs.slice(0, 20);
  let renames = '';
  if (renamed > 0) {
    const more = renamed > shownPairs.length ? `<p>And ${escapeHtml(formatCount(renamed - shownPairs.length))} more</p>` : '';
    renames = `<details open><summary>${escapeHtml(`${plural(renamed, 'destination-safe name')} will be used`)}</summary><ul>${shownPairs
      .map((pair) => `<li>${revealedNameHtml(pair?.source)} → ${revealedNameHtml(pair?.destination)}</li>`)
      .join('')}</ul>${more}<p>Your source names are unchanged.</p></details>`;
  }
  const problems = issues.length
    ? `<details open><summary>What to fix before retrying</summary><ul>${issues
        .map((issue) => `<li>${textHtml(displaySentence(issue))}</li>`)
        .join('')}</ul></details>`
    : '';
  const figures = `${plural(count(report.files), 'file')} · ${formatBytes(report.bytes)} · ${formatBytes(report.availableBytes)} free · ${formatBytes(
    report.requiredBytes,
  )} required including headroom`;
  const existing = `${plural(count(report.existingFiles), 'existing file')} detected. Existing contents will not be overwritten.`;
  const id = escapeHtml(key);
  return `<div class="preflight-result${issues.length ? ' attention' : ''}" data-checks="${id}">
<p><strong>${issues.length ? 'Pre-transfer checks need attention' : 'Pre-transfer checks passed'}</strong></p>
<p>${escapeHtml(figures)}</p>
<p>Destination: ${nameHtml(report.destination)}</p>
<p>${escapeHtml(existing)}</p>
${renames}${problems}
<button type="button" class="button small" data-dismiss-checks="${id}" data-key="dismiss-checks:${id}">Dismiss</button>
</div>`;
}

// The report a waiting row shows: only one that needs attention.
function rowChecks(id) {
  const report = page.preflightReports.get(id);
  return hasIssues(report) ? checksMarkup(report, id) : '';
}

function renderChecks() {
  const shown = page.displayedNativeJobId ?? '';
  const onCard = shown ? page.preflightReports.get(shown) : undefined;
  swapMarkup($('#live-checks'), onCard ? checksMarkup(onCard, shown) : '');
  const [key, latest] = [...page.preflightReports].at(-1) ?? [];
  const placed = key === shown || page.desktopSchedules.some((entry) => String(entry.id) === key);
  swapMarkup($('#queue-checks'), latest && !placed && hasIssues(latest) ? checksMarkup(latest, key) : '');
}

// The "preflight-result" handler: a report names its job; one without belongs to the job the
// card follows.
export function renderPreflightResult(report) {
  if (!report || typeof report !== 'object') return;
  keepReport(String(report.jobId ?? page.displayedNativeJobId ?? ''), report);
  renderDesktopQueue();
}

function dismissChecks(key) {
  page.preflightReports.delete(key);
  renderDesktopQueue();
}

export function wireQueue() {
  for (const topic of ['schedules', 'incoming', 'live-job']) subscribe(topic, renderDesktopQueue);
  subscribe('second', refreshRetryCountdowns);
  subscribe('second', renderTransferRate);
  subscribe('transfer-progress', applyNativeProgress);
  subscribe('preflight-result', renderPreflightResult);
  for (const slot of ['#queue-list', '#live-checks', '#queue-checks']) {
    $(slot).addEventListener('click', (event) => {
      const dismiss = event.target.closest('[data-dismiss-checks]');
      if (dismiss) dismissChecks(dismiss.dataset.dismissChecks);
    });
  }
  $('#queue-list').addEventListener('click', (event) => {
    const button = event.target.closest('[data-action]');
    const row = event.target.closest('[data-entry-id]');
    if (!button || !row || button.disabled) return;
    const entry = queueEntries().find((item) => String(item.id) === row.dataset.entryId);
    if (entry) onRowAction(button.dataset.action, entry);
  });
  $('#pause-button').addEventListener('click', togglePause);
  $('#cancel-button').addEventListener('click', confirmCancel);
}
