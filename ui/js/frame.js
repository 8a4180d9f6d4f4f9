// The fixed frame: switching views, the address fragment, the one modal host with its focus
// trap, where the keyboard goes when its control goes, transient notices and the keyboard-use
// mark.

import { $, $$, cssEscape, icon } from './dom.js';
import { escapeHtml, isFailureTitle, textHtml } from './format.js';
import { page } from './state.js';

export const titles = {
  transfer: ['Workspace', 'Transfer'],
  queue: ['Workspace', 'Queue'],
  schedule: ['Workspace', 'Schedule'],
  activity: ['Workspace', 'Activity'],
  connections: ['Workspace', 'Connections'],
  settings: ['Workspace', 'Settings'],
};

export const isView = (name) => typeof name === 'string' && Object.hasOwn(titles, name);

// What a view needs when it is shown; filled in by the views (activity, connections).
const onShow = {};
export function whenShown(name, action) {
  onShow[name] = action;
}

// Long lists are drawn only while their view is shown: a draw asked for meanwhile runs once, when
// the view is shown next.
const waitingDraws = new Map();
export function drawWhenShown(name, draw) {
  if (currentView() === name) {
    draw();
    return;
  }
  if (!waitingDraws.has(name)) waitingDraws.set(name, new Set());
  waitingDraws.get(name).add(draw);
}

export function currentView() {
  return $('.view.active')?.id.replace(/-view$/, '') ?? 'transfer';
}

export function setView(name) {
  if (!isView(name)) return;
  for (const button of $$('[data-view]')) {
    const active = button.dataset.view === name;
    button.classList.toggle('active', active);
    if (active) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  for (const section of $$('.view')) section.classList.toggle('active', section.id === `${name}-view`);
  const [eyebrow, title] = titles[name];
  $('#view-eyebrow').textContent = eyebrow;
  $('#view-title').textContent = title;
  if (location.hash.slice(1) !== name) location.hash = name;
  window.scrollTo({ top: 0, left: 0, behavior: 'instant' });
  const draws = waitingDraws.get(name);
  waitingDraws.delete(name);
  for (const draw of draws ?? []) draw();
  onShow[name]?.();
}

// Modal host. The focus goes back on close to the element that had it when the dialog opened
// (or the control that took its place, settle), or to the one `returnFocus` finds then, for a
// dialog whose work took that element away.
let modalOpen = false;
let returnFocus = null;
let openedFrom = null;

export const isModalOpen = () => modalOpen;

export function openModal(content, { returnFocus: findReturn } = {}) {
  const backdrop = $('#modal-backdrop');
  const box = $('#modal-content');
  if (!modalOpen) {
    openedFrom = placeOf(document.activeElement);
    returnFocus = null;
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
  else $('#view-title').focus({ preventScroll: true });
  returnFocus = null;
  openedFrom = null;
}

// While a dialog scrolls under its closing actions, they are marked as covering it.
function markCoveringActions() {
  const dialog = $('#modal-dialog');
  const more = modalOpen && dialog.scrollTop + dialog.clientHeight < dialog.scrollHeight - 1;
  for (const row of $$('.dialog-actions', dialog)) {
    row.classList.toggle('covering', more && getComputedStyle(row).position === 'sticky');
  }
}

// The controls in `root` that the keyboard reaches now (a leaving notice's are gone).
function focusable(root) {
  const selector = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';
  return $$(selector, root).filter(
    (element) => element.getClientRects().length > 0 && !element.closest('[hidden], .leaving'),
  );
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

// Keeping the keyboard's place. A control that goes away while it has the focus (a row answered
// or cancelled, a button that hides itself, a dialog's opener drawn anew) hands the focus on in
// one place, here: to the same control drawn anew (its data-key or id), else the nearest control
// of its list (the next row, else the one before), else the open dialog's heading or the view's
// title. A control disabled while its command runs keeps the place and gets the focus back when
// it is enabled again, or hands it on when it goes. The focus is never handed to a control marked
// data-destructive (a Cancel, a Forget): a second press or a held key meant for the control that
// went must not end a transfer or lose a record.
const reachable = (element) =>
  Boolean(element?.isConnected) && !element.disabled && !element.closest('[inert], [hidden], .leaving') && element.getClientRects().length > 0;

const LISTS = 'ul, ol, tbody, [role="list"], [role="listbox"], [role="tablist"]';
const CONTROLS = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';
const handedTo = (element) => reachable(element) && !element.matches('[data-destructive]');

// The focused element outside the notices, as a place: the element, its key, and for each of its
// ancestors the index of the child that leads to it.
let place = null;

function placeOf(element) {
  if (!element || !element.isConnected || element === document.body || element === document.documentElement) return null;
  const trail = [];
  for (let child = element; child.parentElement && child !== document.body; child = child.parentElement) {
    trail.push([child.parentElement, Array.prototype.indexOf.call(child.parentElement.children, child)]);
  }
  return { element, key: element.getAttribute('data-key') ?? (element.id || null), trail, waiting: false };
}

const fallbackFocus = () => (modalOpen ? $('#modal-title') ?? $('#modal-close') : $('#view-title'));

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
function settle(at) {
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

function wireFocusKeeping() {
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

// Toasts. A notice whose title reports a failure (isFailureTitle), or one asked to stay, carries
// the alert icon, is announced assertively and stays until dismissed; any other leaves after four
// seconds. At most three are shown: a fourth sends the oldest away, whose news stays where it
// happened (the view, its card or row, Activity). How much room they take is bounded by the style
// sheet (.toasts); a detail longer than its room shows its long words (paths, names) shortened in
// the middle, so that where they differ shows, and its whole text while the pointer or the keyboard
// is in the notice, scrolling where it is longer still.
const SHOWN_MS = 4000;
const FADE_MS = 180;
const MOST_SHOWN = 3;
const DISMISS_MARK = '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.65" stroke-linecap="round" aria-hidden="true" focusable="false"><path d="M6 6l12 12M18 6L6 18"/></svg>';

// The notices shown and not leaving, oldest first.
let shown = [];

// A notice that had the focus left: the keyboard goes on at the next notice's control, else the
// one before, else where it came into the notices from.
function continueAfter(notice) {
  const controls = focusable($('.toasts')).filter((control) => !notice.contains(control));
  const next = controls.find((control) => notice.compareDocumentPosition(control) & Node.DOCUMENT_POSITION_FOLLOWING) ?? controls.at(-1);
  if (next) next.focus({ preventScroll: true });
  else if (place) settle(place);
  else fallbackFocus().focus({ preventScroll: true });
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
    if (told) detailRoom.unobserve(told);
    notice.remove();
  }, FADE_MS);
}

// Whether a detail's text scrolls in the room it has now: then it takes the keyboard.
const detailRoom = new ResizeObserver((entries) => {
  for (const { target } of entries) markScrolling(target);
});

function markScrolling(told) {
  const scrolls = told.scrollHeight > told.clientHeight + 1;
  told.classList.toggle('scrolls', scrolls);
  if (scrolls || told.classList.contains('shortened') || told === document.activeElement) told.tabIndex = 0;
  else told.removeAttribute('tabindex');
}

// Shortening: the words longer than `keep` characters (whole characters, not halves of a pair)
// keep their first and last halves of it around an ellipsis.
const SHORTEST_KEEP = 12;
const WORDS = /\S+/gu;

function shortenedText(text, keep) {
  return text.replace(WORDS, (word) => {
    const chars = Array.from(word);
    if (chars.length <= keep + 1) return word;
    const head = Math.ceil(keep / 2);
    return `${chars.slice(0, head).join('')}…${chars.slice(chars.length - (keep - head)).join('')}`;
  });
}

function longestWord(element) {
  return Math.max(0, ...(element.textContent.match(WORDS) ?? []).map((word) => Array.from(word).length));
}

// The whole detail's markup with its long words shortened: names keep their isolation and marks.
function shortenedCopy(whole, keep) {
  const copy = whole.cloneNode(true);
  copy.className = 'told-short';
  copy.setAttribute('aria-hidden', 'true');
  const texts = document.createTreeWalker(copy, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    if (!node.parentElement.closest('.bidi-control')) node.data = shortenedText(node.data, keep);
  }
  return copy;
}

// Shows a detail whole when it fits its room, else shortened as little as it must be: the most
// kept of each long word with which the detail fits, found by halving. Its room is the style
// sheet's bound for a detail among the notices shown, so it does not depend on how the others are
// shown meanwhile.
function fitDetail(told) {
  const whole = $('.told-whole', told);
  const room = parseFloat(getComputedStyle(told).maxHeight);
  const fits = () => told.scrollHeight <= room + 1;
  told.classList.add('measure-whole');
  const wholeFits = !Number.isFinite(room) || fits();
  told.classList.remove('measure-whole');
  let short = $('.told-short', told);
  const longest = longestWord(whole);
  if (wholeFits || longest <= SHORTEST_KEEP + 1) {
    short?.remove();
    told.classList.remove('shortened');
  } else {
    told.classList.add('measure-short');
    const tryKeep = (keep) => {
      const copy = shortenedCopy(whole, keep);
      if (short?.innerHTML !== copy.innerHTML) {
        short?.remove();
        short = told.appendChild(copy);
      }
      return fits();
    };
    let best = SHORTEST_KEEP;
    let low = SHORTEST_KEEP + 1;
    let high = longest - 1;
    while (low <= high) {
      const middle = Math.floor((low + high) / 2);
      if (tryKeep(middle)) {
        best = middle;
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    tryKeep(best);
    told.classList.remove('measure-short');
    told.classList.add('shortened');
  }
  markScrolling(told);
}

// The bound of each detail depends on how many notices share the room (--notices-shown).
let noticeSheet = null;
function fitDetails() {
  noticeSheet?.cssRules[0].style.setProperty('--notices-shown', String(Math.max(1, shown.length)));
  for (const told of $$('.toast:not(.leaving) p.told')) fitDetail(told);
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
      if (told) detailRoom.unobserve(told);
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
  for (const oldest of shown.slice(0, -MOST_SHOWN)) dismiss(oldest);
  fitDetails();
  const told = $('p', notice);
  if (told) detailRoom.observe(told);
  requestAnimationFrame(() => notice.classList.add('visible'));
}

// An open dialog keeps clear of the notices: beside them where the window is wide enough, else
// above them. Where they lie (--notice-room, their height from the window's bottom, and
// --notice-reach, their width from its right edge, in a style sheet of its own rather than in the
// markup) is left out of the space the dialog is centred in.
function keepDialogsClearOfNotices() {
  const notices = $('.toasts');
  const sheet = new CSSStyleSheet();
  sheet.insertRule(':root {}');
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  noticeSheet = sheet;
  new ResizeObserver(() => {
    const box = notices.getBoundingClientRect();
    const rule = sheet.cssRules[0].style;
    rule.setProperty('--notice-room', `${box.height > 0 ? window.innerHeight - box.top : 0}px`);
    rule.setProperty('--notice-reach', `${box.height > 0 ? window.innerWidth - box.left : 0}px`);
  }).observe(notices);
  window.addEventListener('resize', fitDetails);
}

// Whether leaving the page needs the browser's confirmation (browser-session schedules).
let leaveGuard = () => false;
export function guardLeaving(check) {
  leaveGuard = check;
}

// Wiring done once when the module loads.
export function wireFrame({ openSettings }) {
  for (const button of $$('.nav-list [data-view]')) {
    button.addEventListener('click', () => setView(button.dataset.view));
  }
  for (const button of $$('[data-go-transfer]')) button.addEventListener('click', () => setView('transfer'));
  $('#settings-button').addEventListener('click', openSettings);
  $('#toolbar-settings').addEventListener('click', openSettings);
  $('#band-settings').addEventListener('click', openSettings);
  keepDialogsClearOfNotices();
  wireFocusKeeping();
  $('#modal-close').addEventListener('click', closeModal);
  const dialog = $('#modal-dialog');
  dialog.addEventListener('scroll', markCoveringActions, { passive: true });
  const dialogSize = new ResizeObserver(markCoveringActions);
  dialogSize.observe(dialog);
  dialogSize.observe($('#modal-content'));
  // A click on the backdrop itself closes the dialog: one that began on the dialog (a selection
  // dragged out of it) does not, and the notices, which lie over the backdrop, take their clicks.
  const backdrop = $('#modal-backdrop');
  let pressedOnBackdrop = false;
  backdrop.addEventListener('pointerdown', (event) => {
    pressedOnBackdrop = event.target === backdrop;
  });
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop && pressedOnBackdrop) closeModal();
    pressedOnBackdrop = false;
  });
  document.addEventListener('keydown', (event) => {
    document.documentElement.classList.add('keyboard-input');
    // Escape in a notice dismisses that notice, and nothing else.
    const notice = event.key === 'Escape' ? document.activeElement?.closest?.('.toast') : null;
    if (notice && shown.includes(notice)) {
      event.preventDefault();
      dismiss(notice);
      return;
    }
    if (!modalOpen) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      closeModal();
    } else if (event.key === 'Tab') {
      trapFocus(event);
    }
  });
  document.addEventListener('pointerdown', () => document.documentElement.classList.remove('keyboard-input'), true);
  window.addEventListener('hashchange', () => {
    const name = location.hash.slice(1);
    if (!isView(name) || currentView() === name) return;
    if (name === 'settings') openSettings();
    else setView(name);
  });
  // A file dropped on the page must never replace it.
  for (const type of ['dragover', 'drop']) document.addEventListener(type, (event) => event.preventDefault());
  window.addEventListener('beforeunload', (event) => {
    if (!leaveGuard()) return;
    event.preventDefault();
    event.returnValue = '';
  });
}

// The view named by the address fragment, else "transfer".
export function initialView() {
  const name = location.hash.slice(1);
  return isView(name) ? name : 'transfer';
}
