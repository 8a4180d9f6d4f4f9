// The backend's lists that the page could not read, and why. A view never shows as empty what it
// could not read: where its list or its empty state would be it says which list could not be read,
// with the backend's sentence; what it read before stays, marked as shown as last read; and a
// "Try again" asks whoever reads that list to read it again (the "read-again" topic).

import { errorText, escapeHtml, textHtml } from './format.js';
import { publish } from './changes.js';

// Each list (or state) by the name its readers and views use, as a sentence names it.
const LISTS = {
  schedules: 'the scheduled transfers',
  paused: 'the paused transfers',
  history: 'the transfer history',
  devices: 'the paired devices',
  nearby: 'the devices nearby',
  connected: 'the connected devices',
  incoming: 'the incoming transfer requests',
  ledger: 'the file-by-file record',
  destinations: "the device's approved destinations",
  approved: "this device's approved folders",
  identity: "this device's identity status",
  network: 'the network sharing status',
};

const refused = new Map(); // list → the backend's sentence of its last read
const read = new Set(); // lists read at least once

export function readSucceeded(list) {
  read.add(list);
  refused.delete(list);
}

export function readRefused(list, error) {
  refused.set(list, errorText(error));
}

export const couldNotRead = (list) => refused.has(list);

// Whether the list was ever read: until then nothing may be claimed of it, not even that it is
// empty or off.
export const wasRead = (list) => read.has(list);

// What stands in place of a list that could not be read, or above what was last read of it
// (`stale`). Empty when the list was read.
export function unreadMarkup(list, { sentence = refused.get(list), stale = read.has(list) } = {}) {
  if (sentence === undefined) return '';
  const what = LISTS[list];
  const title = stale ? `Shown as last read: could not read ${what} again` : `Could not read ${what}`;
  return `<div class="read-problem${stale ? ' stale' : ''}" data-read-problem="${escapeHtml(list)}">
<p class="read-problem-title">${escapeHtml(title)}</p>
<p class="read-problem-reason">${textHtml(sentence)}</p>
<button type="button" class="button small" data-read-again="${escapeHtml(list)}" data-key="read-again:${escapeHtml(list)}">Try again</button>
</div>`;
}

// The markup of those of `lists` that could not be read, in their order.
export const unreadListsMarkup = (lists) => lists.map((list) => unreadMarkup(list)).join('');

// Whether any of `lists` could not be read.
export const anyUnread = (lists) => lists.some(couldNotRead);

export function wireReads() {
  document.addEventListener('click', (event) => {
    const button = event.target.closest?.('[data-read-again]');
    if (button && !button.disabled) publish('read-again', button.dataset.readAgain);
  });
}

