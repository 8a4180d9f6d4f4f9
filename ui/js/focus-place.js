// Where the keyboard is, and where it lands when the control that has it goes.
//
// One rule: a key press acts only on what it was aimed at. A control that goes while it has the
// keyboard (a row answered or cancelled, a button that hides itself or now does something else, a
// dialog closed, a notice dismissed) hands the keyboard to a landing place whose Enter, Space and
// Escape act on nothing: the open dialog's heading, else the view's title; over a dialog, a notice
// that goes hands it to the notices' list, where Escape closes no dialog. It is never handed to
// another control: a second press, or a key held, meant for the control that went must not reach a
// transfer, a device or a notice the user did not aim at.
// Only the same control takes it back: the element that carries the same key, drawn anew or as it
// was. A control's key (its data-key, else its id) names what a press does and to which item
// ("resume:<id>"), so a Resume drawn again as Pause is another control, and a control whose key
// changes in place goes as if it were removed. A control disabled while its command runs keeps the
// place, and gets the keyboard back when it is enabled again as the same control.

import { $, $$, cssEscape } from './dom.js';

// The controls in `root` that the keyboard reaches now (a leaving notice's are gone).
export function focusable(root) {
  const selector = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';
  return $$(selector, root).filter(
    (element) => element.getClientRects().length > 0 && !element.closest('[hidden], .leaving'),
  );
}

const reachable = (element) =>
  Boolean(element?.isConnected) && !element.disabled && !element.closest('[inert], [hidden], .leaving') && element.getClientRects().length > 0;

const keyOf = (element) => element.getAttribute('data-key') ?? (element.id || null);

// The focused element outside the notices, as a place: the element, its key, and its ancestors,
// the nearest first, where the same control drawn anew is looked for.
let place = null;

function placeOf(element) {
  if (!element || !element.isConnected || element === document.body || element === document.documentElement) return null;
  const ancestors = [];
  for (let parent = element.parentElement; parent && parent !== document.body; parent = parent.parentElement) ancestors.push(parent);
  return { element, key: keyOf(element), ancestors, waiting: false };
}

// The landing place: the open dialog's heading (the dialog itself without one), else the view's
// title.
export const landing = () => ($('#modal-backdrop.open') ? $('#modal-title') ?? $('#modal-dialog') : $('#view-title'));

export function land() {
  landing().focus({ preventScroll: true });
}

// Where a notice that had the keyboard hands it on: over a dialog, the notices' list itself (the
// dialog's heading would take a second Escape and close it), else the landing place.
export function landFromNotice() {
  if ($('#modal-backdrop.open')) $('.toasts').focus({ preventScroll: true });
  else land();
}

// The same control as at the place: its element while it keeps its key, else the element with that
// key in the nearest part of the page that stayed.
function sameControl(at) {
  if (at.element.isConnected && keyOf(at.element) === at.key) return at.element;
  if (!at.key) return null;
  const root = at.ancestors.find((parent) => parent.isConnected) ?? document.body;
  const found = $(`[data-key="${cssEscape(at.key)}"]`, root) ?? $(`#${cssEscape(at.key)}`, root);
  return found && keyOf(found) === at.key ? found : null;
}

// Gives the keyboard to the place's control, to wait for it while its command runs, or to the
// landing place.
function settle(at) {
  const same = sameControl(at);
  if (same && reachable(same)) {
    same.focus({ preventScroll: true });
  } else if (same?.disabled && !same.closest('[inert], [hidden]')) {
    place = { ...at, element: same, waiting: true };
  } else {
    land();
  }
}

// Runs after the keyboard fell to the page itself, and after every change of the page: the place's
// control went, came back, or changed what it does.
function keepPlace() {
  if (!place) return;
  const active = document.activeElement;
  if (active && active !== document.body) {
    if (active === place.element && keyOf(active) !== place.key) settle(place);
    return;
  }
  if (!place.waiting && reachable(place.element)) {
    place = null; // the user left it
    return;
  }
  // Its command still runs.
  if (place.waiting && place.element.isConnected && place.element.disabled && keyOf(place.element) === place.key) return;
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
    subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'inert', 'class', 'data-key'],
  });
}
