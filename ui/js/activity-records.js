// What the Activity view derives from one record, and the whole list's CSV and JSON exports.
// Pure, so the exports can be checked byte for byte without a page.

import { isoText } from './format.js';

const number = (value) => {
  const parsed = Number(value);
  return Number.isFinite(parsed) && parsed >= 0 ? parsed : 0;
};
const present = (value) => value !== undefined && value !== null && value !== '';

// "incoming", "outgoing" or "local".
export function recordDirection(record) {
  const text = String(record.nativeDirection || record.nativeMode || 'Local').toLowerCase();
  if (text.includes('received') || text.includes('incoming')) return 'incoming';
  if (text.includes('sent') || text.includes('outgoing')) return 'outgoing';
  return 'local';
}

// Where the record's files are on this device: its own path, else the receive folder for an
// incoming record, else none ("").
export function recordLocation(record, receiveFolder = '') {
  if (present(record.localPath)) return String(record.localPath);
  return recordDirection(record) === 'incoming' ? String(receiveFolder || '') : '';
}

export const reusedBytes = (record) => number(record.reused?.bytes);
export const reusedFiles = (record) => number(record.reused?.files);
export const plannedFiles = (record) =>
  present(record.plannedFiles) ? number(record.plannedFiles) : number(record.fileCount);
export const plannedBytes = (record) =>
  present(record.plannedBytes) ? number(record.plannedBytes) : number(record.totalBytes);

export const EXPORT_COLUMNS = [
  'transferId', 'finishedAt', 'source', 'destination', 'direction', 'scheduled', 'result',
  'filesTransferred', 'filesPlanned', 'bytesTransferred', 'bytesPlanned', 'mode', 'detail',
  'location', 'reusedFiles', 'reusedBytes',
];

export function exportRecord(record, receiveFolder = '') {
  return {
    transferId: record.jobId || record.id || '',
    finishedAt: isoText(record.finishedAt),
    source: record.sourceName ?? '',
    destination: record.destinationName ?? '',
    direction: recordDirection(record),
    scheduled: Boolean(record.scheduled),
    result: record.outcome ?? '',
    filesTransferred: number(record.fileCount),
    filesPlanned: plannedFiles(record),
    bytesTransferred: number(record.totalBytes),
    bytesPlanned: plannedBytes(record),
    mode: record.nativeMode || 'Local',
    detail: record.detail ?? '',
    location: recordLocation(record, receiveFolder),
    reusedFiles: reusedFiles(record),
    reusedBytes: reusedBytes(record),
  };
}

// One quoted cell. A text that a spreadsheet would run as a formula gets an apostrophe first.
export function csvCell(value) {
  if (value === undefined || value === null) return '""';
  let text = String(value);
  if (/^[\t\r\n ]*[=+\-@]/.test(text)) text = `'${text}`;
  return `"${text.replace(/"/g, '""')}"`;
}

export function activityCsv(records, receiveFolder = '') {
  const lines = [EXPORT_COLUMNS.map(csvCell).join(',')];
  for (const record of records) {
    const row = exportRecord(record, receiveFolder);
    lines.push(EXPORT_COLUMNS.map((column) => csvCell(row[column])).join(','));
  }
  return `\uFEFF${lines.map((line) => `${line}\r\n`).join('')}`;
}

export function activityJson(records, now = new Date()) {
  const activity = records.map((record) => ({ ...record, finishedAt: isoText(record.finishedAt) }));
  return `${JSON.stringify({ exportedAt: isoText(now), activity }, null, 2)}\n`;
}

// "Halcyonbay-activity-{YYYY-MM-DD}.{extension}" for the current UTC date.
export function activityExportName(extension, now = new Date()) {
  return `Halcyonbay-activity-${isoText(now).slice(0, 10)}.${extension}`;
}
