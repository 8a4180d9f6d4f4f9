// The one modal host: a dialog's opening and closing, its focus trap, and when a click on the
// backdrop may close it.

import { $, $$ } from './dom.js';
import { fallbackFocus, focusable, placeOf, reachable, settle } from './focus-place.js';

// Modal host. The focus goes back on close to the element that had it when the dialog opened
// (or the control that took its place, settle), or to the one `returnFocus` finds then, for a
// dialog whose work took that element away.
let modalOpen = false;
let returnFocus = null;
let openedFrom = null;
// Whether the user changed something in the open dialog (typed, ticked, chose, or pressed one of
// its buttons that left it open): then a click on the backdrop no longer closes it.
let changedByUser = false;

export const isModalOpen = () => modalOpen;

export function openModal(content, { returnFocus: findReturn } = {}) {
  const backdrop = $('#modal-backdrop');
  const box = $('#modal-content');
  if (!modalOpen) {
    openedFrom = placeOf(document.activeElement);
    returnFocus = null;
    changedByUser = false;
  }
  if (findReturn) returnFocus = findReturn;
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
  (heading ?? $('#modal-close')).focus({ preventScroll: true });
  for (const close of $$('[data-close-modal]', box)) close.addEventListener('click', closeModal);
  markCoveringActions();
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
  const target = typeof returnFocus === 'function' ? returnFocus() : null;
  if (target && reachable(target)) target.focus({ preventScroll: true });
  else if (openedFrom) settle(openedFrom);
  else fallbackFocus().focus({ preventScroll: true });
  returnFocus = null;
  openedFrom = null;
  changedByUser = false;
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
// and usable: a failure's Dismiss is never out of the keyboard's reach.
function trapFocus(event) {
  const notices = $('.toasts');
  const candidates = [...focusable($('#modal-dialog')), ...focusable(notices)];
  if (candidates.length === 0) return;
  const first = candidates[0];
  const last = candidates[candidates.length - 1];
  const active = document.activeElement;
  const heading = $('#modal-title');
  const inside = $('#modal-dialog').contains(active) || notices.contains(active);
  if (event.shiftKey && (active === first || active === heading || !inside)) {
    event.preventDefault();
    last.focus({ preventScroll: true });
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus({ preventScroll: true });
  }
}

// Wiring done once: the closing button, the closing row's mark, the backdrop, Escape and Tab.
export function wireDialogHost() {
  $('#modal-close').addEventListener('click', closeModal);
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
  document.addEventListener('keydown', (event) => {
    // A key a notice took (Escape dismissing it) is not the dialog's.
    if (!modalOpen || event.defaultPrevented) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      closeModal();
    } else if (event.key === 'Tab') {
      trapFocus(event);
    }
  });
}
