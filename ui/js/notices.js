// Notices: the failures that stay until dismissed and the info notices that leave by themselves.

import { $, icon } from './dom.js';
import { escapeHtml, isFailureTitle, textHtml } from './format.js';
import { focusable, returnToPlace } from './focus-place.js';
import { fitDetails, unwatchDetail, watchDetail } from './notice-fit.js';
import { page } from './state.js';

// Toasts. A notice whose title reports a failure (isFailureTitle), or one asked to stay, carries
// the alert icon, is announced assertively and stays until dismissed; any other leaves after four
// seconds. The room the style sheet gives the notices (.toasts), not a count, decides what shows:
// failures that outgrow it scroll within their list, reachable by the pointer and the keyboard,
// and an info notice that finds the room full sends older info notices away early, whose news
// stays where it happened (the view, its card or row, Activity). A detail longer than its room
// shows its long words (paths, names) shortened in the middle, keeping where it differs from
// another notice of the same title, so that no two notices look alike at rest, and its whole text
// while the pointer or the keyboard is in the notice, scrolling where it is longer still.
const SHOWN_MS = 4000;
const FADE_MS = 180;
const DISMISS_MARK = '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.65" stroke-linecap="round" aria-hidden="true" focusable="false"><path d="M6 6l12 12M18 6L6 18"/></svg>';

// The notices shown and not leaving, oldest first.
let shown = [];

// A notice that had the focus left: the keyboard goes on at the next notice's control, else the
// one before, else where it came into the notices from.
function continueAfter(notice) {
  const controls = focusable($('.toasts')).filter((control) => !notice.contains(control));
  const next = controls.find((control) => notice.compareDocumentPosition(control) & Node.DOCUMENT_POSITION_FOLLOWING) ?? controls.at(-1);
  if (next) next.focus({ preventScroll: true });
  else returnToPlace();
}

function dismiss(notice) {
  if (!shown.includes(notice)) return;
  shown = shown.filter((other) => other !== notice);
  notice.classList.remove('visible');
  notice.classList.add('leaving');
  if (notice.contains(document.activeElement)) continueAfter(notice);
  fitDetails();
  setTimeout(() => {
    const told = $('p', notice);
    if (told) unwatchDetail(told);
    notice.remove();
    keepNewestInView();
  }, FADE_MS);
}

// The failures' list scrolls a notice into its view: one the keyboard reached, the newest.
function showInList(notice) {
  const list = notice.closest('#toast-alerts');
  if (!list) return;
  const box = notice.getBoundingClientRect();
  const room = list.getBoundingClientRect();
  if (box.top < room.top) list.scrollTop -= room.top - box.top;
  else if (box.bottom > room.bottom) list.scrollTop += Math.min(box.bottom - room.bottom, box.top - room.top);
}

// The newest failure stays in its list's view as notices come and go, unless the user is in the
// notices, whose places then stay.
function keepNewestInView() {
  const list = $('#toast-alerts');
  if (!$('.toasts').matches(':hover, :focus-within')) list.scrollTop = list.scrollHeight;
}

// Whether the notices shown need more height than their room.
function overfull() {
  const room = parseFloat(getComputedStyle($('.toasts')).maxHeight);
  const need = shown.reduce((sum, notice) => sum + notice.getBoundingClientRect().height, 8 * (shown.length - 1));
  return Number.isFinite(room) && need > room + 1;
}

// Older info notices leave early while the notices shown outgrow their room; failures never do.
function makeRoom(newest) {
  for (const older of shown.filter((notice) => notice !== newest && !notice.classList.contains('failure'))) {
    if (!overfull()) break;
    dismiss(older);
  }
}

// An info notice leaves once it was shown four seconds, not counting the time the pointer rests
// on it or the keyboard is in it: its clock stops then and goes on once both left.
function leaveWhenUnattended(notice) {
  let left = SHOWN_MS;
  let since = Date.now();
  let timer = setTimeout(() => dismiss(notice), left);
  let hovered = false;
  let focused = false;
  const follow = () => {
    const attended = hovered || focused;
    if (attended && timer !== null) {
      clearTimeout(timer);
      timer = null;
      left -= Date.now() - since;
    } else if (!attended && timer === null) {
      since = Date.now();
      timer = setTimeout(() => dismiss(notice), Math.max(0, left));
    }
  };
  notice.addEventListener('pointerenter', () => {
    hovered = true;
    follow();
  });
  notice.addEventListener('pointerleave', () => {
    hovered = false;
    follow();
  });
  notice.addEventListener('focusin', () => {
    focused = true;
    follow();
  });
  notice.addEventListener('focusout', (event) => {
    focused = notice.contains(event.relatedTarget);
    follow();
  });
}

export function toast(title, detail = '', { stays = false } = {}) {
  if (page.settings.notifications === false) return;
  const failure = stays || isFailureTitle(title);
  const text = `<div><strong>${escapeHtml(title)}</strong>${
    detail === '' || detail === null || detail === undefined ? '' : `<p class="told"><span class="told-whole">${textHtml(detail)}</span></p>`
  }</div>`;
  const notice = document.createElement('div');
  notice.className = failure ? 'toast failure' : 'toast';
  if (failure) {
    notice.innerHTML = `${icon('alert')}${text}<button type="button" class="icon-button toast-dismiss" aria-label="Dismiss">${DISMISS_MARK}</button>`;
    // The same failure again replaces the one still shown, so it is announced again.
    const says = (other) => `${$('strong', other).textContent}\n${$('.told-whole', other)?.textContent ?? ''}`;
    let hadFocus = false;
    for (const same of shown.filter((other) => other.classList.contains('failure') && says(other) === says(notice))) {
      hadFocus ||= same.contains(document.activeElement);
      shown = shown.filter((other) => other !== same);
      const told = $('p', same);
      if (told) unwatchDetail(told);
      same.remove();
    }
    $('.toast-dismiss', notice).addEventListener('click', () => dismiss(notice));
    $('#toast-alerts').append(notice);
    if (hadFocus) $('.toast-dismiss', notice).focus({ preventScroll: true });
  } else {
    notice.innerHTML = `${icon('check')}${text}`;
    $('#toast-stack').append(notice);
    leaveWhenUnattended(notice);
  }
  shown.push(notice);
  fitDetails();
  makeRoom(notice);
  keepNewestInView();
  const told = $('p', notice);
  if (told) watchDetail(told);
  requestAnimationFrame(() => notice.classList.add('visible'));
}

// Wiring done once: the failures' list follows the keyboard, details fit a resized window, and
// Escape in a notice dismisses that notice and nothing else.
export function wireNotices() {
  $('#toast-alerts').addEventListener('focusin', (event) => showInList(event.target.closest('.toast')));
  window.addEventListener('resize', fitDetails);
  document.addEventListener('keydown', (event) => {
    const notice = event.key === 'Escape' ? document.activeElement?.closest?.('.toast') : null;
    if (notice && shown.includes(notice)) {
      event.preventDefault();
      dismiss(notice);
    }
  });
}
