// A long, realistic history for the Activity view: the backend's records as get_transfer_history
// answers them (newest first) and the failed sends still in the schedule list, so some rows
// offer a retry. Long names, every direction and outcome, reused data and scheduled runs.
// Deterministic: the same list on every run.

const NAMES = [
  'Family photos 2019–2024 (RAW and edited)',
  'Quarterly report final v3.xlsx',
  'Thesis',
  'Music library — lossless rips, box sets and live recordings from the archive',
  'node_modules_backup_2024_12_15_before_the_big_dependency_upgrade.tar.zst',
  'Scans',
  'Invoices 2025',
  'Video project: “Harbour at dusk” — exports, proxies and colour grades',
];
const PEERS = ['Studio', 'Laptop on the kitchen table', 'Backup tower'];
const FAILURES = [
  'The other computer stopped answering. Keep both computers awake and on the same network, then retry.',
  'Not enough free space on Backup tower: 12.4 GB needed, 3.1 GB free. Free space or choose another receive folder.',
  'A source file changed while it was being sent. Retry to send the current version.',
];
const OUTCOMES = ['Completed', 'Completed', 'Completed', 'Completed', 'Completed', 'Completed', 'Failed', 'Cancelled', 'Completed', 'Declined'];
const DIRECTIONS = ['Sent', 'Received', 'Local'];
const GB = 1024 ** 3;

export function longHistory(count, nowSeconds) {
  const records = [];
  for (let i = 0; i < count; i += 1) {
    const direction = DIRECTIONS[i % 3];
    const outcome = OUTCOMES[i % OUTCOMES.length];
    const completed = outcome === 'Completed';
    const files = 1 + ((i * 37) % 4000);
    const bytes = Math.round(((i * 7919) % 50) * 0.37 * GB) + files * 4096;
    const reused = i % 11 === 0 && completed ? { bytes: Math.round(bytes / 3), files: Math.floor(files / 3) } : { bytes: 0, files: 0 };
    const jobId = `${(0x10000000 + i * 104729).toString(16)}-4c1e-4d2a-9b7f-${String(i).padStart(12, '0')}`;
    records.push({
      recordId: `record-${i}`,
      jobId,
      direction,
      sourceName: NAMES[i % NAMES.length],
      peerName: direction === 'Local' ? 'Backups on the external drive' : PEERS[i % PEERS.length],
      localPath: i % 5 === 4 ? '' : `/home/alex/Transfers/${NAMES[i % NAMES.length]}`,
      bytesTransferred: completed ? bytes : Math.round(bytes / 3),
      filesTransferred: completed ? files : Math.floor(files / 3),
      plannedBytes: bytes,
      plannedFiles: files,
      reused,
      outcome,
      detail: outcome === 'Failed' ? `__KEELWAYCOURIER_RETRYABLE__:${FAILURES[i % FAILURES.length]}` : '',
      // One attempt every 50 minutes, newest first: well inside the 90 days the page keeps.
      finishedAt: nowSeconds - 60 - i * 3000,
      scheduled: i % 4 === 0,
      renamedFiles: [],
    });
  }
  return records;
}

// The failed sends of a history that the schedule list still holds: their rows offer a retry.
export function failedSendSchedules(records) {
  return records
    .filter((record) => record.direction === 'Sent' && record.outcome === 'Failed')
    .map((record) => ({
      id: record.jobId, kind: 'Queued', status: 'Failed', direction: 'Outgoing', peerId: 'peer-studio',
      sourceName: record.sourceName, destinationName: record.peerName, dueAt: record.finishedAt - 30,
      finishedAt: record.finishedAt, paths: [record.localPath || '/home/alex/source'],
    }));
}
