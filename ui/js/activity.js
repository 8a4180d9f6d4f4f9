// The Activity view: totals, filters, search and rows; the details dialog with the file-by-file
// ledger and its exports; retrying a failed send; the unread badge; exporting the whole history.

import { $, $$, icon, setText, swapRows } from './dom.js';
import {
  attributeText, count, displaySentence, errorText, escapeHtml, formatBytes, formatCount, formatShortDateTime, nameHtml, named, ofTotal, plural,
  revealedNameHtml, textHtml,
} from './format.js';
import { closeDialog, openModal } from './dialog-host.js';
import { toast } from './notices.js';
import { currentView, drawWhenShown, setView, whenShown } from './views.js';
import { invokeDesktop } from './bridge.js';
import {
  activityCsv, activityExportName, activityJson, plannedBytes, plannedFiles, recordDirection, recordLocation,
} from './activity-records.js';
import {
  activityList, canRetry, failedSendIds, isCompleted, locationButton, outcomeClass,
} from './activity-rows.js';
import { READ_LIMIT } from './storage.js';
import { isDesktopApp, page, persistActivityReadState } from './state.js';
import { subscribe } from './changes.js';
import { couldNotRead, showReadProblems, unreadMarkup } from './reads.js';
import { refreshDesktopSchedules } from './desktop.js';
import { whichTransferHtml } from './send-controls.js';

export const LEDGER_PREVIEW_ROWS = 200;
export const SEARCH_PAUSE_MS = 250;

const locationOf = (record) => recordLocation(record, page.receiveFolder);
const findRecord = (id) => page.activityRecords.find((record) => String(record.id) === id);

export const isRetryable = (record) =>
  canRetry(record, recordDirection(record), isDesktopApp, failedSendIds(page.desktopSchedules));

// Unread badge and read marks. Only the records the read marks can hold (the first READ_LIMIT)
// count as unread, so records beyond the cap never keep the badge lit after being seen.
export function unreadCount() {
  const state = page.activityReadState;
  if (!state.initialized) return 0;
  const read = new Set(state.ids);
  return page.activityRecords.slice(0, READ_LIMIT).filter((record) => !read.has(String(record.id))).length;
}

function updateUnreadBadge() {
  const badge = $('#activity-nav-count');
  const unread = unreadCount();
  badge.textContent = unread > 99 ? '99+' : String(unread);
  badge.hidden = unread === 0;
  badge.setAttribute('aria-label', unread === 0 ? 'No unread activity' : `${plural(unread, 'unread transfer')}`);
}

export function markActivitySeen() {
  if (!page.activityReadState.initialized) return;
  page.activityReadState.ids = page.activityRecords.map((record) => String(record.id));
  persistActivityReadState();
  updateUnreadBadge();
}

export function initializeActivityReadState() {
  if (!page.activityReadState.initialized) {
    page.activityReadState = { initialized: true, ids: page.activityRecords.map((record) => String(record.id)) };
    persistActivityReadState();
  }
  if (currentView() === 'activity') markActivitySeen();
  else updateUnreadBadge();
}

// Rendering. The view is drawn only while it is shown; the unread badge always follows. A
// re-render hands the focus back to the same control of the same record (their keys).
function drawActivity() {
  const records = page.activityRecords;
  // A history that could not be read says so; with nothing read there is nothing to count.
  const unread = couldNotRead('history');
  $('#activity-figures').hidden = unread && records.length === 0;
  $('#activity-tools').hidden = unread && records.length === 0;
  const list = activityList(records, {
    filter: page.activityFilter,
    search: page.activitySearch.trim().toLowerCase(),
    desktop: isDesktopApp,
    receiveFolder: page.receiveFolder,
    failedIds: failedSendIds(page.desktopSchedules),
  });
  setText($('#activity-transferred'), formatBytes(list.transferred));
  setText($('#activity-transferred-caption'), list.completed === 0 ? 'No completed jobs' : `Across ${plural(list.completed, 'completed job')}`);
  setText($('#activity-success'), records.length === 0 ? '—' : `${Math.round((list.completed / records.length) * 100)}%`);
  setText($('#activity-success-caption'), records.length === 0 ? 'No transfer data' : plural(records.length, 'total attempt'));
  setText($('#activity-scheduled'), formatCount(list.scheduled));
  for (const button of $$('[data-activity-filter]')) {
    const filter = button.dataset.activityFilter;
    setText($('.filter-count', button), formatCount(list.counts[filter]));
    const active = filter === page.activityFilter;
    button.classList.toggle('active', active);
    button.setAttribute('aria-pressed', String(active));
  }
  $('#activity-empty').hidden = records.length !== 0 || unread;
  $('#activity-nomatch').hidden = records.length === 0 || list.passing !== 0;
  $('#activity-table').hidden = list.passing === 0;
  $('#export-history').disabled = records.length === 0;
  swapRows($('#activity-list'), list.rows);
  showReadProblems($('#activity-unread'), ['history']);
}

export function renderActivity() {
  if (currentView() !== 'activity') {
    drawWhenShown('activity', drawActivity);
    updateUnreadBadge();
    return;
  }
  drawActivity();
  markActivitySeen();
}

// Opening a record's location.
async function openRecordLocation(record) {
  const where = locationOf(record);
  if (!isDesktopApp || !where) {
    toast('Location unavailable', 'This older record did not retain a local path.');
    return;
  }
  try {
    await invokeDesktop('open_known_location', { kind: 'history', id: record.historyId || record.jobId || null });
    toast('Opened file location', named`${where}`);
  } catch (error) {
    toast('Could not open file location', errorText(error));
  }
}

// Retrying a failed send.
function retrySend(record) {
  if (!isRetryable(record)) {
    toast(
      'Retry unavailable',
      'The original failed send is no longer retained on this device. Start a new transfer instead.',
    );
    return;
  }
  const planned = plannedFiles(record);
  const verified = Math.min(count(record.fileCount), planned);
  const plannedSize = plannedBytes(record);
  const sent = Math.min(count(record.totalBytes), plannedSize);
  openModal(`<div class="dialog-icon">${icon('refresh')}</div>
<h2>Retry this send?</h2>
${whichTransferHtml({ source: record.sourceName, route: named`This device → ${record.destinationName}` })}
<p>Halcyonbay will reconnect using the same transfer ID, so ${nameHtml(record.destinationName)} can continue from its saved checkpoint.</p>
<div class="note"><strong>${escapeHtml(ofTotal(verified, planned, 'file'))} verified</strong><p>${escapeHtml(formatBytes(sent))} of ${escapeHtml(formatBytes(plannedSize))} was saved by the previous attempt.</p></div>
<p>Keep the original source files in place and unchanged. Halcyonbay checks them before restarting.</p>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Not now</button><button type="button" class="button primary" id="retry-send-confirm">Retry send</button></div>`);
  const button = $('#retry-send-confirm');
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.textContent = 'Checking source…';
    try {
      await invokeDesktop('retry_failed_transfer', { id: record.jobId });
      closeDialog(button);
      await refreshDesktopSchedules();
      setView('queue');
      toast('Send queued for retry', named`Continuing ${record.sourceName} from the receiver's saved checkpoint.`);
    } catch (error) {
      button.disabled = false;
      button.textContent = 'Retry send';
      toast('Could not retry send', errorText(error));
    }
  });
}

// The file-by-file panel of the details dialog.
const LEDGER_OUTCOMES = {
  AlreadyIdentical: 'Already identical',
  Incomplete: 'Not committed',
  AcknowledgedByReceiver: 'Sent, acknowledged',
};

// The attempt of each row of a page read from the log's first entry on. The backend sends the
// entries without their attempt; it follows from the attempts' row counts, in file order. Rows
// written before the first attempt's head belong to none; rows appended after the counts were
// taken belong to the last attempt.
function entryAttempts(attempts, entries, totalEntries) {
  const counted = attempts.reduce((sum, attempt) => sum + count(attempt.entries), 0);
  let before = Math.max(0, count(totalEntries) - counted);
  let index = 0;
  let left = attempts.length > 0 ? count(attempts[0].entries) : 0;
  return entries.map(() => {
    if (before > 0) {
      before -= 1;
      return '';
    }
    while (left === 0 && index < attempts.length - 1) {
      index += 1;
      left = count(attempts[index].entries);
    }
    if (left > 0) left -= 1;
    return attempts.length > 0 ? attempts[index].attempt : '';
  });
}

// A file's path in the record: it may break after each of its slashes, so a long path wraps
// between folder names, and shows its bidirectional controls rather than letting them act.
const pathMarkup = (path) => revealedNameHtml(path, { breakAfter: '/' });

function ledgerMarkup(record, view) {
  const attempts = Array.isArray(view?.attempts) ? view.attempts : [];
  const entries = Array.isArray(view?.entries) ? view.entries : [];
  const several = attempts.length > 1;
  const trailer = view?.trailer ?? null;
  const notes = [];
  if (trailer?.verified) {
    notes.push(`Every file re-read and checksum-verified on this device after it was committed${several ? ' on the most recent attempt' : ''}.`);
  } else if (record.nativeDirection === 'Sent') {
    notes.push('Hashes are what this device computed while sending. The receiving device keeps its own verified record.');
  }
  if (view?.truncated) {
    notes.push('This log was never closed — the app stopped before the transfer finished. The rows below are still what this device observed.');
  }
  if (trailer?.logError) notes.push(`The log itself could not be fully written: ${trailer.logError}`);
  const total = count(view?.totalEntries);
  const showing = entries.length < total ? ` · showing the first ${formatCount(entries.length)}` : '';
  const summary = several
    ? `<div class="ledger-attempts"><strong>${escapeHtml(formatCount(attempts.length))} attempts on this transfer</strong><ul>${attempts
        .map((attempt) => {
          const ending = attempt.trailer?.outcome ? attempt.trailer.outcome : 'never closed';
          const started = formatShortDateTime(new Date(Number(attempt.startedAt) * 1000));
          return `<li>Attempt ${textHtml(attempt.attempt)} · ${escapeHtml(started)} · ${escapeHtml(plural(count(attempt.entries), 'row'))} · ${textHtml(ending)}</li>`;
        })
        .join('')}</ul></div>`
    : '';
  const rowAttempts = several ? entryAttempts(attempts, entries, view?.totalEntries) : [];
  const rows = entries
    .map((entry, row) => {
      const digest = String(entry.sha256 ?? '');
      const sentAs = entry.originalPath ? `<span class="sent-as">sent as ${pathMarkup(entry.originalPath)}</span>` : '';
      return `<tr>${several ? `<td class="mono">${textHtml(rowAttempts[row])}</td>` : ''}<td><span title="${attributeText(entry.localPath || entry.path || '')}">${pathMarkup(entry.path)}</span>${sentAs}</td><td>${escapeHtml(formatBytes(entry.size))}</td><td class="mono" title="${attributeText(digest)}">${textHtml(digest ? digest.slice(0, 12) : '—')}</td><td>${textHtml(LEDGER_OUTCOMES[entry.outcome] ?? entry.outcome ?? '')}</td></tr>`;
    })
    .join('');
  return `${notes.map((note) => `<p class="ledger-note">${textHtml(note)}</p>`).join('')}
<h3>File-by-file record <span class="ledger-total">${escapeHtml(plural(total, 'entry', 'entries'))}${escapeHtml(showing)}</span></h3>
${summary}
<section class="ledger-table-wrap" tabindex="0" aria-label="File-by-file record"><table class="ledger-table${several ? ' attempts' : ''}"><thead><tr>${several ? '<th scope="col">#</th>' : ''}<th scope="col">File</th><th scope="col">Size</th><th scope="col">SHA-256</th><th scope="col">Result</th></tr></thead><tbody>${rows}</tbody></table></section>
<div class="ledger-actions"><button type="button" class="button small" data-ledger-format="csv">Export CSV</button><button type="button" class="button small" data-ledger-format="json">Export JSON</button></div>`;
}

function bindLedgerExports(panel, record) {
  const buttons = $$('[data-ledger-format]', panel);
  for (const button of buttons) {
    button.addEventListener('click', async () => {
      for (const each of buttons) each.disabled = true;
      try {
        const saved = await invokeDesktop('export_transfer_ledger', {
          direction: record.nativeDirection,
          jobId: record.jobId,
          format: button.dataset.ledgerFormat,
        });
        if (saved !== null && saved !== undefined) toast('Transfer log exported', named`${saved}`);
      } catch (error) {
        toast('Could not export the transfer log', errorText(error));
      } finally {
        for (const each of buttons) each.disabled = false;
      }
    });
  }
}

// The panel of the details dialog last opened, which "Try again" reads again.
let shownLedger = null;

async function loadLedger(panel, record) {
  shownLedger = { panel, record };
  let view;
  try {
    view = await invokeDesktop('get_transfer_ledger', {
      direction: record.nativeDirection,
      jobId: record.jobId,
      offset: 0,
      limit: LEDGER_PREVIEW_ROWS,
    });
  } catch (error) {
    panel.innerHTML = `<h3>File-by-file record</h3>${unreadMarkup('ledger', { sentence: errorText(error), stale: false })}`;
    return;
  }
  // Drawn whether its dialog is in front or set aside, to come back with it; a closed one's panel
  // is drawn for no one.
  panel.innerHTML = ledgerMarkup(record, view);
  bindLedgerExports(panel, record);
}

export function openActivityDetails(record) {
  const completed = isCompleted(record);
  const mode = record.nativeMode || 'Local';
  const progress = completed
    ? `${plural(count(record.fileCount), 'file')} · ${formatBytes(record.totalBytes)}`
    : `${formatBytes(record.totalBytes)} of ${formatBytes(plannedBytes(record))} received · ${ofTotal(count(record.fileCount), plannedFiles(record), 'file')} verified`;
  const renamed = Array.isArray(record.renamedFiles) ? record.renamedFiles : [];
  // The record keeps the first names only; its count covers them all.
  const renamedCount = Math.max(count(record.renamedFileCount), renamed.length);
  const shownRenames = renamed.slice(0, 50);
  const moreRenames = renamedCount > shownRenames.length ? `<p>And ${escapeHtml(formatCount(renamedCount - shownRenames.length))} more</p>` : '';
  const renames = renamedCount
    ? `<div class="note"><strong>${escapeHtml(plural(renamedCount, 'destination-safe name'))}</strong><p>The source was not changed.</p><ul class="rename-list" tabindex="0" aria-label="Destination-safe names">${shownRenames
        .map((pair) => `<li>${pathMarkup(pair?.source)} → ${pathMarkup(pair?.destination)}</li>`)
        .join('')}</ul>${moreRenames}</div>`
    : '';
  const ledger =
    isDesktopApp && record.nativeDirection
      ? '<section class="ledger-panel" id="ledger-panel" aria-live="polite"><h3>File-by-file record</h3><p>Loading…</p></section>'
      : '';
  const last = isRetryable(record)
    ? '<button type="button" class="button primary" id="details-retry">Retry send</button>'
    : '<button type="button" class="button primary" data-close-modal>Done</button>';
  openModal(`<div class="dialog-icon ${outcomeClass(record.outcome)}">${icon(completed ? 'check' : 'alert')}</div>
<h2>${nameHtml(record.sourceName)}</h2>
<p>${textHtml(displaySentence(record.detail) || 'No additional details were recorded.')}</p>
<div class="note"><strong>${textHtml(record.outcome ?? '')}</strong><p>${escapeHtml(progress)} · ${textHtml(mode)}</p></div>
${renames}${ledger}
<div class="dialog-actions">${locationButton(locationOf(record), isDesktopApp, 'Open file location', 'Location unavailable', ' data-key="details-location"')}${last}</div>`);
  $('#modal-content [data-key="details-location"]').addEventListener('click', () => openRecordLocation(record));
  $('#details-retry')?.addEventListener('click', () => retrySend(record));
  const panel = $('#ledger-panel');
  if (panel) loadLedger(panel, record);
}

// Exporting the whole list.
function download(text, type, fileName) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// Exports the whole list; `from`, the export dialog's button pressed, closes its dialog once done.
export function exportActivity(format, from = null) {
  try {
    const now = new Date();
    let fileName;
    if (format === 'csv') {
      fileName = activityExportName('csv', now);
      download(activityCsv(page.activityRecords, page.receiveFolder), 'text/csv;charset=utf-8', fileName);
    } else if (format === 'json') {
      fileName = activityExportName('json', now);
      download(activityJson(page.activityRecords, now), 'application/json', fileName);
    } else {
      throw new Error('Choose either CSV or JSON');
    }
    closeDialog(from);
    toast('Activity exported', `${fileName} contains the complete Activity history.`);
  } catch (error) {
    toast('Could not export Activity', errorText(error));
  }
}

function openExportHistory() {
  const n = page.activityRecords.length;
  if (n === 0) return;
  openModal(`<div class="dialog-icon">${icon('copy')}</div>
<h2>Export Activity history</h2>
<p>Choose a format for all ${escapeHtml(plural(n, 'transfer'))} stored in Activity.</p>
<div class="choice-list">
  <button type="button" class="choice" data-export-format="csv"><strong>CSV spreadsheet</strong><span>Best for Excel, Numbers, filtering, and analysis.</span></button>
  <button type="button" class="choice" data-export-format="json"><strong>JSON data</strong><span>Best for backups, scripts, and preserving structured fields.</span></button>
</div>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button></div>`);
  for (const button of $$('[data-export-format]', $('#modal-content'))) {
    button.addEventListener('click', () => exportActivity(button.dataset.exportFormat, button));
  }
}

function readLedgerAgain(list) {
  if (list !== 'ledger' || !shownLedger?.panel.isConnected) return;
  const { panel, record } = shownLedger;
  panel.innerHTML = '<h3>File-by-file record</h3><p>Loading…</p>';
  loadLedger(panel, record);
}

export function wireActivity() {
  subscribe('activity', renderActivity);
  subscribe('read-again', readLedgerAgain);
  // A record offers Retry only while its failed entry is there to retry: the view is drawn again
  // when the failed sends among the schedules change, not at every change of the schedules.
  let failedDrawn = '';
  subscribe('schedules', () => {
    const failed = [...failedSendIds(page.desktopSchedules)].sort().join('\n');
    if (failed === failedDrawn) return;
    failedDrawn = failed;
    renderActivity();
  });
  // The backend's history read: the first read marks what it holds as seen.
  subscribe('history', () => {
    initializeActivityReadState();
    renderActivity();
  });
  whenShown('activity', markActivitySeen);
  for (const button of $$('[data-activity-filter]')) {
    button.addEventListener('click', () => {
      page.activityFilter = button.dataset.activityFilter;
      renderActivity();
    });
  }
  // The list follows the search once typing pauses, or at once when the text is committed.
  const search = $('#activity-search');
  let typing = null;
  const follow = () => {
    clearTimeout(typing);
    typing = null;
    renderActivity();
  };
  search.addEventListener('input', () => {
    page.activitySearch = search.value;
    clearTimeout(typing);
    typing = setTimeout(follow, SEARCH_PAUSE_MS);
  });
  search.addEventListener('change', () => {
    if (typing !== null) follow();
  });
  $('#export-history').addEventListener('click', openExportHistory);
  $('#activity-list').addEventListener('click', (event) => {
    const row = event.target.closest('[data-record-id]');
    if (!row) return;
    const record = findRecord(row.dataset.recordId);
    if (!record) return;
    const action = event.target.closest('[data-action]')?.dataset.action;
    if (action === 'open-location') openRecordLocation(record);
    else if (action === 'retry') retrySend(record);
    else openActivityDetails(record);
  });
  $('#open-receive-folder').addEventListener('click', openReceiveFolder);
}

// The header's "Open receive folder".
async function openReceiveFolder() {
  try {
    await invokeDesktop('open_known_location', { kind: 'receive', id: null });
    toast('Opened receive folder', named`${page.receiveFolder}`);
  } catch (error) {
    toast('Could not open receive folder', errorText(error));
  }
}
