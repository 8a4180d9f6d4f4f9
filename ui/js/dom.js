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

// Replaces a list's rows, one element each, keeping in place every row drawn from the same markup:
// what did not change stays the same element, so the browser keeps what is in view where it was
// as rows above it come or go (its scroll anchor stays), and the focused row keeps the keyboard.
const rowMarkups = new WeakMap();

export function swapRows(root, rows) {
  const html = rows.join('');
  if (!root || shownMarkup.get(root) === html) return false;
  const key = focusedKey(root);
  const old = [...root.childNodes];
  let next = 0;
  const drop = (until) => {
    for (; next < until; next += 1) old[next].remove();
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
  }
  drop(old.length);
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
