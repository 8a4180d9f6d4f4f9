// Notices: the failures that stay until dismissed and the info notices that leave by themselves,
// where each sits, and the line they give way to beside a dialog.

import { $, $$, followPointer, icon, restAt, restingPointer } from './dom.js';
import { escapeHtml, isFailureTitle, plural, textHtml } from './format.js';
import { landFromNotice } from './focus-place.js';
import { fitDetails, unwatchDetail, watchDetail } from './notice-fit.js';
import { page } from './state.js';

// Toasts. A notice whose title reports a failure (isFailureTitle), or one asked to stay, carries
// the alert icon, is announced assertively and stays until dismissed; any other leaves after four
// seconds. Nothing the user points at moves by itself: each notice arrives on top of those shown,
// where it moves none of them (the style sheet lays the list out from its bottom, in the order
// given here), the same failure again takes the place of the one shown, and a notice that leaves
// while the pointer is over the notices keeps its place, empty, while taking it away would move
// what shows or what the pointer is on; and what arrives meanwhile is seen: one that finds no room
// in view on top takes empty places in view that hold it (settlePlaces). The
// room the style sheet gives the list (.notice-list), not a count, decides what shows: notices
// that outgrow it scroll within it, reachable by the pointer and the keyboard, the newest in view
// (while the keyboard is in them, an arriving one comes in view above it), and an info notice
// that finds the room full sends older info notices away early, whose news stays where it
// happened (the view, its card or row, Activity). A
// detail longer than its room shows shortened, keeping where it differs from another notice of
// the same title, and its whole text while the pointer or the keyboard is in the notice
// (notice-fit.js).
const SHOWN_MS = 4000;
const FADE_MS = 180;
const DISMISS_MARK = '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.65" stroke-linecap="round" aria-hidden="true" focusable="false"><path d="M6 6l12 12M18 6L6 18"/></svg>';

// The notices shown and not leaving, oldest first.
let shown = [];
// The place in the list of the newest notice: each new one takes the next, above every other.
let newestPlace = 0;
// Whether the pointer is over the notices: while it is, none of them moves.
let pointed = false;
// Where the pointer is over the notices, in the window.
let pointer = null;
// The list's edges in the window as last measured, { left, right, bottom }: they move only as
// notices come and go, a dialog opens or closes, or the window is resized or zoomed.
let column = null;

// A notice that left, taken out of the list with its room.
function takeAway(notice) {
  const told = $('p', notice);
  if (told) unwatchDetail(told);
  notice.remove();
}

// A notice leaves: it fades, takes neither the pointer nor the keyboard any more, and gives up its
// room once it faded, or, while the pointer is over the notices, once the pointer has left.
function dismiss(notice) {
  if (!shown.includes(notice)) return;
  shown = shown.filter((other) => other !== notice);
  notice.classList.remove('visible');
  notice.classList.add('leaving');
  // The keyboard lands where a second press or a held key acts on no other notice.
  if (notice.contains(document.activeElement)) landFromNotice();
  notice.inert = true;
  fitDetails();
  showCount();
  clearPointer();
  setTimeout(() => {
    if (pointed) {
      settlePlaces();
      return;
    }
    takeAway(notice);
    keepNewestInView();
  }, FADE_MS);
}

// The places in the list from its bottom up, each a notice shown or an empty one (leaving).
const places = () => $$('#notice-list .toast').sort((a, b) => Number(a.style.order) - Number(b.style.order));
const isEmpty = (place) => place.classList.contains('leaving');

// Where the places are, to the fraction of a pixel, in the list's own coordinates, where neither
// its scrolling nor a notice's coming and going transform counts: its view, where the pointer is
// (null off the list), and each place's top, height and bottom.
function measured() {
  const list = $('#notice-list');
  const frame = list.getBoundingClientRect();
  const top = (place) => {
    const { transform } = getComputedStyle(place);
    const shift = transform === 'none' ? 0 : new DOMMatrixReadOnly(transform).m42;
    return place.getBoundingClientRect().top - shift - frame.top + list.scrollTop;
  };
  const height = (place) => place.getBoundingClientRect().height;
  return {
    list,
    view: { top: list.scrollTop, bottom: list.scrollTop + list.clientHeight },
    at: pointer && pointer.x >= frame.left && pointer.x <= frame.right ? pointer.y - frame.top + list.scrollTop : null,
    top,
    height,
    bottom: (place) => top(place) + height(place),
    gap: parseFloat(getComputedStyle(list).rowGap) || 0,
  };
}

// The list is laid out from its bottom (the style sheet): taking a place away moves those above
// it. So an empty place goes only where every notice above it is out of view, the pointer is below
// it, and the list stays scrolled where it is.
function pruneEmpty({ list, view, at, top, height, bottom, gap }) {
  for (const place of places().reverse()) {
    if (!isEmpty(place)) continue;
    const above = places().filter((other) => top(other) < top(place));
    const hiddenAbove = above.every((other) => isEmpty(other) || bottom(other) <= view.top);
    const pointerBelow = at === null || at > bottom(place);
    const highest = Math.min(top(place), ...above.map(top));
    const staysScrolled = list.scrollHeight <= list.clientHeight || view.top - highest >= height(place) + gap;
    if (hiddenAbove && pointerBelow && staysScrolled) takeAway(place);
  }
}

// While the pointer is over the notices nothing under it moves, yet what arrives is seen: empty
// places go where that moves nothing, and a notice that finds no room in view on top (`arrived`),
// or that lies out of view above, takes the highest run of empty places wholly in view that holds
// it, the pointer on none of them, and keeps their room. One that arrives to find none goes above
// the place the pointer is on (showAbovePointer); one already waiting takes a run as it opens.
function settlePlaces(arrived = null) {
  const where = measured();
  const { view, at, top, height, bottom } = where;
  pruneEmpty(where);
  const waiting = shown.filter((notice) => (notice === arrived ? top(notice) < view.top : bottom(notice) <= view.top));
  for (const notice of waiting.reverse()) {
    // Runs of empty places wholly in view, to the pixel (a scroll at a zoom leaves fractions), the
    // pointer on none of them, each from its bottom up.
    const runs = [];
    let run = null;
    const under = (place) => at !== null && at >= top(place) && at <= bottom(place);
    for (const place of places()) {
      if (!isEmpty(place) || top(place) < view.top - 1 || bottom(place) > view.bottom + 1 || under(place)) run = null;
      else if (run) run.push(place);
      else runs.push((run = [place]));
    }
    const need = height(notice);
    const fits = runs.reverse().find((each) => bottom(each[0]) - top(each.at(-1)) >= need - 0.01);
    if (!fits) {
      if (notice === arrived) showAbovePointer(where, notice);
      continue;
    }
    notice.style.minHeight = `${bottom(fits[0]) - top(fits.at(-1))}px`;
    notice.style.order = fits.at(-1).style.order;
    for (const place of fits) takeAway(place);
  }
  pruneEmpty(where);
}

// `notice` goes directly above a place at or above `at` (in the list's coordinates): the highest
// where it shows whole in the list's view, else the lowest. The places above it move up by its
// room; none at or below it moves. Returns how far its top then lies above the view.
function placeAbove({ view, at, top, gap }, notice) {
  const need = notice.getBoundingClientRect().height + gap;
  const atOrAbove = places().filter((place) => place !== notice && (at === null || at >= top(place) - gap)).sort((a, b) => top(a) - top(b));
  if (atOrAbove.length === 0) return 0;
  const place = atOrAbove.find((each) => top(each) - need >= view.top - 1) ?? atOrAbove.at(-1);
  const order = Number(place.style.order);
  for (const other of places()) {
    if (other !== notice && Number(other.style.order) > order) other.style.order = String(Number(other.style.order) + 1);
  }
  notice.style.order = String(order + 1);
  return view.top - (top(place) - need);
}

// Above the pointer, the list's room reaches up to show it whole (never past the window's top).
function showAbovePointer(where, notice) {
  const { list } = where;
  const lack = Math.min(placeAbove(where, notice), list.getBoundingClientRect().top);
  if (lack > 0) list.style.maxHeight = `${list.getBoundingClientRect().height + lack}px`;
}

// Each notice takes its own place again, the newest on top, and its own room.
function restorePlaces() {
  for (const notice of shown) {
    notice.style.order = notice.dataset.place;
    notice.style.minHeight = '';
  }
}

// The notices grow upward from their corner: while the pointer rests above them in their column
// (on the page, or on a dialog they were opened over), their list's room ends below it, so that no
// notice comes over what it rests on; the newest still shows on top (keepNewestInView), the rest
// of it and the older ones a scroll away. The room keeps at least the newest notice's title line,
// which may come nearer the pointer than the margin, never nearer than half of it: where less is
// left below the pointer, the column is lifted to end above it instead, which moves nothing shown
// but the notices, and them only where so few show below the pointer. While the pointer is over
// them their room stays as it is, but for reaching up to show one that arrives there
// (showAbovePointer). Given way to their count beside a dialog, they take no lift, whatever they
// had: the count keeps the line the dialog leaves for it. Closed to the count they keep no room of
// the pointer's; opened over the dialog (from the count or by the keyboard) their room ends below a
// pointer resting above them there, as it does on the page. Worked out only when
// it can change: a notice arrives or leaves, the pointer goes into or out of the column above them,
// the window or a dialog changes; a pointer that moves within that column changes nothing shown
// until a notice arrives, which works the room out from where the pointer is then.
const POINTER_MARGIN = 8;
// How far the column is lifted above its corner, in CSS pixels.
let lift = 0;
function clearPointer() {
  const list = $('#notice-list');
  const box = list.getBoundingClientRect();
  column = { left: box.left, right: box.right, bottom: box.bottom + lift };
  const givenWay = getComputedStyle($('#notice-count')).display !== 'none';
  if (pointed && !givenWay) return;
  const resting = restingPointer();
  // Given way, the list shows over the dialog only while the user has it open (the style sheet);
  // the pointer on it there, above their count, keeps its room, as anywhere.
  const opened = givenWay && getComputedStyle(list).clipPath === 'none';
  const onList = opened && pointed && pointer.y < $('#notice-count').getBoundingClientRect().top;
  const above = (!givenWay || opened) && !onList && aboveNotices(resting);
  const title = shown.at(-1) ? $('strong', shown.at(-1)).getBoundingClientRect().bottom - shown.at(-1).getBoundingClientRect().top + 8 : 0;
  const below = above ? column.bottom - resting.y : Infinity;
  lift = givenWay || below - title >= POINTER_MARGIN / 2 ? 0 : below + POINTER_MARGIN;
  const room = above && lift === 0 ? `max(min(var(--notice-room), ${below - POINTER_MARGIN}px), ${title}px)` : '';
  if (!onList && list.style.maxHeight !== room) list.style.maxHeight = room;
  const shift = lift === 0 ? '' : `0 ${-lift}px`;
  if ($('.toasts').style.translate !== shift) $('.toasts').style.translate = shift;
}

// The pointer is above the notices in their column, or close enough below their bottom edge that
// a notice there would lie under it.
const aboveNotices = (at) =>
  Boolean(at && column && at.x >= column.left && at.x <= column.right && at.y < column.bottom + POINTER_MARGIN);

// The list scrolls a notice into its view: one the keyboard reached, the newest.
function showInList(notice) {
  const list = notice?.closest('#notice-list');
  if (!list) return;
  const box = notice.getBoundingClientRect();
  const room = list.getBoundingClientRect();
  if (box.top < room.top) list.scrollTop -= room.top - box.top;
  else if (box.bottom > room.bottom) list.scrollTop += Math.min(box.bottom - room.bottom, box.top - room.top);
}

// Whether the keyboard is in the notices: on one of them, or on their list, where one that left
// handed it. On their count, below the list, it stays where it is as the list scrolls.
const keyboardIn = () => $('.toasts').matches(':focus-within') && document.activeElement !== $('#notice-count');

// The newest notice, on top, stays in the list's view as notices come and go, unless the pointer
// or the keyboard is in the notices, whose places then stay. The list is laid out from its bottom:
// its top is its scroll range's least end.
function keepNewestInView() {
  const list = $('#notice-list');
  if (!pointed && !keyboardIn()) list.scrollTop = -list.scrollHeight;
}

// A notice that arrives on top out of the list's view while the keyboard is in the notices (and
// the pointer is not) is seen. With the keyboard on a notice, it goes above the highest place at
// or above that notice where it shows whole; where none has room, directly above that notice, the
// list scrolled to show it. Its room stays as it is, which a pointer resting above the notices may
// have set: the notice the keyboard is on stays in view, below the one that arrived. With the
// keyboard on their list, on no notice, the list shows its top.
function showToKeyboard(arrived) {
  if (!keyboardIn()) return;
  const where = measured();
  if (where.top(arrived) >= where.view.top - 1) return;
  const focused = document.activeElement.closest('.toast');
  const lack = focused ? placeAbove({ ...where, at: where.top(focused) }, arrived) : Infinity;
  if (lack > 0) where.list.scrollTop = Math.max(where.list.scrollTop - lack, -where.list.scrollHeight);
}

// Each notice takes its own place again once neither the pointer nor the keyboard is in them.
function release() {
  if (pointed || keyboardIn()) return;
  restorePlaces();
  keepNewestInView();
}

// The line the notices give way to beside a dialog in a narrow window: how many there are and the
// title of the newest failure, else of the newest notice.
function showCount() {
  const count = $('#notice-count');
  count.hidden = shown.length === 0;
  if (shown.length === 0) {
    openNotices(false);
    return;
  }
  const named = shown.filter((notice) => notice.classList.contains('failure')).at(-1) ?? shown.at(-1);
  const failure = named.classList.contains('failure');
  count.classList.toggle('failure', failure);
  count.innerHTML = `${icon(failure ? 'alert' : 'check')}<span>${escapeHtml(plural(shown.length, 'notice'))} · ${escapeHtml($('strong', named).textContent)}</span>`;
}

// Opens the notices over the dialog from their count, or closes them to it.
function openNotices(open) {
  $('.toasts').classList.toggle('opened', open);
  $('#notice-count').setAttribute('aria-expanded', String(open));
}

// Whether the notices shown need more height than their room.
function overfull() {
  const list = $('#notice-list');
  const held = list.style.maxHeight;
  list.style.maxHeight = '';
  const room = parseFloat(getComputedStyle(list).maxHeight);
  list.style.maxHeight = held;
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
  // Whether it took the place of the same failure, where it stays.
  let replaced = false;
  if (failure) {
    notice.innerHTML = `${icon('alert')}${text}<button type="button" class="icon-button toast-dismiss" aria-label="Dismiss">${DISMISS_MARK}</button>`;
    // The same failure again takes the place of the one still shown, and is announced again.
    const says = (other) => `${$('strong', other).textContent}\n${$('.told-whole', other)?.textContent ?? ''}`;
    let hadFocus = false;
    for (const same of shown.filter((other) => other.classList.contains('failure') && says(other) === says(notice))) {
      hadFocus ||= same.contains(document.activeElement);
      shown = shown.filter((other) => other !== same);
      notice.style.order = same.style.order;
      notice.dataset.place = same.dataset.place;
      // Under the pointer it keeps the room of the one it replaces.
      if (pointed) notice.style.minHeight = `${same.getBoundingClientRect().height}px`;
      takeAway(same);
      replaced = true;
    }
    $('.toast-dismiss', notice).addEventListener('click', () => dismiss(notice));
    $('#toast-alerts').append(notice);
    if (hadFocus) $('.toast-dismiss', notice).focus({ preventScroll: true });
  } else {
    notice.innerHTML = `${icon('check')}${text}`;
    $('#toast-stack').append(notice);
    leaveWhenUnattended(notice);
  }
  if (!notice.style.order) {
    newestPlace += 1;
    notice.style.order = String(newestPlace);
    notice.dataset.place = notice.style.order;
  }
  shown.push(notice);
  fitDetails();
  makeRoom(notice);
  // The count first: whether it shows decides the notices' room.
  showCount();
  clearPointer();
  if (pointed) settlePlaces(replaced ? null : notice);
  else if (!replaced) showToKeyboard(notice);
  keepNewestInView();
  const told = $('p', notice);
  if (told) watchDetail(told);
  requestAnimationFrame(() => notice.classList.add('visible'));
}

// Wiring done once: the list follows the keyboard, nothing in it moves while the pointer is over
// it, details fit a resized window, the count opens the notices and closes them (a dialog that
// opens or closes finds them closed), and Escape in a notice dismisses that notice and nothing
// else, on the count closes the notices it opened.
export function wireNotices() {
  const notices = $('.toasts');
  // Only the keyboard's focus: a click's must not scroll the list between the press and the release.
  $('#notice-list').addEventListener('focusin', (event) => {
    if (event.target.matches(':focus-visible')) showInList(event.target.closest('.toast'));
  });
  const follow = (event) => {
    pointed = true;
    pointer = { x: event.clientX, y: event.clientY };
  };
  notices.addEventListener('pointerenter', follow);
  notices.addEventListener('pointermove', follow);
  notices.addEventListener('pointerleave', (event) => {
    pointed = false;
    pointer = null;
    restAt(event);
    for (const notice of $$('.toast.leaving', notices)) takeAway(notice);
    release();
    clearPointer();
  });
  notices.addEventListener('focusout', (event) => {
    if (!notices.contains(event.relatedTarget)) release();
  });
  // Empty places the user scrolls out of view above go.
  $('#notice-list').addEventListener('scroll', () => {
    if (pointed) pruneEmpty(measured());
  });
  window.addEventListener('resize', () => {
    fitDetails();
    clearPointer();
  });
  followPointer((was) => {
    const resting = restingPointer();
    if (column === null || resting === null || aboveNotices(resting) !== aboveNotices(was)) clearPointer();
  });
  const count = $('#notice-count');
  count.addEventListener('click', () => openNotices(!notices.classList.contains('opened')));
  new MutationObserver(() => {
    openNotices(false);
    clearPointer();
  }).observe($('#modal-backdrop'), { attributes: true, attributeFilter: ['hidden'] });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    const notice = document.activeElement?.closest?.('.toast');
    if (notice && shown.includes(notice)) {
      event.preventDefault();
      dismiss(notice);
    } else if (document.activeElement === count && notices.classList.contains('opened')) {
      event.preventDefault();
      openNotices(false);
    }
  });
}
