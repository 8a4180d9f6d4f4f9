// What changed, told to the views that show it. Whoever changes a part of the page's state (the
// backend's copies in desktop.js, a view's own writes) publishes its topic; each view subscribes,
// when it is wired, to what it shows and renders itself. Views reach each other only through this
// list or the frame, so no module needs to import one that imports it back.

const TOPICS = new Set([
  // The page's copies of backend data.
  'devices', // paired and discovered devices
  'schedules', // scheduled and queued transfers, and the live job reconciled with them
  'incoming', // incoming transfers waiting for this user's answer
  'destination-requests', // peers' requests for a folder waiting for this user's answer
  'history', // the backend's transfer history, merged into Activity's records
  'network', // network sharing
  'power', // keep-awake
  // The page's own data.
  'activity', // Activity's records
  'past-schedules', // finished schedules
  'destination', // the planned transfer's destination: a paired device and its folder, or a local folder
  'source-ran', // a run of the planned source succeeded; the payload is the selection that ran
  'live-job', // whether the Queue's live card follows a job
  'folders', // what the connected-locations browser lists; { home } or { forgotten: a device id }
  // Asked of a view by another.
  'source-chosen', // paths chosen as the source in the connected-locations browser
  'show-locations', // the connected locations of a device id, shown in the Transfer view
  'read-again', // a list that could not be read, asked for again by the user (reads.js names them)
  // Start-up and time.
  'loaded', // the desktop start-up has read everything
  'startup-failed', // the sentence of a failed desktop start-up
  'second', // a second passed (desktop only)
  // The backend's events, passed on with their payloads.
  'pairing-confirmation-required', 'preflight-result', 'destination-approval-requested',
  'incoming-transfer-requested', 'incoming-transfer-decided', 'transfer-progress',
]);

const subscribers = new Map();

// A topic outside the list is a mistake in the code: refused at once, never silently unheard.
function known(topic) {
  if (!TOPICS.has(topic)) throw new Error(`No such topic: ${topic}`);
  return topic;
}

export function subscribe(topic, handler) {
  subscribers.set(known(topic), [...(subscribers.get(topic) ?? []), handler]);
}

// Calls the subscribers at once, in the order they subscribed, as direct calls would: one that
// throws stops the rest. Answers a promise of what they answer, for a publisher that waits for
// the work a change starts (a reload) or must hear of its failure.
export function publish(topic, payload) {
  return Promise.all((subscribers.get(known(topic)) ?? []).map((handler) => handler(payload)));
}
