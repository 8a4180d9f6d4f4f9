// Query helpers, icons and the markup swap that keeps keyboard focus across re-renders.

import { hasUnseenCharacter, nameHtml, textHtml } from './format.js';

export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));

// An id or attribute value safe inside a selector.
export function cssEscape(value) {
  return globalThis.CSS?.escape ? CSS.escape(String(value)) : String(value).replace(/[^\w-]/g, '\\$&');
}

const ICON_PATHS = {
  folder: '<path d="M3 7.5A2.5 2.5 0 0 1 5.5 5H9l2 2h7.5A2.5 2.5 0 0 1 21 9.5v7a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 16.5z"/>',
  shield: '<path d="M12 3l7 3v5.5c0 4.2-2.9 7.9-7 9.5-4.1-1.6-7-5.3-7-9.5V6z"/><path d="M9 12l2 2 4-4"/>',
  calendar: '<rect x="3.5" y="5" width="17" height="15" rx="2.5"/><path d="M3.5 10h17M8 3v4M16 3v4"/>',
  key: '<circle cx="8" cy="15" r="4"/><path d="M11 12l8-8M16 7l2 2M14 9l2 2"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
  alert: '<path d="M12 4l9 16H3z"/><path d="M12 10v4.5M12 17.5v.01"/>',
  copy: '<rect x="8" y="8" width="12" height="12" rx="2.5"/><path d="M16 8V6.5A2.5 2.5 0 0 0 13.5 4h-7A2.5 2.5 0 0 0 4 6.5v7A2.5 2.5 0 0 0 6.5 16H8"/>',
  clock: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
  computer: '<rect x="3.5" y="4.5" width="17" height="11.5" rx="2"/><path d="M8.5 20h7M12 16v4"/>',
  more: '<path d="M6 12h.01M12 12h.01M18 12h.01"/>',
  refresh: '<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3M19.5 4.5v4h-4"/>',
  chevron: '<path d="M9 6l6 6-6 6"/>',
  pause: '<path d="M9 5.5v13M15 5.5v13"/>',
  play: '<path d="M8 5.5v13l10-6.5z"/>',
  file: '<path d="M7 3.5h6.5L18 8v12.5H7z"/><path d="M13.5 3.5V8H18"/>',
};

// An inline line icon hidden from assistive technology; unknown names give the check icon.
export function icon(name) {
  const paths = ICON_PATHS[name] ?? ICON_PATHS.check;
  return `<svg class="icon" viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="1.65" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${paths}</svg>`;
}

// The focused element's key inside `root` (its data-key, else its id), which names what a press
// of it does and to which item (focus-place.js).
function focusedKey(root) {
  const active = document.activeElement;
  if (!active || active === document.body || !root.contains(active)) return null;
  return active.getAttribute('data-key') ?? (active.id || null);
}

// Replaces a container's markup only when it changed, and hands the keyboard focus back to the
// element with the same key, so timers and polls never steal it.
const shownMarkup = new WeakMap();

export function swapMarkup(root, html) {
  if (!root || shownMarkup.get(root) === html) return false;
  const key = focusedKey(root);
  root.innerHTML = html;
  shownMarkup.set(root, html);
  refocus(root, key);
  return true;
}

// Gives the keyboard back to the control named `key` drawn anew in `root`, when it is there.
function refocus(root, key) {
  if (!key || root.contains(document.activeElement)) return;
  (root.querySelector(`[data-key="${cssEscape(key)}"]`) ?? root.querySelector(`#${cssEscape(key)}`))?.focus({ preventScroll: true });
}

// Where the pointer rests in the window while it is in it, else null: what moves by itself keeps
// clear of it (the notices grow above it, a row that leaves above it keeps its place, what the
// pointer is on in a view stays in the window). One pair of listeners follows it for every part
// of the page that asks (followPointer).
let resting = null;
export const restingPointer = () => resting;
const followers = [];

// Where the pointer rests, from an event: a boundary event (the pointer leaving an element) comes
// before the move that carries it, and what it starts may need to know where the pointer went.
export function restAt(event) {
  resting = event ? { x: event.clientX, y: event.clientY } : null;
}

// `follow(was)` runs each time the pointer moves or leaves the window, once `resting` says so.
export function followPointer(follow) {
  if (followers.length === 0) {
    const moved = (event) => {
      const was = resting;
      restAt(event);
      for (const each of followers) each(was);
    };
    document.addEventListener('pointermove', moved);
    document.documentElement.addEventListener('pointerleave', () => moved(null));
  }
  followers.push(follow);
}

// What the pointer rests on in a view stays where it is in the window when anything above it in
// the page joins, grows, shrinks or goes (a row, a section that shows, a row drawn anew): once the
// page is laid out anew, before it is drawn, the window scrolls by as much as that moved. Where it
// cannot scroll so far the views get room above or below them, kept while the pointer rests in
// the page's flow and given back once it is where nothing under it moves for that. The
// browser's scroll anchor holds the first row in view rather than the pointer's, nothing at the
// top of a page that is not scrolled, and by whole pixels: where it moved the window, what the
// pointer is on goes back to where it was, not to where the anchor left it. A pointer that is not
// resting in a view holds nothing.
const PART = '.view, #modal-dialog';
let under = null;
let underPart = null;
const room = { above: 0, below: 0 };
// Watches the views and every list's rows: a row above the pointer may grow while one below it
// shrinks by as much, which leaves the views' size as it was.
let resized = null;

function giveRoom(above, below) {
  room.above = above;
  room.below = below;
  const views = $('.views');
  views.style.paddingTop = above ? `${above}px` : '';
  views.style.paddingBottom = below ? `${below}px` : '';
  notePlaces();
}

// Whether the pointer rests where taking the room away moves nothing under it: out of the window,
// or on what stays put as the page scrolls and grows (the sidebar, the notices, a dialog, a menu).
// Anywhere in the page's flow, even over nothing (the room itself, the bar above the views), it
// would bring what lay beside the room under the pointer.
function roomFree(hit) {
  for (let node = hit; node; node = node.parentElement) {
    if (['fixed', 'sticky'].includes(getComputedStyle(node).position)) return true;
  }
  return !hit;
}

// Notes what the pointer rests on, where, and how far the window was scrolled then.
function noteUnder() {
  const hit = resting && document.elementFromPoint(resting.x, resting.y);
  underPart = hit?.closest(PART) ?? null;
  under = underPart?.matches('.view') ? { element: hit, top: hit.getBoundingClientRect().top, scrollY: window.scrollY } : null;
  if (!under && (room.above || room.below) && roomFree(hit)) giveRoom(0, 0);
}

// The page was laid out anew or scrolled: what the pointer rests on goes back where it was, unless
// only the window scrolled (the user's wheel or keys), which brings something else under it.
function holdUnder() {
  const element = under?.element;
  if (!element?.isConnected || element.getClientRects().length === 0) {
    noteUnder();
    return;
  }
  const moved = element.getBoundingClientRect().top - under.top;
  const scrolled = window.scrollY - under.scrollY;
  if (Math.abs(moved + scrolled) < 0.5) {
    if (Math.abs(scrolled) >= 0.5) noteUnder();
    return;
  }
  if (Math.abs(moved) >= 0.5) {
    // Room given above goes first; the window scrolls for the rest, with room where it runs out.
    const taken = moved > 0 ? Math.min(room.above, moved) : 0;
    const by = Math.max(moved - taken, -window.scrollY);
    giveRoom(room.above - taken + (by - (moved - taken)), room.below);
    const page = document.scrollingElement;
    const short = window.scrollY + by + page.clientHeight - page.scrollHeight;
    if (short > 0) giveRoom(room.above, room.below + short);
    if (by !== 0) window.scrollBy({ top: by, behavior: 'instant' });
  }
  under.scrollY = window.scrollY;
}

if (globalThis.document) {
  followPointer(() => {
    noteUnder();
    releasePlaces();
  });
  window.addEventListener('scroll', holdUnder, { passive: true });
  window.addEventListener('resize', noteUnder);
  // What covered the view under the pointer (a menu, a dialog) may go without the pointer moving.
  new MutationObserver(() => {
    if (resting && !under) noteUnder();
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'hidden', 'open', 'inert'] });
  resized = new ResizeObserver(() => {
    notePlaces();
    holdUnder();
  });
  resized.observe($('.views'));
}

// A row that leaves while the pointer rests on it or below it, in its list's column and its part
// of the page, keeps its place: an empty element of its height, a `.leaving` place as a notice
// that leaves under the pointer keeps, which neither the keyboard nor assistive technology
// reaches. Nothing the pointer may be on moves because a row went, not even where the window
// cannot scroll back (its top); the place goes once the pointer is no longer below its top in
// that column (it moved above it or away, or left the window), where taking it away moves nothing
// under the pointer, or as the list is drawn again then.
const isPlace = (node) => node.nodeType === Node.ELEMENT_NODE && node.classList.contains('leaving');
// Each place with its column and top on the page, read as it is made and as the page is laid out
// anew, so that a pointer moving reads no layout for them.
const places = new Map();

function notePlaces() {
  for (const place of places.keys()) {
    if (!place.isConnected) {
      places.delete(place);
      continue;
    }
    const column = place.parentElement.getBoundingClientRect();
    places.set(place, { left: column.left + window.scrollX, right: column.right + window.scrollX, top: place.getBoundingClientRect().top + window.scrollY });
  }
}

// The rows of `root` whose places a pointer resting now holds (their tops at or above it), each
// with its height.
function heldBy(root, nodes) {
  const held = new Map();
  const at = resting;
  if (!at || !root?.isConnected) return held;
  const column = root.getBoundingClientRect();
  const part = root.closest(PART);
  if (at.x < column.left || at.x > column.right || !part || document.elementFromPoint(at.x, at.y)?.closest(PART) !== part) return held;
  for (const node of nodes) {
    const box = node.nodeType === Node.ELEMENT_NODE ? node.getBoundingClientRect() : null;
    if (box && box.top <= at.y) held.set(node, box.height);
  }
  return held;
}

// The pointer moved or left: the places it no longer holds go.
function releasePlaces() {
  const at = resting && { x: resting.x + window.scrollX, y: resting.y + window.scrollY };
  for (const [place, { left, right, top }] of places) {
    if (at && at.x >= left && at.x <= right && at.y >= top && underPart === place.closest(PART)) continue;
    place.remove();
    places.delete(place);
  }
}

// Replaces a list's rows, one element each, keeping in place every row drawn from the same markup:
// what did not change stays the same element, so the browser keeps what is in view where it was
// as rows above it come or go (its scroll anchor stays), and the focused row keeps the keyboard.
// A row that leaves above the resting pointer keeps its place, empty (above).
const rowMarkups = new WeakMap();

export function swapRows(root, rows) {
  const html = rows.join('');
  if (!root || shownMarkup.get(root) === html) return false;
  const key = focusedKey(root);
  const old = [...root.childNodes];
  const held = heldBy(root, old);
  let next = 0;
  // The rows drawn anew since the last row kept: between two rows kept, a row drawn anew takes the
  // room of one that went (a row that changed), so only the rows that went beyond those drawn
  // anew keep places, the last of them, and an empty place kept before goes the same way.
  let drawn = 0;
  const drop = (until) => {
    const gone = old.slice(next, until);
    const holding = gone.filter((node) => held.has(node)).slice(drawn);
    for (const node of gone) {
      if (node.nodeType === Node.ELEMENT_NODE) resized?.unobserve(node);
      if (!holding.includes(node)) {
        node.remove();
        places.delete(node);
      } else if (!isPlace(node)) {
        const place = document.createElement(node.tagName);
        place.className = 'leaving';
        place.setAttribute('aria-hidden', 'true');
        place.style.height = `${held.get(node)}px`;
        node.replaceWith(place);
        places.set(place, null);
      }
    }
    next = until;
    drawn = 0;
  };
  const template = document.createElement('template');
  for (const row of rows) {
    const same = old.findIndex((node, index) => index >= next && rowMarkups.get(node) === row);
    if (same >= 0) {
      drop(same);
      next = same + 1;
      continue;
    }
    template.innerHTML = row;
    const node = template.content.firstElementChild;
    rowMarkups.set(node, row);
    root.insertBefore(node, old[next] ?? null);
    resized?.observe(node);
    drawn += 1;
  }
  drop(old.length);
  notePlaces();
  shownMarkup.set(root, html);
  refocus(root, key);
  return true;
}

// Sets an element's text only when it differs, so live regions announce real changes only. A text
// holding a character that draws nothing (one from outside) shows it as its mark.
export function setText(element, text) {
  if (!element) return;
  const value = String(text ?? '');
  if (hasUnseenCharacter(value)) {
    swapMarkup(element, textHtml(value));
  } else if (element.textContent !== value || shownMarkup.has(element)) {
    element.textContent = value;
    shownMarkup.delete(element);
  }
}

// An element's content where a name from another device or from disk goes: the name alone
// (setName), or the page's words with names in them or a backend sentence (setNamedText, a
// NamedText or plain text). Every setter of such an element goes through these or setText, so
// the swap knows what is shown.
export const setName = (element, name) => swapMarkup(element, nameHtml(name));
export const setNamedText = (element, value) => swapMarkup(element, textHtml(value));
