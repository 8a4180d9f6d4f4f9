// Incoming transfer requests: the dialog that asks this user, and new requests offered to the
// dialog host as they come (it opens at once, or waits in line behind the dialog in front). The
// dialog follows the request it shows: renewed by the sender (a new id for a new summary), it shows
// the new summary with what changed; withdrawn, or answered elsewhere, it closes with a notice that
// says so, and one still waiting leaves the line quietly. An answer names the request id it was
// given for, so an answer to a summary that changed meanwhile approves nothing.

import { $, $$, icon } from './dom.js';
import { count, errorText, escapeHtml, formatBytes, named, plural, revealedNameHtml } from './format.js';
import { closeDialog, dropAnswered, offerModal, openModal } from './dialog-host.js';
import { toast } from './notices.js';
import { invokeDesktop, quietly } from './bridge.js';
import { page } from './state.js';
import { publish, subscribe } from './changes.js';
import { refreshDesktopDevices, refreshDesktopSchedules, refreshIncomingRequests } from './desktop.js';

export function incomingRequestForJob(jobId) {
  return page.pendingIncomingRequests.find((request) => request.jobId === jobId) ?? null;
}

const sameJob = (a, b) => a.jobId === b.jobId && a.peerId === b.peerId;
// The dialog host's name for a job's request, whichever of its ids it has now.
const dialogKey = (request) => `incoming:${request.peerId}:${request.jobId}`;

const RESPONSES = {
  decline: ['Transfer declined', () => 'No file payload was received.'],
  'always-allow': ['Transfer approved', (request) => named`${request.peerName} can now send automatically while network sharing is on.`],
  'accept-once': ['Transfer approved', () => 'The sender will reconnect and begin automatically.'],
};

// The request each dialog shows, and whether its answer is on the way, by the dialog's element: one
// set aside behind another and brought back keeps its own.
const shownBy = new WeakMap();
// The dialog in front, when it is one of ours.
const shownNow = () => {
  const dialog = $('#incoming-request');
  return dialog ? shownBy.get(dialog) ?? null : null;
};

// The request each job's dialog drew last, in front or set aside, by the dialog host's key: drawn
// again for a request that changed since, it says what changed.
const drawn = new Map();

const sizeOf = (request) => `${plural(count(request.fileCount), 'file')} · ${formatBytes(request.totalBytes)}`;

// What the user would read differently now, as [label, before, now] markup for "label: before → now".
function changes(before, now) {
  const fields = [
    ['From', (r) => revealedNameHtml(r.peerName)],
    ['Source', (r) => revealedNameHtml(r.sourceName)],
    ['Transfer', (r) => escapeHtml(sizeOf(r))],
    ['Destination', (r) => revealedNameHtml(r.destinationName)],
  ];
  return fields
    .filter(([, read]) => read(before) !== read(now))
    .map(([label, read]) => [label, read(before), read(now)]);
}

const changed = (before, now) => now.id !== before.id || changes(before, now).length > 0;

function changeNote(before, now) {
  if (!before) return '';
  const lines = changes(before, now);
  const told = lines.length > 0
    ? `<ul>${lines.map(([label, was, is]) => `<li>${label}: ${was} → ${is}</li>`).join('')}</ul>`
    : '<p>The files it covers changed.</p>';
  return `<div class="note attention" role="status" id="incoming-changed"><strong>${revealedNameHtml(now.peerName)} changed this request</strong>${told}<p>Your answer applies only to what this dialog shows now.</p></div>`;
}

// Opens the dialog for `request`, or turns the open one to it; `before` is the summary it showed
// until the sender changed it.
function show(request, before = null) {
  openModal(`<div id="incoming-request"><div class="dialog-icon">${icon('shield')}</div>
<h2>Allow this incoming transfer?</h2>
${changeNote(before, request)}
<p><strong>${revealedNameHtml(request.peerName)}</strong> wants to send <strong>${revealedNameHtml(request.sourceName)}</strong> to this device. No file payload moves until you approve it.</p>
<dl class="summary">
  <div><dt>From</dt><dd>${revealedNameHtml(request.peerName)}</dd></div>
  <div><dt>Transfer</dt><dd>${escapeHtml(sizeOf(request))}</dd></div>
  <div><dt>Destination</dt><dd>${revealedNameHtml(request.destinationName)}</dd></div>
</dl>
<div class="note"><strong>Recipient control</strong><p>Accept once approves only this transfer ID. Always allow changes the incoming policy for this paired device. Decline sends no files.</p></div>
<div class="dialog-actions"><button type="button" class="button ghost" data-incoming-action="decline">Decline</button><button type="button" class="button" data-incoming-action="always-allow">Always allow this device</button><button type="button" class="button primary" data-incoming-action="accept-once">Accept once</button></div></div>`, { key: dialogKey(request) });
  shownBy.set($('#incoming-request'), { request, answering: false });
  drawn.set(dialogKey(request), request);
  for (const button of $$('[data-incoming-action]', $('#modal-content'))) {
    button.addEventListener('click', () => answer(request, button.dataset.incomingAction));
  }
}

function setButtons(dialog, enabled) {
  for (const button of $$('[data-incoming-action]', dialog)) button.disabled = !enabled;
}

// The dialog in front closes, saying why.
function leave(title, detail) {
  closeDialog($('#incoming-request'));
  toast(title, detail);
}

// After every change of the pending list: the dialog shows its job's request as it is now, or
// closes when there is none.
function follow() {
  dropAnswered();
  const shown = shownNow();
  // A dialog set aside that shows what its request no longer says is offered again, to be drawn
  // anew when it comes back.
  const pending = new Map(page.pendingIncomingRequests.map((request) => [dialogKey(request), request]));
  for (const [key, was] of drawn) {
    const now = pending.get(key);
    if (!now) drawn.delete(key);
    else if (!(shown && sameJob(shown.request, now)) && changed(was, now)) offer(now);
  }
  if (!shown) return;
  const before = shown.request;
  const now = page.pendingIncomingRequests.find((request) => sameJob(request, before));
  if (now) {
    if (changed(before, now)) show(now, before);
    return;
  }
  // An answer of this dialog takes its request out of the list: that is no news.
  if (shown.answering) return;
  leave('Incoming transfer withdrawn', named`${before.peerName} no longer asks to send ${before.sourceName}. No file payload was received.`);
}

function decidedElsewhere(requestId) {
  const shown = shownNow();
  if (!shown || shown.answering || shown.request.id !== requestId) return;
  const { request } = shown;
  leave('Incoming transfer already answered', named`The request to send ${request.sourceName} from ${request.peerName} was answered elsewhere.`);
}

async function answer(request, action) {
  const dialog = $('#incoming-request');
  const shown = shownNow();
  if (!shown || shown.request.id !== request.id) return;
  shown.answering = true;
  setButtons(dialog, false);
  try {
    await invokeDesktop('respond_to_incoming_transfer', { requestId: request.id, action });
  } catch (error) {
    shown.answering = false;
    // The list as it is now: a request that changed is shown again, one that went closes the
    // dialog with its notice.
    await quietly(refreshIncomingRequests());
    // Its dialog may be set aside meanwhile, to come back as it was: usable again.
    setButtons(dialog, true);
    if (!shownNow() && !page.pendingIncomingRequests.some((item) => sameJob(item, request))) return;
    toast('Could not update permission', errorText(error));
    return;
  }
  page.pendingIncomingRequests = page.pendingIncomingRequests.filter((item) => item.id !== request.id);
  // The dialog may have turned to a renewed request of the job meanwhile: that one still asks.
  const front = shownNow();
  const answered = !front || front.request.id === request.id || !sameJob(front.request, request);
  // Its dialog, wherever it is: the one in front if that was drawn anew for this request.
  closeDialog(front?.request.id === request.id ? $('#incoming-request') : dialog);
  await Promise.all([quietly(refreshDesktopDevices()), quietly(refreshDesktopSchedules())]);
  publish('incoming');
  if (!answered) return;
  const [title, detail] = RESPONSES[action];
  toast(title, detail(request));
}

export function reviewIncomingRequest(request) {
  if (!request || typeof request !== 'object') return;
  show(request);
}

// A job's request as it is now, offered to the dialog host: shown at once, or once the dialog in
// front closes, while it still waits for an answer. Its dialog holds no choice of the user's, and
// one set aside may show what the request no longer says: offered again, it is drawn anew, saying
// what changed since it was drawn.
function offer(request) {
  const key = dialogKey(request);
  const now = () => page.pendingIncomingRequests.find((item) => sameJob(item, request));
  const open = () => {
    const was = drawn.get(key);
    show(now(), was && changed(was, now()) ? was : null);
  };
  offerModal({ key, open, asks: () => Boolean(now()), anew: true });
}

export function surfaceIncomingRequest(request) {
  if (!request || typeof request !== 'object') return;
  // One request per job: a renewed one takes the place of the one it renews.
  page.pendingIncomingRequests = [
    request,
    ...page.pendingIncomingRequests.filter((item) => item.id !== request.id && !sameJob(item, request)),
  ];
  const front = shownNow();
  const followed = front && sameJob(front.request, request);
  publish('incoming');
  if (!followed) offer(request);
}

export function wireIncoming() {
  subscribe('incoming', follow);
  subscribe('incoming-transfer-requested', surfaceIncomingRequest);
  subscribe('incoming-transfer-decided', decidedElsewhere);
  // Start-up found requests waiting: each is offered, the first first.
  subscribe('loaded', () => {
    for (const request of page.pendingIncomingRequests) offer(request);
  });
}
