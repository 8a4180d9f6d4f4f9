// The Queue view's live card as every job writes it (a send, a desktop local copy, a browser-only
// copy): its texts, its Pause button and whether it follows a job; and the page's side of the live
// rate, one measurement for the job last heard of, rendered every second so its texts age without
// events.

import { $, icon, setName, setNamedText, setText, swapMarkup } from './dom.js';
import { escapeHtml } from './format.js';
import { isConfirmedTransferPhase, rateView, updateRate } from './rate.js';
import { isDesktopApp, isJobPaused, page } from './state.js';
import { publish } from './changes.js';

export { isConfirmedTransferPhase };

// The card's texts.
export function setLiveLabel(text, mark = 'dot') {
  const lead = mark === 'dot' ? '<span class="live-dot" aria-hidden="true"></span>' : mark === 'check' ? icon('check') : '';
  swapMarkup($('#live-label'), `${lead}${escapeHtml(text)}`);
}

export function setLivePercent(percent) {
  setText($('#progress-percent'), `${percent}%`);
  $('#progress-track').value = percent;
}

// Its key names what a press does, so a Pause drawn again as Resume does not take a key held on it
// (focus-place.js).
export function renderPauseButton(paused) {
  const button = $('#pause-button');
  button.dataset.key = paused ? 'live:resume' : 'live:pause';
  swapMarkup(button, `${icon(paused ? 'play' : 'pause')}<span id="pause-label">${paused ? 'Resume' : 'Pause'}</span>`);
}

// The transfer the card names, as last written: its source and its route.
let shownTransfer = { source: '', route: '' };
export const liveTransfer = () => ({ ...shownTransfer });

// Writes the named texts of the card; fields left out keep their text. The title is the source's
// own name; the route and the current file are the page's words or a NamedText.
export function writeCard(fields) {
  if ('title' in fields) shownTransfer = { ...shownTransfer, source: fields.title };
  if ('route' in fields) shownTransfer = { ...shownTransfer, route: fields.route };
  const ids = {
    attempt: '#live-attempt', bytes: '#progress-bytes', eta: '#progress-eta', message: '#live-message',
    speed: '#current-speed', speedCaption: '#speed-caption', verified: '#verified-count',
  };
  for (const [field, selector] of Object.entries(ids)) {
    if (field in fields) setText($(selector), String(fields[field] ?? ''));
  }
  if ('title' in fields) setName($('#live-title'), fields.title);
  for (const [field, selector] of Object.entries({ route: '#live-route', currentFile: '#current-file' })) {
    if (field in fields) setNamedText($(selector), fields[field] ?? '');
  }
  if ('percent' in fields) setLivePercent(fields.percent);
  if ('label' in fields) setLiveLabel(...[].concat(fields.label));
}

export function setQueueActive(flag) {
  page.queueTransferActive = Boolean(flag);
  publish('live-job');
}

// The rate.
const clock = () => performance.now();

export function updateTransferRate(progress, now = clock()) {
  page.transferRate = updateRate(page.transferRate, progress, now, isJobPaused(progress?.jobId));
}

export function transferRateView(now = clock()) {
  return rateView(page.transferRate, now, page.nativeTransferPaused);
}

// Drops the measurement (a pause or resume from this page starts over).
export function resetTransferRate() {
  page.transferRate = null;
}

export function renderTransferRate() {
  if (!page.transferRate || !page.queueTransferActive) return;
  const { speed, eta } = transferRateView();
  setText($('#current-speed'), speed);
  setText($('#progress-eta'), eta);
}

// Whether the live card may show this running queue entry: a queued send that is still
// connecting or preparing is not yet the active transfer.
export function shouldShowActiveTransfer(runningJob) {
  if (!page.queueTransferActive) return false;
  if (!isDesktopApp || page.currentNativeDirection === 'Local') return true;
  return Boolean(runningJob) && runningJob.id === page.confirmedNativeJobId;
}
