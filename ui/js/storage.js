// The page's own store: interface settings, the Activity list with its read marks, past
// browser-session schedules and per-device caches. The key names are kept as they are: existing
// stores use them.

export const KEYS = {
  settings: 'keelwayCourierSettings',
  activity: 'keelwayCourierActivity',
  activityRead: 'keelwayCourierActivityRead',
  pastSchedules: 'keelwayCourierPastSchedules',
  destination: (peerId, sourceName) => `keelwayCourierDestination:${peerId}:${sourceName || '*'}`,
  destinationList: (peerId) => `keelwayCourierDestinationList:${peerId}`,
  folderList: (peerId, destinationId, relativePath) =>
    `keelwayCourierFolderList:${peerId}:${destinationId}:${relativePath || 'root'}`,
  pausedDestinations: (peerId) => `keelwayCourierPausedDestinations:${peerId}`,
  // The folder-list cache's keys, oldest first, so the cache can stay bounded.
  folderListOrder: 'keelwayCourierFolderListOrder',
};

export const DEFAULT_SETTINGS = Object.freeze({
  conflictRule: 'Ask me what to do',
  notifications: true,
  retentionDays: 90,
  reducedMotion: 'system',
});

export const READ_LIMIT = 1000;
export const FOLDER_CACHE_LIMIT = 200;
const DAY_MS = 86400000;

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null; // a browser that forbids storage for this origin
  }
}

// The stored value parsed as JSON; the fallback when absent, JSON null or unparsable.
export function readStoredJson(key, fallback) {
  try {
    const text = storage()?.getItem(key);
    if (text === null || text === undefined) return fallback;
    const value = JSON.parse(text);
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

// Writes one value; false when the browser refuses it (full, disabled) and nothing changed.
export function writeStoredJson(key, value) {
  const store = storage();
  if (!store) return false;
  try {
    store.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Defaults overlaid with the stored object key by key, so an older object gets the new keys.
export function overlaySettings(stored) {
  return { ...DEFAULT_SETTINGS, ...(isPlainObject(stored) ? stored : {}) };
}

export function toDate(value) {
  return value instanceof Date ? value : new Date(value);
}

// The stored Activity list, or an empty one; entries that are not records are dropped.
export function reviveActivity(stored) {
  if (!Array.isArray(stored)) return [];
  return stored.filter(isPlainObject).map((record) => ({ ...record, finishedAt: toDate(record.finishedAt) }));
}

export function revivePastSchedules(stored) {
  if (!Array.isArray(stored)) return [];
  return stored
    .filter(isPlainObject)
    .map((entry) => ({ ...entry, dueAt: toDate(entry.dueAt), finishedAt: toDate(entry.finishedAt) }));
}

export function reviveReadState(stored) {
  if (!isPlainObject(stored) || !Array.isArray(stored.ids)) return { initialized: false, ids: [] };
  return { initialized: Boolean(stored.initialized), ids: stored.ids.map(String) };
}

// The records that the retention period keeps, in their order. "forever" keeps all; a value
// that is not a number cuts nothing.
export function applyRetention(records, retentionDays, now = Date.now()) {
  if (String(retentionDays) === 'forever') return records.slice();
  const days = Number(retentionDays);
  if (!Number.isFinite(days) || String(retentionDays).trim() === '') return records.slice();
  const cutoff = now - days * DAY_MS;
  return records.filter((record) => toDate(record.finishedAt).getTime() >= cutoff);
}

// Read ids as text, repeats and ids of absent records dropped, at most READ_LIMIT.
export function trimReadIds(ids, records) {
  const present = new Set(records.map((record) => String(record.id)));
  const seen = new Set();
  const kept = [];
  for (const raw of ids) {
    const id = String(raw);
    if (seen.has(id) || !present.has(id)) continue;
    seen.add(id);
    kept.push(id);
    if (kept.length === READ_LIMIT) break;
  }
  return kept;
}

// A remembered destination: {id, relativePath}; a plain string (or stored text that is not
// JSON) is that id at the top of the destination.
export function readRememberedDestination(peerId, sourceName) {
  const key = KEYS.destination(peerId, sourceName);
  let text;
  try {
    text = storage()?.getItem(key);
  } catch {
    return null;
  }
  if (text === null || text === undefined) return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { id: text, relativePath: '' };
  }
  if (typeof value === 'string') return { id: value, relativePath: '' };
  if (!isPlainObject(value) || typeof value.id !== 'string') return null;
  return { id: value.id, relativePath: typeof value.relativePath === 'string' ? value.relativePath : '' };
}

export function removeStored(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing stored is nothing lost
  }
}

// Cache writes are best effort: a refusal is ignored, the page falls back to asking again.
export function writeCache(key, value) {
  return writeStoredJson(key, value);
}

// One folder listing in the bounded cache: the oldest listings go first once FOLDER_CACHE_LIMIT
// are kept, and when the browser refuses the write, half of the oldest are dropped and the
// write is tried once more.
export function writeFolderListCache(key, listing) {
  let order = readStoredJson(KEYS.folderListOrder, []);
  if (!Array.isArray(order)) order = [];
  order = order.filter((entry) => typeof entry === 'string' && entry !== key);
  order.push(key);
  const evict = (count) => {
    for (const old of order.splice(0, count)) removeStored(old);
  };
  if (order.length > FOLDER_CACHE_LIMIT) evict(order.length - FOLDER_CACHE_LIMIT);
  let stored = writeStoredJson(key, listing);
  if (!stored && order.length > 1) {
    evict(Math.ceil((order.length - 1) / 2));
    stored = writeStoredJson(key, listing);
  }
  if (!stored) order = order.filter((entry) => entry !== key);
  writeStoredJson(KEYS.folderListOrder, order);
  return stored;
}
