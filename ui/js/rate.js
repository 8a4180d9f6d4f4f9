// The live card's speed and time-left texts, measured over a sliding window of the payload bytes
// that "transfer-progress" events report. Pure: the caller keeps the state and passes the clock.

import { formatBytes, formatShortDateTime } from './format.js';

export const SLOT_MS = 250;
export const WINDOW_MS = 10000;
export const STALE_MS = 5000;
export const MIN_MEASURE_MS = 2000;

const RESTART_STATUSES = new Set([
  'Connecting', 'Preparing', 'Paused', 'Waiting', 'Blocked', 'Completed', 'Cancelled', 'Declined',
  'Failed',
]);

const PHASE_TEXTS = {
  Completed: 'Complete',
  Checking: 'Checking files · estimate unavailable',
  Preparing: 'Preparing files · estimate unavailable',
  Connecting: 'Reconnecting · estimate unavailable',
  Paused: 'Paused by sender · estimate unavailable',
  Waiting: 'Waiting to reconnect',
  Blocked: 'Needs attention',
  Cancelled: 'Cancelled',
  Declined: 'Declined by recipient',
  Failed: 'Failed',
};

const MEASURING = { speed: '—', eta: 'Measuring time remaining…' };

function freshRate(key, now) {
  return { key, start: now, windowStart: null, lastPayload: null, lastEvent: now, samples: [] };
}

// Whether the sender's own pause, made on this page, stops the measurement of this event's job.
function pausedHere(progress, pausedByUser) {
  return Boolean(pausedByUser) && progress?.direction !== 'Received';
}

// Feeds one progress event; returns the rate state to keep (a new one when the measurement
// restarts).
export function updateRate(rate, progress, now, pausedByUser = false) {
  const key = `${progress?.direction ?? ''}:${progress?.jobId ?? ''}`;
  const paused = pausedHere(progress, pausedByUser);
  let next = rate;
  if (
    !next ||
    next.key !== key ||
    now - next.lastEvent > STALE_MS ||
    RESTART_STATUSES.has(progress?.status) ||
    paused
  ) {
    next = freshRate(key, now);
  }
  const previousEvent = next === rate ? next.lastEvent : now;
  next.progress = progress;
  next.lastEvent = now;
  const delta = Number(progress?.payloadDelta);
  if (progress?.status === 'Transferring' && !paused && Number.isFinite(delta) && delta > 0) {
    const bucket = Math.floor(now / SLOT_MS);
    const newest = next.samples[next.samples.length - 1];
    if (newest && newest.bucket === bucket) newest.bytes += delta;
    else next.samples.push({ bucket, at: now, bytes: delta });
    next.lastPayload = now;
    // The window opens where the first payload began to move (the event before it): time spent
    // connecting or checking before then would otherwise count as moving data and understate
    // the speed.
    if (next.windowStart === null) next.windowStart = previousEvent;
  }
  next.samples = next.samples.filter((sample) => now - sample.at <= WINDOW_MS);
  return next;
}

function timeLeftText(remaining, secondsLeft) {
  if (remaining <= 0) return 'Waiting for final verification';
  if (secondsLeft < 60) return 'About a minute left';
  if (secondsLeft < 3600) return `About ${Math.ceil(secondsLeft / 60)} min left`;
  return `About ${(secondsLeft / 3600).toFixed(1)} hr left`;
}

// The {speed, eta} texts for the state at `now`.
export function rateView(rate, now, pausedByUser = false) {
  if (!rate) return { ...MEASURING };
  const progress = rate.progress ?? {};
  if (pausedHere(progress, pausedByUser)) return { speed: '—', eta: 'Paused · estimate unavailable' };
  if (progress.status !== 'Transferring') {
    return { speed: '—', eta: PHASE_TEXTS[progress.status] ?? 'Estimate unavailable' };
  }
  if (now - (rate.lastPayload ?? rate.start) > STALE_MS) {
    return { speed: '—', eta: 'Waiting for data · estimate unavailable' };
  }
  const elapsedMs = Math.min(WINDOW_MS, now - (rate.windowStart ?? now));
  const bytes = rate.samples
    .filter((sample) => now - sample.at <= WINDOW_MS)
    .reduce((sum, sample) => sum + sample.bytes, 0);
  if (elapsedMs < MIN_MEASURE_MS || bytes <= 0) return { ...MEASURING };
  const perSecond = bytes / (elapsedMs / 1000);
  const done = Number(progress.bytesDone) || 0;
  const total = Number(progress.totalBytes) || 0;
  const remaining = Math.max(0, total - done);
  const secondsLeft = Math.ceil(remaining / perSecond);
  return { speed: `${formatBytes(perSecond)}/s`, eta: timeLeftText(remaining, secondsLeft) };
}

// "Transfer {first 8 characters of the id}", with " · {time}" for a valid creation time.
export function transferAttemptLabel(id, createdAt) {
  if (!id) return '';
  let label = `Transfer ${String(id).slice(0, 8)}`;
  const seconds = Number(createdAt);
  if (createdAt !== undefined && createdAt !== null && Number.isFinite(seconds)) {
    const text = formatShortDateTime(new Date(seconds * 1000), true);
    if (text) label += ` · ${text}`;
  }
  return label;
}

export function isConfirmedTransferPhase(status) {
  return status === 'Checking' || status === 'Transferring' || status === 'Paused';
}
