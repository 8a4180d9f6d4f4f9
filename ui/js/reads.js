// The backend's lists that the page could not read, and why. A view never shows as empty what it
// could not read: after its list, or where its empty state would be, it says which list could not
// be read, with the backend's sentence; what it read before stays, marked as shown as last read;
// and a "Try again" asks whoever reads that list to read it again (the "read-again" topic).

import { swapMarkup } from './dom.js';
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

// Whether what is shown of the list is what its latest read gave: read, and not refused since.
export const readNow = (list) => read.has(list) && !refused.has(list);

// What stands in place of a list that could not be read, or after what was last read of it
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

// Whether any of `lists` could not be read.
export const anyUnread = (lists) => lists.some(couldNotRead);

// The nearest drawn elements before and after `place` beside it: where what shows would move.
function neighbours(place) {
  const drawn = (element) => element.getClientRects().length > 0;
  const found = [];
  for (const step of ['previousElementSibling', 'nextElementSibling']) {
    let next = place[step];
    while (next && !drawn(next)) next = next[step];
    if (next) found.push(next);
  }
  return found;
}
const tops = (elements) => elements.map((element) => element.getBoundingClientRect().top);
// The boxes scrolled in the part of the page around `place` (the sidebar, or a view, and the
// window), each with its scroll. A place that shortens pulls back at once a box around it scrolled
// to its end, or one beside it that takes the room given (the sidebar's devices): what it shows
// moves, and keeping the room afterwards does not scroll it back.
function scrolls(place) {
  const part = place.closest('.sidebar, .view') ?? document.body;
  return [document.scrollingElement, part, ...part.querySelectorAll('*')].filter((box) => box.scrollTop !== 0).map((box) => [box, box.scrollTop]);
}

// The places that keep room they no longer fill.
const keeping = new Set();

// Says in `place` which of `lists` could not be read, in their order. A read fails or recovers
// without the user, so its problem may move nothing the user points at: every place stands after
// what it is about, where nothing follows that it could move (a view's or a tab's end, the end of
// a list that scrolls in a room of its own), or, in a box laid out from its bottom, above it
// (index.html). What it says may shorten or go, and giving back the room it took could still move
// what is beside it (the window's end scrolled to, a box laid out from its top): the place then
// keeps that room, empty, and gives it back at a later draw where that moves nothing (scrolled
// elsewhere, or not drawn), or when the user goes to another view. An empty place without room
// is hidden.
export function showReadProblems(place, lists) {
  if (!place) return;
  const markup = lists.map((list) => unreadMarkup(list)).join('');
  if (markup === '' && place.hidden) return; // nothing said, no room kept: nothing to measure
  const beside = neighbours(place);
  const were = tops(beside);
  const room = place.getBoundingClientRect().height;
  const scrolled = scrolls(place);
  swapMarkup(place, markup);
  giveBack(place);
  const moved = tops(beside).some((top, i) => Math.abs(top - were[i]) >= 0.5) || scrolled.some(([box, top]) => Math.abs(box.scrollTop - top) >= 0.5);
  if (moved && place.getBoundingClientRect().height < room) {
    place.style.minHeight = `${room}px`;
    keeping.add(place);
  }
  place.hidden = markup === '' && !keeping.has(place);
  if (keeping.has(place)) for (const [box, top] of scrolled) box.scrollTop = top;
}

function giveBack(place) {
  place.style.minHeight = '';
  keeping.delete(place);
  place.hidden = place.childElementCount === 0;
}

export function wireReads() {
  // Another view (its name is the address fragment, views.js) is drawn from its top: kept room
  // goes with the view left.
  window.addEventListener('hashchange', () => {
    for (const place of keeping) giveBack(place);
  });
  document.addEventListener('click', (event) => {
    const button = event.target.closest?.('[data-read-again]');
    if (button && !button.disabled) publish('read-again', button.dataset.readAgain);
  });
}

