// The Activity list as markup: one pass over the records sums the figures, counts each
// direction and builds the rows that pass the filter and the search. A row holds only what the
// user reads and the hooks the view's one click handler needs; its icon is drawn by the style
// sheet. Nothing here touches the document.

import {
  attributeText, count, displaySentence, escapeHtml, formatBytes, formatCount, formatShortDateTime, nameHtml, ofTotal, plural, textHtml,
} from './format.js';
import {
  plannedBytes, plannedFiles, recordDirection, recordLocation, reusedBytes, reusedFiles,
} from './activity-records.js';
import { transferAttemptLabel } from './rate.js';

export const isCompleted = (record) => record.outcome === 'Completed';
export const outcomeClass = (outcome) => `result-${String(outcome || 'unknown').toLowerCase().replace(/[^a-z]/g, '')}`;
const DIRECTION_LABELS = { incoming: 'Incoming', outgoing: 'Outgoing', local: 'Local' };

function filesLine(record) {
  const n = count(record.fileCount);
  if (isCompleted(record)) return plural(n, 'file');
  return ofTotal(n, plannedFiles(record), 'file');
}

function sizeText(record) {
  const total = count(record.totalBytes);
  if (reusedFiles(record) > 0) {
    const identical = reusedBytes(record);
    return `${formatBytes(Math.max(0, total - identical))} copied · ${formatBytes(identical)} already identical`;
  }
  if (isCompleted(record)) return formatBytes(total);
  return `${formatBytes(total)} of ${formatBytes(plannedBytes(record))}`;
}

// The job ids of the failed sends the schedule list still holds.
export function failedSendIds(schedules) {
  const ids = new Set();
  for (const entry of schedules) {
    if (entry.direction === 'Outgoing' && entry.status === 'Failed' && entry.peerId) ids.add(entry.id);
  }
  return ids;
}

// A failed send whose schedule entry is still there can be retried from the desktop shell.
export const canRetry = (record, direction, desktop, failedIds) =>
  desktop && direction === 'outgoing' && record.outcome === 'Failed' && Boolean(record.jobId) && failedIds.has(record.jobId);

// The location button of a row or of the details dialog: enabled only in the desktop shell for
// a record with a location; its tooltip says where, or why there is nothing to open.
export function locationButton(where, desktop, enabledLabel, disabledLabel, extra = '') {
  const usable = desktop && where !== '';
  const title = where || 'Location was not recorded by this older transfer';
  return `<button type="button" class="button small ghost" data-action="open-location"${extra} title="${attributeText(title)}"${usable ? '' : ' disabled'}>${usable ? enabledLabel : disabledLabel}</button>`;
}

// The text a search looks through, lower-cased once per record: records are replaced, never
// changed, when the history is read again.
const haystacks = new WeakMap();
function haystack(record, direction) {
  let text = haystacks.get(record);
  if (text === undefined) {
    text = [
      record.jobId, record.sourceName, record.destinationName, record.detail, record.outcome,
      record.nativeMode, direction, record.localPath,
    ].map((field) => String(field ?? '').toLowerCase()).join('\n');
    haystacks.set(record, text);
  }
  return text;
}

function rowMarkup(record, direction, { desktop, receiveFolder, failedIds }) {
  const completed = isCompleted(record);
  const result = outcomeClass(record.outcome);
  // Each control's key names its action and its record, so a list drawn again gives the keyboard
  // back to the same control (focus-place.js).
  const id = escapeHtml(record.id);
  let main = `<button type="button" class="link-button" data-action="details" data-key="details:${id}" title="View transfer details">${nameHtml(record.sourceName)}</button>`;
  if (record.jobId) {
    main += `<span class="attempt" title="${attributeText(record.jobId)}">${textHtml(transferAttemptLabel(record.jobId))}</span>`;
  }
  main += `<span class="row-detail">${escapeHtml(filesLine(record))} → ${nameHtml(record.destinationName)}</span>`;
  if (!completed) {
    main += `<span class="reason">Reason: ${textHtml(displaySentence(record.detail) || 'Transfer did not complete')}</span>`;
  }
  const retry = canRetry(record, direction, desktop, failedIds) ? `<button type="button" class="button small" data-action="retry" data-key="retry:${id}">Retry send</button>` : '';
  const where = recordLocation(record, receiveFolder);
  return `<li class="activity-row dir-${direction}" data-record-id="${id}"><span class="row-icon ${result}${completed ? '' : ' alert'}"></span><div class="row-main">${main}</div><span class="row-facts"><span class="row-time">${escapeHtml(formatShortDateTime(record.finishedAt))}</span><span class="row-size">${escapeHtml(sizeText(record))}</span><span class="row-direction">${record.scheduled ? 'Scheduled ' : ''}${DIRECTION_LABELS[direction]}</span></span><span class="result-label ${result}">${textHtml(record.outcome ?? '')}</span><span class="row-actions">${retry}${locationButton(where, desktop, 'Open file location', 'Unavailable', ` data-key="open-location:${id}"`)}</span></li>`;
}

// Everything the view shows of a list of records, newest first, one row's markup each. `failedIds`
// are the failed sends that can be retried (failedSendIds); `search` is already trimmed and
// lower-cased.
export function activityList(records, { filter, search, desktop, receiveFolder, failedIds }) {
  const counts = { all: records.length, incoming: 0, outgoing: 0, local: 0 };
  let completed = 0;
  let transferred = 0;
  let scheduled = 0;
  let passing = 0;
  const rows = [];
  const context = { desktop, receiveFolder, failedIds };
  for (const record of records) {
    const direction = recordDirection(record);
    counts[direction] += 1;
    if (isCompleted(record)) {
      completed += 1;
      transferred += Math.max(0, count(record.totalBytes) - reusedBytes(record));
      if (record.scheduled) scheduled += 1;
    }
    if (filter !== 'all' && direction !== filter) continue;
    if (search && !haystack(record, direction).includes(search)) continue;
    passing += 1;
    rows.push(rowMarkup(record, direction, context));
  }
  return { rows, counts, completed, transferred, scheduled, passing };
}
