// Where the keyboard is and where it goes when the control that has it goes.

import { $, $$, cssEscape } from './dom.js';

// The controls in `root` that the keyboard reaches now (a leaving notice's are gone).
export function focusable(root) {
  const selector = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';
  return $$(selector, root).filter(
    (element) => element.getClientRects().length > 0 && !element.closest('[hidden], .leaving'),
  );
}

// Keeping the keyboard's place. A control that goes away while it has the focus (a row answered
// or cancelled, a button that hides itself, a dialog's opener drawn anew) hands the focus on in
// one place, here: to the same control drawn anew (its data-key or id), else the nearest control
// of its list (the next row, else the one before), else the open dialog's heading or the view's
// title. A control disabled while its command runs keeps the place and gets the focus back when
// it is enabled again, or hands it on when it goes. The focus is never handed to a control marked
// data-destructive (a Cancel, a Forget): a second press or a held key meant for the control that
// went must not end a transfer or lose a record.
export const reachable = (element) =>
  Boolean(element?.isConnected) && !element.disabled && !element.closest('[inert], [hidden], .leaving') && element.getClientRects().length > 0;

const LISTS = 'ul, ol, tbody, [role="list"], [role="listbox"], [role="tablist"]';
const CONTROLS = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';
const handedTo = (element) => reachable(element) && !element.matches('[data-destructive]');

// The focused element outside the notices, as a place: the element, its key, and for each of its
// ancestors the index of the child that leads to it.
let place = null;

export function placeOf(element) {
  if (!element || !element.isConnected || element === document.body || element === document.documentElement) return null;
  const trail = [];
  for (let child = element; child.parentElement && child !== document.body; child = child.parentElement) {
    trail.push([child.parentElement, Array.prototype.indexOf.call(child.parentElement.children, child)]);
  }
  return { element, key: element.getAttribute('data-key') ?? (element.id || null), trail, waiting: false };
}

// The open dialog's heading, else the view's title.
export const fallbackFocus = () => ($('#modal-backdrop.open') ? $('#modal-title') ?? $('#modal-close') : $('#view-title'));

// The place's element, else the element with its key in the nearest part of the page that stayed.
function successor(at) {
  if (at.element.isConnected) return at.element;
  if (!at.key) return null;
  const root = at.trail.find(([parent]) => parent.isConnected)?.[0] ?? document.body;
  return $(`[data-key="${cssEscape(at.key)}"]`, root) ?? $(`#${cssEscape(at.key)}`, root);
}

function nearestControl(at) {
  for (const [parent, index] of at.trail) {
    if (!parent.isConnected) continue;
    if (parent.matches('.view, .modal-content, .toasts, #app-frame')) break;
    if (!parent.matches(LISTS)) continue;
    const rows = [...parent.children];
    for (const row of [...rows.slice(index), ...rows.slice(0, index).reverse()]) {
      const control = row.matches(CONTROLS) && handedTo(row) ? row : $$(CONTROLS, row).find(handedTo);
      if (control) return control;
    }
  }
  return fallbackFocus();
}

// Gives the focus to the place, or to what takes its place.
export function settle(at) {
  const same = successor(at);
  if (same && reachable(same)) {
    same.focus({ preventScroll: true });
  } else if (same?.disabled && same.isConnected && !same.closest('[inert], [hidden]')) {
    place = { ...at, element: same, waiting: true };
  } else {
    nearestControl(at)?.focus({ preventScroll: true });
  }
}

// Runs after the focus fell to the page itself, and after every change of the page while it lies
// there.
function keepPlace() {
  const active = document.activeElement;
  if (!place || (active && active !== document.body)) return;
  if (reachable(place.element)) {
    if (place.waiting) place.element.focus({ preventScroll: true });
    else place = null; // the user left it
    return;
  }
  if (place.waiting && place.element.isConnected && place.element.disabled) return;
  settle(place);
}

export function wireFocusKeeping() {
  const notices = $('.toasts');
  document.addEventListener('focusin', (event) => {
    if (!notices.contains(event.target)) place = placeOf(event.target);
  });
  document.addEventListener('focusout', (event) => {
    if (!event.relatedTarget && !notices.contains(event.target)) queueMicrotask(keepPlace);
  });
  new MutationObserver(keepPlace).observe(document.body, {
    subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'inert', 'class'],
  });
}

// Where the keyboard goes when it leaves the notices: the place it came from, else the fallback.
export function returnToPlace() {
  if (place) settle(place);
  else fallbackFocus().focus({ preventScroll: true });
}
