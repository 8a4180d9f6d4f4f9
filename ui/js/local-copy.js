// The browser-only local copy: files from the browser's file inputs copied, one at a time, into
// a folder granted through the browser's folder picker or through the outside local copy
// service at this page's origin. Each run drives the Queue view's live card and leaves an
// Activity record. Runs never overlap: a second one waits for the first.

import { $ } from './dom.js';
import { count, errorText, formatBytes, named, percentOf, plural } from './format.js';
import { closeModal } from './dialog-host.js';
import { toast } from './notices.js';
import { setView } from './views.js';
import { page, persistActivity } from './state.js';
import { publish } from './changes.js';
import { filePath, browserSourceName, totalSize } from './selection.js';
import { numberedName, serverConflictRule, targetSegments } from './copy-rules.js';
import { renderPauseButton, setLiveLabel, setQueueActive, writeCard } from './live.js';

export const SERVICE = '/api/local-copy';
const SLICE_BYTES = 1024 * 1024;
const PAUSE_POLL_MS = 150;

let copyPaused = false;
let copyCancelled = false;
let copyActive = false;
let copyHeld = false; // paused, the copy waits before its next file
let chain = Promise.resolve();

export const browserCopyState = () => ({ copyPaused, copyCancelled, copyActive, copyHeld });

const messageOf = (error) => (error instanceof Error ? error.message : errorText(error));
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class CopyCancelled extends Error {
  constructor() {
    super('Copy cancelled');
  }
}

// The service.
async function serviceJson(path, failure) {
  const response = await fetch(`${SERVICE}${path}`, { cache: 'no-store' });
  if (!response.ok) throw new Error(failure);
  return response.json();
}

async function answerText(response, fallback) {
  const text = await response.text().catch(() => '');
  return text.trim() === '' ? fallback : text;
}

// PUTs one file under its cleaned path. A 409 (the name exists) asks once whether to replace
// it; another 409 after that answer is a failure like any other refusal.
export async function copyThroughLocalService(file, rule) {
  const path = targetSegments(filePath(file)).join('/') || file.name;
  let conflict = serverConflictRule(rule);
  let asked = false;
  for (;;) {
    const query = new URLSearchParams({ path, size: String(file.size), conflict });
    const response = await fetch(`${SERVICE}?${query}`, {
      method: 'PUT',
      body: file,
      headers: { 'Content-Type': 'application/octet-stream' },
    });
    if (response.status === 409 && !asked) {
      asked = true;
      const replace = window.confirm(named`${file.name} already exists in Received files. Replace it?\n\nChoose Cancel to keep both files.`.isolatedText);
      conflict = replace ? 'replace' : 'keep-both';
      continue;
    }
    if (!response.ok) throw new Error(await answerText(response, `Copy failed with status ${response.status}`));
    await response.json().catch(() => null); // any JSON; nothing in it is needed
    return;
  }
}

// The folder picker: the folder granted, or null.
export const browserCanPickFolder = () => typeof globalThis.showDirectoryPicker === 'function';

export async function pickBrowserFolder() {
  try {
    return await globalThis.showDirectoryPicker({ mode: 'readwrite' });
  } catch (error) {
    if (error?.name !== 'AbortError') toast('Could not open that folder', messageOf(error));
    return null;
  }
}

// The service's receive folder, or null when the service does not answer.
export async function receivedFilesFolder() {
  let status;
  try {
    status = await serviceJson('/status', 'The local copy service is unavailable');
  } catch (error) {
    closeModal();
    toast('Destination unavailable', messageOf(error));
    return null;
  }
  closeModal();
  return { name: String(status?.name ?? ''), mode: 'server' };
}

async function isPresent(folder, name) {
  try {
    await folder.getFileHandle(name);
    return true;
  } catch (error) {
    if (error?.name === 'NotFoundError') return false;
    if (error?.name === 'TypeMismatchError') return true; // a folder of that name
    throw error;
  }
}

export async function uniqueFileName(folder, name) {
  for (let n = 2; ; n += 1) {
    const candidate = numberedName(name, n);
    if (!(await isPresent(folder, candidate))) return candidate;
  }
}

// Whether two files hold the same bytes, read 1 MiB at a time.
export async function identicalBrowserFiles(a, b) {
  if (a.size !== b.size) return false;
  for (let offset = 0; offset < a.size; offset += SLICE_BYTES) {
    const [left, right] = await Promise.all([
      a.slice(offset, offset + SLICE_BYTES).arrayBuffer(),
      b.slice(offset, offset + SLICE_BYTES).arrayBuffer(),
    ]);
    const x = new Uint8Array(left);
    const y = new Uint8Array(right);
    for (let i = 0; i < x.length; i += 1) if (x[i] !== y[i]) return false;
  }
  return true;
}

// Files this run created, so a failed write can take its empty file away again.
const created = new WeakMap();

async function createTarget(folder, name) {
  const handle = await folder.getFileHandle(name, { create: true });
  created.set(handle, { folder, name });
  return handle;
}

// The file handle to write for one file, or null for a skipped identical file.
export async function targetForFile(destination, file, rule) {
  const parts = targetSegments(filePath(file));
  const name = parts.pop() ?? file.name;
  let folder = destination;
  for (const part of parts) folder = await folder.getDirectoryHandle(part, { create: true });
  let existing;
  try {
    existing = await folder.getFileHandle(name);
  } catch (error) {
    if (error?.name === 'NotFoundError') return createTarget(folder, name);
    throw error;
  }
  if (rule === 'Skip identical files' && (await identicalBrowserFiles(file, await existing.getFile()))) return null;
  if (rule !== 'Keep both files' && rule !== 'Skip identical files') {
    const replace = window.confirm(named`${name} already exists. Replace it?\n\nChoose Cancel to keep both files.`.isolatedText);
    if (replace) return existing;
  }
  return createTarget(folder, await uniqueFileName(folder, name));
}

// Writes the whole file, then reads back its size. The browser commits the bytes only on close,
// so a failed write leaves no partial file; a file this run created is removed again.
async function writeVerified(target, file) {
  let writable;
  try {
    writable = await target.createWritable();
    await writable.write(file);
    await writable.close();
    writable = null;
    const written = await target.getFile();
    if (written.size !== file.size) throw new Error(`Size verification failed for ${file.name}`);
  } catch (error) {
    await writable?.abort().catch(() => {});
    const origin = created.get(target);
    if (origin) await origin.folder.removeEntry(origin.name).catch(() => {});
    throw error;
  }
}

// A run's result in Activity, newest first.
export function recordActivity(context, outcome, detail) {
  page.activityRecords.unshift({
    id: crypto.randomUUID(),
    sourceName: context.sourceName,
    fileCount: context.fileCount,
    totalBytes: context.totalBytes,
    destinationName: context.destinationName,
    scheduled: Boolean(context.scheduled),
    localPath: context.localPath || '',
    outcome,
    detail,
    finishedAt: new Date(),
    durationMs: Math.max(0, Date.now() - Number(context.startedAt ?? Date.now())),
  });
  persistActivity();
  publish('activity');
}

// Runs the copy for a browser schedule (with its own files and destination) or for the plan.
// Answers {outcome, detail}, or undefined when there is nothing to copy.
export function runLocalCopy(schedule) {
  const fromSchedule = Array.isArray(schedule?.files) && schedule.files.length > 0;
  const files = fromSchedule ? schedule.files.slice() : page.selectedFiles.slice();
  const destination = fromSchedule ? schedule.destination : page.destinationHandle;
  if (files.length === 0 || !destination) return Promise.resolve(undefined);
  const job = {
    files,
    destination,
    scheduled: fromSchedule,
    sourceName: fromSchedule ? schedule.sourceName : browserSourceName(files),
    ran: fromSchedule ? null : page.selectedFiles.slice(),
  };
  const run = chain.then(() => copyFiles(job));
  chain = run.catch(() => {});
  return run;
}

async function copyFiles({ files, destination, scheduled, sourceName, ran }) {
  const total = totalSize(files);
  const destinationName = String(destination.name ?? '');
  const context = {
    sourceName, fileCount: files.length, totalBytes: total, destinationName, localPath: '', scheduled, startedAt: Date.now(),
  };
  const rule = page.conflictRule;
  copyPaused = false;
  copyCancelled = false;
  copyActive = true;
  writeCard({
    title: sourceName, route: named`This device → ${destinationName}`, label: 'COPYING LOCALLY', percent: 0, bytes: `0 bytes of ${formatBytes(total)}`, eta: 'Calculating',
    currentFile: 'Preparing…', speed: '0 bytes', verified: '0 files',
  });
  renderPauseButton(false);
  $('#pause-button').disabled = false;
  $('#cancel-button').disabled = false;
  setQueueActive(true);
  setView('queue');
  const started = performance.now();
  let copied = 0;
  let verified = 0;
  let outcome;
  try {
    for (const file of files) {
      while (copyPaused && !copyCancelled) {
        copyHeld = true;
        await delay(PAUSE_POLL_MS);
      }
      copyHeld = false;
      if (copyCancelled) throw new CopyCancelled();
      writeCard({ currentFile: named`${filePath(file)}` });
      if (destination.mode === 'server') {
        await copyThroughLocalService(file, rule);
        verified += 1;
      } else {
        const target = await targetForFile(destination, file, rule);
        if (target) {
          await writeVerified(target, file);
          verified += 1;
        }
      }
      copied += count(file.size);
      const elapsed = Math.max(0.1, (performance.now() - started) / 1000);
      writeCard({
        percent: percentOf(copied, total, 100),
        bytes: `${formatBytes(copied)} of ${formatBytes(total)}`,
        eta: `${formatBytes(copied / elapsed)}/s`,
        speed: formatBytes(copied),
        verified: plural(verified, 'file'),
      });
    }
    const detail = `${plural(verified, 'file')} written to ${destinationName}`;
    writeCard({ label: ['COMPLETED · SIZE VERIFIED', 'check'], currentFile: 'All selected files copied', eta: 'Complete' });
    if (ran) publish('source-ran', ran);
    recordActivity(context, 'Completed', detail);
    toast('Local copy completed', named([`${plural(verified, 'file')} written to `, ''], destinationName));
    outcome = { outcome: 'Completed', detail };
  } catch (error) {
    if (error instanceof CopyCancelled) {
      const detail = 'Stopped after the current file';
      setLiveLabel('CANCELLED', null);
      recordActivity(context, 'Cancelled', detail);
      toast('Local copy cancelled', 'Files already completed remain in the destination.');
      outcome = { outcome: 'Cancelled', detail };
    } else {
      const detail = messageOf(error);
      setLiveLabel('COPY FAILED', null);
      recordActivity(context, 'Failed', detail);
      toast('Copy failed', detail);
      outcome = { outcome: 'Failed', detail };
    }
  } finally {
    copyActive = false;
    copyPaused = false;
    setQueueActive(false);
  }
  return outcome;
}

// The live card's buttons while no desktop job is current.
export function toggleBrowserCopyPause() {
  if (!copyActive) return;
  copyPaused = !copyPaused;
  renderPauseButton(copyPaused);
  setLiveLabel(copyPaused ? 'PAUSED AFTER CURRENT FILE' : 'COPYING LOCALLY', copyPaused ? null : 'dot');
  if (copyPaused) toast('Copy will pause safely', 'The current file will finish first.');
  else toast('Copy resumed', 'Continuing with the next file.');
}

export function cancelBrowserCopy() {
  if (!copyActive) return;
  copyCancelled = true;
  copyPaused = false;
}
