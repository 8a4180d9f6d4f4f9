// The page's side of the live rate: one measurement for the job last heard of, rendered into the
// live card every second so its texts age without events.

import { $, setText } from './dom.js';
import { isConfirmedTransferPhase, rateView, updateRate } from './rate.js';
import { isDesktopApp, page } from './state.js';

export { isConfirmedTransferPhase };

const clock = () => performance.now();

export function updateTransferRate(progress, now = clock()) {
  page.transferRate = updateRate(page.transferRate, progress, now, page.nativeTransferPaused);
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
