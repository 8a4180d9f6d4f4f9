// The Queue view. So far only what the frame and start-up need: the job count, pending incoming
// requests kept current, and the live rate fed by progress events. The live card's full
// behaviour and the request review come later.

import { $, setText } from './dom.js';
import { isModalOpen, toast } from './frame.js';
import { page } from './state.js';
import { updateTransferRate } from './live.js';
import { loadNativeHistory } from './desktop.js';

const QUEUE_STATUSES = new Set(['Scheduled', 'Waiting', 'Running', 'Blocked']);
const TERMINAL = new Set(['Completed', 'Cancelled', 'Declined', 'Failed', 'Waiting', 'Blocked']);
const RECORDED = new Set(['Completed', 'Cancelled', 'Declined', 'Failed']);

export function queueEntries() {
  return page.desktopSchedules.filter(
    (entry) => (entry.kind === 'Queued' || entry.status === 'Blocked') && QUEUE_STATUSES.has(entry.status),
  );
}

export function renderDesktopQueue() {
  const total = queueEntries().length;
  setText($('#queue-nav-count'), String(total));
  setText($('#queue-count'), total === 1 ? '1 JOB' : `${total} JOBS`);
  $('#queue-empty').hidden = total !== 0;
}

export function refreshRetryCountdowns() {
  // Countdown lines arrive with the queue's rows.
}

export function applyNativeProgress(progress) {
  if (!progress || typeof progress !== 'object') return;
  updateTransferRate(progress);
  if (RECORDED.has(progress.status)) loadNativeHistory();
  if (TERMINAL.has(progress.status) && page.displayedNativeJobId === progress.jobId) page.displayedNativeJobId = null;
}

export function renderPreflightResult() {
  // The pre-transfer banner arrives with the live card.
}

export function reviewIncomingRequest() {
  // The review dialog arrives with the queue's rows.
}

export function surfaceIncomingRequest(request) {
  if (!request || typeof request !== 'object') return;
  page.pendingIncomingRequests = [
    request,
    ...page.pendingIncomingRequests.filter((item) => item.id !== request.id),
  ];
  renderDesktopQueue();
  if (isModalOpen()) {
    toast(
      'Incoming transfer needs permission',
      `${request.peerName ?? ''} wants to send ${request.sourceName ?? ''}. Review it in Queue.`,
    );
  } else {
    reviewIncomingRequest(request);
  }
}

