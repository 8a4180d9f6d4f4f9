// Turns the backend's transfer history into Activity records. Pure, so the mapping can be
// checked without a page.

const FINISHED = new Set(['Completed', 'Failed', 'Cancelled', 'Declined']);
export const isFinishedStatus = (status) => FINISHED.has(status);

const isIncoming = (entry) => entry?.direction === 'Incoming';

// The outgoing schedule entry a history record came from: by job id, else by source name,
// destination and a finish time within 300 seconds.
export function scheduleForRecord(record, schedules) {
  const outgoing = schedules.filter((entry) => !isIncoming(entry));
  const byId = outgoing.find((entry) => entry.id === record.jobId);
  if (byId) return byId;
  return outgoing.find((entry) => {
    if (entry.sourceName !== record.sourceName || entry.destinationName !== record.peerName) return false;
    const when = Number(entry.finishedAt ?? entry.dueAt);
    return Number.isFinite(when) && Math.abs(when - Number(record.finishedAt)) <= 300;
  });
}

function historicalPath(entry) {
  if (!entry) return '';
  if (entry.peerId) return entry.paths?.[0] ?? '';
  return entry.destination ?? '';
}

const positive = (value) => {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
};

export function activityFromHistory(record, { schedules = [], receiveFolder = '' } = {}) {
  const direction = String(record.direction ?? '');
  const recordId = record.recordId ? String(record.recordId) : '';
  const id = recordId
    ? `native-${recordId}`
    : `native-${[record.jobId, direction, record.finishedAt, record.outcome].join('-')}`;
  const fileCount = positive(record.filesTransferred);
  const totalBytes = positive(record.bytesTransferred);
  let localPath = record.localPath ?? '';
  if (!localPath) {
    localPath = direction === 'Received' ? receiveFolder : historicalPath(scheduleForRecord(record, schedules));
  }
  const scheduled = Boolean(record.scheduled);
  return {
    id,
    historyId: recordId || String(record.jobId ?? ''),
    jobId: String(record.jobId ?? ''),
    sourceName: String(record.sourceName ?? ''),
    scheduled,
    outcome: String(record.outcome ?? ''),
    detail: String(record.detail ?? ''),
    fileCount,
    totalBytes,
    reused: {
      bytes: positive(record.reused?.bytes),
      files: positive(record.reused?.files),
    },
    plannedFiles: positive(record.plannedFiles) || fileCount,
    plannedBytes: positive(record.plannedBytes) || totalBytes,
    destinationName: direction === 'Received' ? 'This device' : String(record.peerName ?? ''),
    localPath: String(localPath ?? ''),
    renamedFiles: Array.isArray(record.renamedFiles) ? record.renamedFiles : [],
    renamedFileCount: positive(record.renamedFileCount),
    finishedAt: new Date(Number(record.finishedAt) * 1000),
    durationMs: 0,
    nativeMode: scheduled ? `Scheduled ${direction.toLowerCase()}` : direction,
    nativeDirection: direction,
  };
}

// The new Activity list: mapped history, then the page's own records, newest first.
export function mergeHistory(history, records, context) {
  const kept = records.filter((record) => !String(record.id).startsWith('native-'));
  const mapped = history.map((record) => activityFromHistory(record, context));
  const time = (record) => {
    const value = new Date(record.finishedAt).getTime();
    return Number.isNaN(value) ? 0 : value;
  };
  return [...mapped, ...kept].sort((a, b) => time(b) - time(a));
}
