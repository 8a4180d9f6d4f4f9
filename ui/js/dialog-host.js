// The one dialog host: a dialog's opening and closing, its focus trap, when a click on the
// backdrop may close it, and its one rule about who replaces a dialog: only the user.
//
// A dialog the user opens (openModal: from a press of theirs, or as the next step of the dialog in
// front, such as a pairing's code, comparison and set-up) takes the place of the one in front. A
// dialog an event asks for (offerModal: a request from another device, or one found waiting at
// start-up) opens at once only while no dialog is open. Else it waits in line, counted by the
// waiting control in the top row of the dialog in front, and opens when the user presses that
// control or the dialog in front closes. A request answered or withdrawn elsewhere while it waits
// leaves the line quietly.

import { $, $$, setText } from './dom.js';
import { plural } from './format.js';
import { focusable, land, landing } from './focus-place.js';

let modalOpen = false;
// Whether the user changed something in the open dialog (typed, ticked, chose, or pressed one of
// its buttons that left it open): then a click on the backdrop no longer closes it.
let changedByUser = false;

// The dialogs events asked for, each { key, open, asks }: `open` opens it (openModal with the same
// key), `asks` tells whether its request still waits for an answer. `line` holds those waiting,
// the first first; `offered` is the one an event opened in front, while it is there.
let line = [];
let offered = null;
// Whether a key went down since the dialog in front opened: a key held from before (an Escape
// that closed the one before it) does not close it.
let pressedSinceOpened = false;

// `key` names the dialog, so that a request's dialog drawn again as its request changes is not
// taken for another.
export function openModal(content, { key = null } = {}) {
  const backdrop = $('#modal-backdrop');
  const box = $('#modal-content');
  if (!modalOpen) changedByUser = false;
  // A request's dialog that another takes the place of (one the user opened with a press that
  // began before the request came) waits again, first in line.
  if (offered && offered.key !== key) {
    line.unshift(offered);
    offered = null;
  }
  box.innerHTML = content;
  const heading = box.querySelector('h2');
  const dialog = $('#modal-dialog');
  if (heading) {
    heading.id = 'modal-title';
    heading.tabIndex = -1;
    dialog.setAttribute('aria-labelledby', 'modal-title');
  } else {
    dialog.removeAttribute('aria-labelledby');
  }
  backdrop.hidden = false;
  backdrop.removeAttribute('aria-hidden');
  backdrop.classList.add('open');
  const frame = $('#app-frame');
  frame.inert = true;
  frame.setAttribute('aria-hidden', 'true');
  document.body.classList.add('modal-open');
  modalOpen = true;
  pressedSinceOpened = false;
  // A key still held from the press that opened it acts on nothing here.
  land();
  for (const close of $$('[data-close-modal]', box)) close.addEventListener('click', closeModal);
  markCoveringActions();
  drawWaiting();
}

export function closeModal() {
  if (!modalOpen) return;
  const backdrop = $('#modal-backdrop');
  backdrop.classList.remove('open');
  backdrop.hidden = true;
  backdrop.setAttribute('aria-hidden', 'true');
  const frame = $('#app-frame');
  frame.inert = false;
  frame.removeAttribute('aria-hidden');
  document.body.classList.remove('modal-open');
  modalOpen = false;
  $('#modal-content').innerHTML = '';
  // Like any control that goes, the dialog hands the keyboard to the view's title: not back to its
  // opener, where a key held on the dialog's last button would open it again or act.
  land();
  offered = null;
  changedByUser = false;
  drawWaiting();
  // The first waiting request opens once whatever closed this dialog is done: a step that opens the
  // next dialog of its own flow right after closing this one keeps its turn.
  queueMicrotask(() => {
    if (!modalOpen) presentNext();
  });
}

// Opens the dialog an event asks for, or lets it wait in line. The same key again (a request
// renewed) keeps its place.
export function offerModal({ key, open, asks = () => true }) {
  const entry = { key, open, asks };
  const waiting = line.findIndex((other) => other.key === key);
  if (waiting >= 0) line[waiting] = entry;
  else if (offered?.key === key) offered = entry;
  else if (modalOpen) line.push(entry);
  else present(entry);
  drawWaiting();
}

// Lets the requests answered or withdrawn elsewhere leave the line, after their owner heard so.
export function dropAnswered() {
  drawWaiting();
}

function present(entry) {
  entry.open();
  if (modalOpen) offered = entry;
}

// The first waiting request that still asks opens, its heading taking the keyboard.
function presentNext() {
  line = line.filter((entry) => entry.asks());
  while (!modalOpen && line.length > 0) present(line.shift());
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

// The user asks for the first waiting request: the one an event opened in front waits again, last.
function openWaiting() {
  line = line.filter((entry) => entry.asks());
  const next = line.shift();
  if (!next) return;
  if (offered) line.push(offered);
  offered = null;
  present(next);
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
// Shift+Tab back to the dialog's last.
function trapFocus(event) {
  const notices = $('.toasts');
  const inDialog = focusable($('#modal-dialog'));
  const inNotices = focusable(notices);
  const candidates = [...inDialog, ...inNotices];
  if (candidates.length === 0) return;
  const first = candidates[0];
  const last = candidates[candidates.length - 1];
  const active = document.activeElement;
  const inside = $('#modal-dialog').contains(active) || notices.contains(active);
  if (active === notices) {
    event.preventDefault();
    (event.shiftKey ? inDialog.at(-1) ?? last : inNotices[0] ?? first).focus({ preventScroll: true });
  } else if (event.shiftKey && (active === first || active === landing() || !inside)) {
    event.preventDefault();
    last.focus({ preventScroll: true });
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus({ preventScroll: true });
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
  content.addEventListener('click', (event) => {
    if (event.target.closest?.('button:not([data-close-modal])')) changed(event);
  }, true);
  const backdrop = $('#modal-backdrop');
  let pressedOnBackdrop = false;
  backdrop.addEventListener('pointerdown', (event) => {
    pressedOnBackdrop = event.target === backdrop;
  });
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop && pressedOnBackdrop && !changedByUser) closeModal();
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
      closeModal();
    } else if (event.key === 'Tab') {
      trapFocus(event);
    }
  });
}
