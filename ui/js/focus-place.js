// Where the keyboard is, and where it lands when the control that has it goes.
//
// One rule: a key press acts only on what it was aimed at, and the keyboard keeps its place. A
// control that goes while it has the keyboard (a row answered or cancelled, a button that hides
// itself or now does something else, a dialog closed, a notice dismissed) hands the keyboard to a
// landing place: no control, so its Enter, Space and Escape act on nothing, and standing where the
// control was, so one Tab reaches the control there now:
// - a control still there that now does something else (a Pause drawn again as Resume), and the
//   control a closed dialog was opened from or a chosen menu item's trigger: the box around it;
// - a control gone: what took its place in the part of the page that stayed, the row now where its
//   row was, else the row before it (the last row went);
// - a notice: the notices' list (over a dialog, where Escape closes no dialog);
// - where nothing of the list is left, the view's title (in a dialog, its heading).
// Wherever it lands, the user sees it: a place scrolled out of view gives way to the nearest box
// around it in view, and the title to the nearest box in view around where the control was, else
// to the dialog itself or the notices' list, which the window always shows.
// It is never handed to another control: a second press, or a key held, meant for the control that
// went must not reach a transfer, a device or a notice the user did not aim at. The place is
// always where the control was, so landing scrolls nothing; a view shown anew starts on its title.
// Only the same control takes it back: the element that carries the same key, drawn anew or as it
// was. A control's key (its data-key, else its id) names what a press does and to which item
// ("resume:<id>"), so a Resume drawn again as Pause is another control, and a control whose key
// changes in place goes as if it were removed. A control disabled while its command runs keeps the
// place: the keyboard waits beside it, and goes back to it when it is enabled again as the same
// control.

import { $, $$, cssEscape } from './dom.js';

// The controls in `root` that the keyboard reaches now (a leaving notice's are gone).
const TAB_STOPS = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';
const inReach = (element) => element.getClientRects().length > 0 && !element.closest('[hidden], .leaving');
export function focusable(root) {
  return $$(TAB_STOPS, root).filter(inReach);
}

const shown = (element) =>
  Boolean(element?.isConnected) && !element.closest('[inert], [hidden], .leaving') && element.getClientRects().length > 0;

const reachable = (element) => shown(element) && !element.disabled;

const keyOf = (element) => element.getAttribute('data-key') ?? (element.id || null);

// The parts of the page a landing place never leaves: a view, the sidebar, the top bar, the dialog.
// The notices are one too, whose own list is their one landing place.
const PARTS = '.view, .sidebar, .topbar, #modal-dialog, .toasts';
// What acts on a key, itself or through what holds it: never a landing place, nor inside one.
const KEYED = 'button, input, select, textarea, a[href], label, summary, [contenteditable], [role="option"], [role="tab"], [role="menuitem"], [role="listbox"], [role="menu"], .toast';

const hasBox = (element) => {
  if (!shown(element)) return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
};

// An element that can take the keyboard where a press acts on nothing, inside a part of the page.
const mayLand = (element) =>
  hasBox(element) && !element.closest(KEYED) && !(element.tabIndex >= 0 && element.hasAttribute('tabindex')) && !element.matches(PARTS) &&
  Boolean(element.closest(PARTS));

// The focused element outside the notices, as a place: the element, its key, its ancestors (the
// nearest first, where the same control drawn anew is looked for) and where each link of that
// chain stood among its siblings (where what took its place is looked for).
let place = null;
// The place in the frame when a dialog opened over it, where the keyboard goes back as it closes.
let beneath = null;
// The landing place given a tabindex for the keyboard to rest on, taken back once it left.
let lent = null;
// The control in the notices that had the keyboard last, whose one landing place is their list.
let inNotices = null;

function placeOf(element) {
  if (!element || !element.isConnected || element === document.body || element === document.documentElement) return null;
  const ancestors = [];
  const indices = [];
  for (let child = element, parent = element.parentElement; parent && parent !== document.body; child = parent, parent = parent.parentElement) {
    ancestors.push(parent);
    indices.push(Array.prototype.indexOf.call(parent.children, child));
  }
  return { element, key: keyOf(element), ancestors, indices };
}

// Whether the user sees the element: at least half of what its window and the boxes that clip it
// can show of it is inside them.
function inView(element) {
  const box = element.getBoundingClientRect();
  let [top, bottom, left, right] = [0, innerHeight, 0, innerWidth];
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    if (getComputedStyle(parent).overflow === 'visible') continue;
    const clip = parent.getBoundingClientRect();
    [top, bottom, left, right] = [Math.max(top, clip.top), Math.min(bottom, clip.bottom), Math.max(left, clip.left), Math.min(right, clip.right)];
  }
  const seenHeight = Math.min(bottom, box.bottom) - Math.max(top, box.top);
  const seenWidth = Math.min(right, box.right) - Math.max(left, box.left);
  return seenWidth > 0 && seenHeight > 0 && seenHeight >= Math.min(box.height, bottom - top) / 2;
}

// The landing place where nothing else stands: the open dialog's heading, else the view's title;
// where that is out of view, the nearest of `near` (the boxes around where the control was, the
// nearest first) that may take the keyboard and is in view, else the dialog itself, else the
// notices' list.
export function landing(near = []) {
  const dialog = $('#modal-backdrop.open') && $('#modal-dialog');
  const title = dialog ? $('#modal-title') : $('#view-title');
  if (title && shown(title) && inView(title)) return title;
  return near.find((element) => mayLand(element) && inView(element)) ?? dialog ?? $('.toasts');
}

// The landing place the user sees nearest `element`: it, else the nearest box around it in view.
function seenFrom(element) {
  for (let box = element; box && !box.matches(PARTS); box = box.parentElement) {
    if (mayLand(box) && inView(box)) return box;
  }
  return null;
}

// Where the keyboard lands from `box` (where it was, or the box around it): there when the user
// sees it, else the landing place nearest the boxes `ancestors` names.
const landNear = (box, ancestors) => (box && seenFrom(box)) || landing(ancestors);

function focusOn(element) {
  if (document.activeElement === element) return;
  if (lent && lent !== element) {
    lent.removeAttribute('tabindex');
    lent = null;
  }
  if (element.tabIndex < 0 && !element.hasAttribute('tabindex')) {
    element.tabIndex = -1;
    lent = element;
  }
  element.focus({ preventScroll: true });
}

// The box around a control that stays: its nearest container that may take the keyboard, from
// which Tab reaches that container's first control.
function around(control) {
  for (let parent = control.parentElement; parent && !parent.matches(PARTS); parent = parent.parentElement) {
    if (mayLand(parent)) return parent;
  }
  return null;
}

// What stands now where the place's element stood: in the nearest part of the page that stayed
// shown, the child at the same place, else the nearest before it; none where nothing is left there
// or what stayed is the view itself.
function standing(at) {
  for (const [level, parent] of at.ancestors.entries()) {
    if (!shown(parent)) continue;
    if (parent.matches(PARTS) || !parent.closest(PARTS)) return null;
    const children = [...parent.children];
    const from = at.indices[level];
    return children.slice(from).find(hasBox) ?? children.slice(0, from).reverse().find(hasBox) ?? null;
  }
  return null;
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

// Lands where the place was: on it if it is a landing place still there, beside its control if that
// stays, else on what took its place; where nothing did, on the landing place.
function landAt(at) {
  let target = null;
  if (at) {
    const same = sameControl(at);
    const there = shown(same) ? same : standing(at);
    if (there) target = mayLand(there) ? there : around(there);
  }
  focusOn(landNear(target, at?.ancestors));
}

// As a dialog opens, the keyboard goes to its heading, and where it was in the frame is kept; as
// the last one closes, it goes back there, beside the control the dialog was opened from, never on
// it, where a key held on the dialog's last button would open it again or act.
export function land() {
  if ($('#modal-backdrop.open')) {
    const dialog = $('#modal-dialog');
    if (place && place.element !== dialog && !place.ancestors.includes(dialog)) beneath = place;
    focusOn(landing());
  } else {
    const at = beneath;
    beneath = null;
    landAt(at);
  }
}

// Beside a control that stays but gave its press away: a menu's trigger once an item was chosen.
export function landBeside(control) {
  focusOn(landNear(shown(control) && around(control), placeOf(control)?.ancestors));
}

// A view shown anew starts on its title; under a dialog, once the dialog closes; in the notices,
// once the keyboard leaves them.
export function landOnView() {
  const title = placeOf($('#view-title'));
  if ($('#modal-backdrop.open')) beneath = title;
  else if ($('.toasts').contains(document.activeElement)) place = title;
  else focusOn(title.element);
}

// Where a notice that had the keyboard hands it on: the notices' list while it holds another
// notice or a dialog is open (the dialog's heading would take a second Escape and close it), else
// the landing place.
export function landFromNotice() {
  const notices = $('.toasts');
  if ($('#modal-backdrop.open') || $('.toast:not(.leaving)', notices)) focusOn(notices);
  else focusOn(landing());
}

// A control disabled while its command runs, as a place, and the landing place beside it where the
// keyboard waits for it meanwhile.
let waiting = null;

// Whether a control waits for its command: disabled, and not under a dialog, where it waits for
// nothing the user sees.
const waits = (control) => Boolean(control?.disabled) && !control.closest('[inert], [hidden]');

// A place in a view no longer shown: where the keyboard goes is the view change's (landOnView).
const inViewLeft = (at) => Boolean(at?.element.closest('.view:not(.active)'));

function waitBeside(control) {
  const beside = landNear(around(control), placeOf(control)?.ancestors);
  waiting = { at: placeOf(control), beside };
  focusOn(beside);
}

// Gives the keyboard to the place's control, to wait beside it while its command runs, or to where
// the place was.
function settle(at) {
  const same = sameControl(at);
  if (same && reachable(same)) focusOn(same);
  else if (waits(same)) waitBeside(same);
  else landAt(at);
}

// While a control waits: drawn anew still waiting, the keyboard follows it; enabled again as the
// same control, the keyboard goes back to it; gone, it stays where it waited, or lands from the
// control's place if that went too. The user moving the keyboard elsewhere ends the wait.
function keepWaiting() {
  const active = document.activeElement;
  const fell = !active || active === document.body;
  if (!fell && active !== waiting.beside) {
    waiting = null;
    return false;
  }
  const { at } = waiting;
  const same = sameControl(at);
  if (waits(same)) {
    if (fell || same !== at.element) waitBeside(same);
    return true;
  }
  waiting = null;
  if (same && reachable(same)) focusOn(same);
  else if (fell) landAt(at);
  return true;
}

// Runs after the keyboard fell to the page itself, and after every change of the page: the place's
// control went, came back, or changed what it does.
function keepPlace() {
  const active = document.activeElement;
  // A control of the notices that went with the keyboard (the count, as the last notice left);
  // one still there the user left.
  if (inNotices && (!active || active === document.body)) {
    if (!reachable(inNotices)) landFromNotice();
    inNotices = null;
    return;
  }
  if (waiting && inViewLeft(waiting.at)) waiting = null;
  if (waiting && keepWaiting()) return;
  if (!place || inViewLeft(place)) return;
  if (active && active !== document.body) {
    if (active === place.element && keyOf(active) !== place.key) settle(place);
    return;
  }
  if (reachable(place.element)) {
    place = null; // the user left it
    return;
  }
  settle(place);
}

export function wireFocusKeeping() {
  const notices = $('.toasts');
  document.addEventListener('focusin', (event) => {
    inNotices = notices.contains(event.target) ? event.target : null;
    if (!inNotices) place = placeOf(event.target);
  });
  document.addEventListener('focusout', (event) => {
    if (event.target === lent) {
      lent.removeAttribute('tabindex');
      lent = null;
    }
    if (!event.relatedTarget) queueMicrotask(keepPlace);
  });
  // Space on a landing place would scroll the window by a page, taking the place, and what the
  // pointer rests on, with it: the second press of a Space that made its control go.
  document.addEventListener('keydown', (event) => {
    const at = document.activeElement;
    if (event.key === ' ' && at?.getAttribute('tabindex') === '-1' && !at.closest(KEYED)) event.preventDefault();
  });
  new MutationObserver(keepPlace).observe(document.body, {
    subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'inert', 'class', 'data-key'],
  });
}
