// The one dialog host: a dialog's opening and closing, its focus trap, when a click on the
// backdrop may close it, and its one rule about who replaces a dialog: only the user.
//
// A dialog the user opens (openModal: from a press of theirs, or as the next step of the dialog in
// front, such as a pairing's code, comparison and set-up) takes the place of the one in front. A
// dialog an event asks for (offerModal: a request from another device, or one found waiting at
// start-up) opens at once only while no dialog is open. Else it waits in line, counted by the
// waiting control in the top row of the dialog in front, and opens when the user presses that
// control or the dialog in front closes. A request answered, withdrawn or expired elsewhere leaves
// the line quietly.
//
// Nothing the user had in front is lost on the way: a dialog that gives way to another without
// being closed (the user's own, when they open a waiting request over it; a request, when they
// press the control again or a press of theirs opens a dialog over it) is set aside as it is, its
// elements alive with what was typed, chosen and scrolled, and comes back as it was: the user's
// own when the request over it closes, a request when its turn comes again. A request closed
// without an answer (Escape, ×) stays in line, counted, but set aside: it opens again only when the
// user asks for it or its device asks again.
//
// A dialog's own work (a command its button ran) may end while it is set aside: its code closes it
// with closeDialog, or opens its next step with followDialog, naming an element of it, and the
// host decides where that dialog is. Set aside, it is dropped, or its next step comes back in its
// stead; failed, it was never closed, and comes back with what its code did to it meanwhile.

import { $, $$, setText } from './dom.js';
import { plural } from './format.js';
import { focusable, land, landing } from './focus-place.js';

let modalOpen = false;
// Whether the user changed something in the open dialog (typed, ticked, chose, or pressed one of
// its buttons that left it open): then a click on the backdrop no longer closes it.
let changedByUser = false;

// The dialogs events asked for, each { key, open, asks, request, aside, held }: `open` opens it
// (openModal with the same key), `asks` tells whether it still waits to be shown, `request` that it
// waits for the user's answer until `asks` says otherwise (else closing it ends it), `aside` that
// the user closed it unanswered, `held` the dialog as it was when it gave way (or the next step of
// its flow, { open }, that took its place). `line` holds those waiting, the first first; `offered`
// is the one in front, while it is there.
let line = [];
let offered = null;
// A request in front again is no longer set aside, however it was closed before: given way
// later without being closed, it comes back when its turn comes.
const inFront = (entry) => ({ ...entry, aside: false, held: null });
// The user's own dialogs that a waiting request was opened over, the latest last: each held as it
// was, or the next step of its flow that took its place ({ open }).
const kept = [];
// Whether a key went down since the dialog in front opened: a key held from before (an Escape
// that closed the one before it) does not close it.
let pressedSinceOpened = false;
// The control of the dialog in front that last had the keyboard, and, in a dialog come back, the
// one the first Tab from its heading returns to.
let lastControl = null;
let resumeAt = null;

// Shows the dialog in front, scrolled as `scrolled` says ([element, top, left] for each part that
// was): a dialog brought back as the user left it, one drawn again in place as it stood, any other
// at its top. Every dialog is drawn in the same box, which would keep the scroll of the one before
// where no layout came between (a dialog closing as its button opens the next).
function show(scrolled = []) {
  const backdrop = $('#modal-backdrop');
  backdrop.hidden = false;
  backdrop.removeAttribute('aria-hidden');
  backdrop.classList.add('open');
  const frame = $('#app-frame');
  frame.inert = true;
  frame.setAttribute('aria-hidden', 'true');
  document.body.classList.add('modal-open');
  modalOpen = true;
  pressedSinceOpened = false;
  const dialog = $('#modal-dialog');
  dialog.scrollTop = 0;
  dialog.scrollLeft = 0;
  for (const [element, top, left] of scrolled) {
    element.scrollTop = top;
    element.scrollLeft = left;
  }
  // Where the keyboard lands is judged as the user will see it, scrolled. A key still held from the
  // press that opened it acts on nothing here.
  land();
  markCoveringActions();
  drawWaiting();
}

// The dialog in front, taken out as it is: its elements (with their handlers and what the user
// gave them), how far each part was scrolled, where the keyboard was, and whether it was changed.
function hold() {
  const box = $('#modal-content');
  const dialog = $('#modal-dialog');
  const scrolled = [dialog, ...$$('*', box)]
    .filter((element) => element.scrollTop !== 0 || element.scrollLeft !== 0)
    .map((element) => [element, element.scrollTop, element.scrollLeft]);
  const held = {
    nodes: [...box.childNodes], labelled: dialog.getAttribute('aria-labelledby'), scrolled, control: lastControl, changed: changedByUser,
    top: topOf(dialog.getBoundingClientRect()),
  };
  box.replaceChildren();
  return held;
}

// Brings a dialog set aside back in front as it was; the keyboard lands on its heading, and the
// first Tab from there returns to the control the user had.
function bringBack(held) {
  if (held.open) {
    held.open();
    return;
  }
  const dialog = $('#modal-dialog');
  placeAt(held.top, () => keepPlace(false));
  $('#modal-content').replaceChildren(...held.nodes);
  if (held.labelled) dialog.setAttribute('aria-labelledby', held.labelled);
  else dialog.removeAttribute('aria-labelledby');
  show(held.scrolled);
  changedByUser = held.changed;
  lastControl = held.control;
  resumeAt = held.control;
}

// `key` names the dialog, so that a request's dialog drawn again as its request changes is not
// taken for another, and one opened from its own place is known as the request it is.
export function openModal(content, { key = null } = {}) {
  const box = $('#modal-content');
  if (!modalOpen) changedByUser = false;
  // The dialog in front drawn again as what it shows changed (a request renewed) keeps its place:
  // its top, and so its × and waiting control, and its bottom, and so its closing actions. What
  // grew scrolls under the actions; what shrank leaves room above them.
  const kept = modalOpen && key !== null && offered?.key === key;
  const actionsAt = kept ? closingActions()?.getBoundingClientRect().bottom : undefined;
  const dialog = $('#modal-dialog');
  const scrolled = kept ? [[dialog, dialog.scrollTop, dialog.scrollLeft]] : [];
  if (offered?.key !== key) {
    // A request's dialog that another takes the place of (one the user opened with a press that
    // began before the request came) waits again, first in line, as it is.
    if (offered && modalOpen) line.unshift({ ...offered, held: hold() });
    offered = null;
    const waiting = key === null ? -1 : line.findIndex((entry) => entry.key === key);
    if (waiting >= 0) offered = inFront(line.splice(waiting, 1)[0]);
  }
  keepPlace(kept);
  box.innerHTML = content;
  const heading = box.querySelector('h2');
  if (heading) {
    heading.id = 'modal-title';
    heading.tabIndex = -1;
    dialog.setAttribute('aria-labelledby', 'modal-title');
  } else {
    dialog.removeAttribute('aria-labelledby');
  }
  lastControl = null;
  resumeAt = null;
  for (const close of $$('[data-close-modal]', box)) close.addEventListener('click', closeModal);
  const row = actionsAt === undefined ? null : closingActions();
  const short = row ? actionsAt - row.getBoundingClientRect().bottom : 0;
  if (short > 0.5) row.style.marginTop = `${short}px`;
  show(scrolled);
}

// The row of actions that closes the dialog in front, which stays in view (sticky) as it scrolls.
const closingActions = () => $$('.dialog-actions', $('#modal-dialog')).find((row) => getComputedStyle(row).position === 'sticky');

// Where the dialog that gave way began, while the one that takes its place opens.
let closedAt = null;
const topOf = (box) => Math.max(0, box.top - parseFloat(getComputedStyle($('#modal-backdrop')).paddingTop));
function placeAt(top, open) {
  closedAt = top;
  try {
    open();
  } finally {
    closedAt = null;
  }
}

// Lays the dialog out where it stands now, its top and its height, rather than centred. A dialog
// that takes the place of one that closed on its own or was set aside (the next request, one opened
// from the count) begins where that one began, so its × and waiting control stay under a resting
// pointer; one set aside comes back where it was. Else centred again.
function keepPlace(keep) {
  const backdrop = $('#modal-backdrop');
  if (keep) {
    const box = $('#modal-dialog').getBoundingClientRect();
    backdrop.style.setProperty('--kept-top', `${topOf(box)}px`);
    backdrop.style.setProperty('--kept-height', `${box.height}px`);
  } else if (closedAt !== null) {
    backdrop.style.setProperty('--kept-top', `${closedAt}px`);
    backdrop.style.setProperty('--kept-height', 'auto');
  }
  backdrop.classList.toggle('kept-top', keep || closedAt !== null);
}

// Closes the dialog in front: the user's ×, Escape, a closing button or the backdrop (`event`, their
// press); a dialog's own code closes it with closeDialog. Closed by the user's press, the next
// dialog opens centred, anew; closed by what happened (a request withdrawn, answered elsewhere or
// done), it opens where this one began.
function closeModal(event) {
  if (!modalOpen) return;
  const at = event instanceof Event ? null : topOf($('#modal-dialog').getBoundingClientRect());
  const backdrop = $('#modal-backdrop');
  backdrop.classList.remove('open');
  backdrop.hidden = true;
  backdrop.setAttribute('aria-hidden', 'true');
  const frame = $('#app-frame');
  frame.inert = false;
  frame.removeAttribute('aria-hidden');
  document.body.classList.remove('modal-open');
  modalOpen = false;
  keepPlace(false);
  $('#modal-content').innerHTML = '';
  // Like any control that goes, the dialog hands the keyboard to the view's title: not back to its
  // opener, where a key held on the dialog's last button would open it again or act.
  land();
  // A request closed without an answer waits still, set aside, last.
  if (offered?.request && offered.asks()) line.push({ ...offered, aside: true, held: null });
  offered = null;
  changedByUser = false;
  lastControl = null;
  resumeAt = null;
  drawWaiting();
  // Once whatever closed this dialog is done (a step that opens the next dialog of its own flow
  // right after closing this one keeps its turn): the user's own dialog a request was opened over
  // comes back, else the first waiting request opens.
  queueMicrotask(() => {
    if (modalOpen) return;
    placeAt(at, () => (kept.length > 0 ? bringBack(kept.pop()) : presentNext()));
  });
}

// Where the dialog holding `element` is: { front }, held among `kept` ({ kept: its index }) or in
// `line` ({ entry }); null once it is closed.
function whereIs(element) {
  if (!element) return null;
  if (modalOpen && $('#modal-content').contains(element)) return { front: true };
  const holds = (held) => Boolean(held?.nodes?.some((node) => node.contains(element)));
  const index = kept.findIndex(holds);
  if (index >= 0) return { kept: index };
  const entry = line.find((waiting) => holds(waiting.held));
  return entry ? { entry } : null;
}

// A dialog's code closes its dialog, once its work is done, by an element of it: in front, it
// closes; set aside, it leaves and never comes back; closed already, nothing happens.
export function closeDialog(element) {
  const where = whereIs(element);
  if (where?.front) closeModal(null);
  else if (where?.entry) line = line.filter((entry) => entry !== where.entry);
  else if (where) kept.splice(where.kept, 1);
  drawWaiting();
}

// The next step of the flow of the dialog holding `element`, once its work is done: in front, it
// opens at once in its place; set aside, it takes that place, to open when the dialog would have
// come back. False when the dialog was closed meanwhile: where the next step goes then is its
// flow's to decide.
export function followDialog(element, open) {
  const where = whereIs(element);
  if (where?.front) open();
  else if (where?.entry) where.entry.held = { open };
  else if (where) kept[where.kept] = { open };
  return where !== null;
}

// Opens the dialog an event asks for, or lets it wait in line. `asks`, for a request that waits
// for the user's answer, tells whether it still does. The same key again (a request renewed, or
// asked for again by its device) keeps its place and is no longer set aside: it opens at once if no
// dialog is open. Set aside as the user left it, it comes back so, unless `anew` says that what it
// shows changed: then it is drawn anew.
export function offerModal({ key, open, asks = null, anew = false }) {
  const waiting = line.findIndex((other) => other.key === key);
  const held = anew || waiting < 0 ? null : line[waiting].held;
  const entry = { key, open, asks: asks ?? (() => true), request: asks !== null, aside: false, held };
  if (offered?.key === key) offered = entry;
  else if (modalOpen && waiting >= 0) line[waiting] = entry;
  else if (modalOpen) line.push(entry);
  else {
    if (waiting >= 0) line.splice(waiting, 1);
    present(entry);
  }
  drawWaiting();
}

// Lets the requests answered or withdrawn elsewhere leave the line, after their owner heard so.
export function dropAnswered() {
  drawWaiting();
}

function present(entry) {
  if (entry.held) bringBack(entry.held);
  else entry.open();
  if (modalOpen) offered = inFront(entry);
}

// The first waiting request not set aside that still asks opens, its heading taking the keyboard.
function presentNext() {
  line = line.filter((entry) => entry.asks());
  for (let next = line.findIndex((entry) => !entry.aside); !modalOpen && next >= 0; next = line.findIndex((entry) => !entry.aside)) {
    present(line.splice(next, 1)[0]);
  }
  drawWaiting();
}

// The waiting control counts the requests in line. It comes where no dialog draws anything, so it
// moves nothing; one that came under a resting pointer takes a click only once the pointer moved
// over it, so a click aimed at what lay there before does not open a request.
const CHEVRON = '<svg class="icon" viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.65" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="M9 6l6 6-6 6"/></svg>';
let aimed = false;

function drawWaiting() {
  line = line.filter((entry) => entry.asks());
  const count = modalOpen ? line.length : 0;
  const place = $('#dialog-waiting');
  if (count === 0) {
    place.replaceChildren();
    return;
  }
  if (!place.firstElementChild) {
    place.innerHTML = `<button type="button" class="button small"><span></span>${CHEVRON}</button>`;
    aimed = false;
  }
  setText($('span', place), `${plural(count, 'request')} waiting`);
}

// The user asks for the first waiting request, set aside or not: the dialog in front gives way as
// it is, the user's own to come back when the request closes, a request in front to wait again,
// last.
function openWaiting() {
  line = line.filter((entry) => entry.asks());
  const next = line.shift();
  if (!next) return;
  const held = hold();
  if (offered) line.push({ ...offered, held });
  else kept.push(held);
  offered = null;
  placeAt(held.top, () => present(next));
}

// While a dialog scrolls under its closing actions, they are marked as covering it.
function markCoveringActions() {
  const dialog = $('#modal-dialog');
  const more = modalOpen && dialog.scrollTop + dialog.clientHeight < dialog.scrollHeight - 1;
  for (const row of $$('.dialog-actions', dialog)) {
    row.classList.toggle('covering', more && getComputedStyle(row).position === 'sticky');
  }
}

// While a dialog is open, Tab cycles through it and then through the notices, which stay over it
// and usable: a failure's Dismiss is never out of the keyboard's reach. From the notices' list
// itself (where a notice that left handed the keyboard), Tab goes on to the notices' first control,
// Shift+Tab back to the dialog's last; from the dialog's box itself (where a click on its text
// leaves the keyboard), Shift+Tab goes round to the last. In a dialog come back, the first Tab from
// its heading returns to the control the user had. What it reaches is scrolled into view, as a Tab
// of the browser's own would.
function trapFocus(event) {
  const resume = resumeAt;
  resumeAt = null;
  const notices = $('.toasts');
  const box = $('#modal-dialog');
  const inDialog = focusable(box);
  const inNotices = focusable(notices);
  const candidates = [...inDialog, ...inNotices];
  if (candidates.length === 0) return;
  const first = candidates[0];
  const last = candidates[candidates.length - 1];
  const active = document.activeElement;
  const inside = box.contains(active) || notices.contains(active);
  // Where the keyboard lands in the dialog: its heading, or the dialog itself.
  const landed = active === box || active === landing();
  if (!event.shiftKey && landed && inDialog.includes(resume)) {
    event.preventDefault();
    resume.focus();
  } else if (active === notices) {
    event.preventDefault();
    (event.shiftKey ? inDialog.at(-1) ?? last : inNotices[0] ?? first).focus();
  } else if (event.shiftKey && (active === first || landed || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

// Wiring done once: the closing button, the waiting control, the closing row's mark, the backdrop,
// Escape and Tab.
export function wireDialogHost() {
  $('#modal-close').addEventListener('click', closeModal);
  const waiting = $('#dialog-waiting');
  waiting.addEventListener('pointermove', (event) => {
    if (event.movementX !== 0 || event.movementY !== 0) aimed = true;
  });
  waiting.addEventListener('click', (event) => {
    // A press of a key clicks with no pointer count (detail 0).
    if (event.target.closest('button') && (event.detail === 0 || aimed)) openWaiting();
  });
  const dialog = $('#modal-dialog');
  dialog.addEventListener('scroll', markCoveringActions, { passive: true });
  const dialogSize = new ResizeObserver(markCoveringActions);
  dialogSize.observe(dialog);
  dialogSize.observe($('#modal-content'));
  // A click on the backdrop itself closes a dialog the user changed nothing in: one that began on
  // the dialog (a selection dragged out of it) does not, and the notices, which lie over the
  // backdrop, take their clicks. What the user changed is left only by Cancel, × or Escape.
  const content = $('#modal-content');
  const changed = (event) => {
    if (event.isTrusted) changedByUser = true;
  };
  // Seen before the control's own work, which may close the dialog or open another.
  content.addEventListener('input', changed, true);
  content.addEventListener('change', changed, true);
  // A control the keyboard reaches by Tab: not the heading, nor the place beside a button where the
  // keyboard waits while the button's command runs.
  content.addEventListener('focusin', (event) => {
    if (event.target.tabIndex >= 0) lastControl = event.target;
  });
  content.addEventListener('click', (event) => {
    if (event.target.closest?.('button:not([data-close-modal])')) changed(event);
  }, true);
  const backdrop = $('#modal-backdrop');
  let pressedOnBackdrop = false;
  backdrop.addEventListener('pointerdown', (event) => {
    pressedOnBackdrop = event.target === backdrop;
  });
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop && pressedOnBackdrop && !changedByUser) closeModal(event);
    pressedOnBackdrop = false;
  });
  const notices = $('.toasts');
  document.addEventListener('keydown', (event) => {
    if (!modalOpen) return;
    const held = event.repeat && !pressedSinceOpened;
    if (!event.repeat) pressedSinceOpened = true;
    // A key another handler took (Escape dismissing a notice) is not the dialog's, nor is Escape on
    // the notices' list, where a notice that left handed the keyboard.
    if (event.key === 'Escape') {
      if (held || event.defaultPrevented || document.activeElement === notices) return;
      event.preventDefault();
      closeModal(event);
    } else if (event.key === 'Tab') {
      trapFocus(event);
    }
  });
}
