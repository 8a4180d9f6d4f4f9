// The fixed frame: switching views, the address fragment, the one modal host with its focus
// trap, transient notices and the keyboard-use mark.

import { $, $$, icon } from './dom.js';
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

// Modal host. The focus goes back on close to the element that had it when the dialog opened,
// or to the one `returnFocus` finds then, for a dialog whose work took that element away.
let modalOpen = false;
let returnFocus = null;

export const isModalOpen = () => modalOpen;

export function openModal(content, { returnFocus: findReturn } = {}) {
  const backdrop = $('#modal-backdrop');
  const box = $('#modal-content');
  if (!modalOpen) returnFocus = document.activeElement;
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
  const target = typeof returnFocus === 'function' ? returnFocus() : returnFocus;
  if (target && document.contains(target)) target.focus({ preventScroll: true });
  returnFocus = null;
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

// Toasts. A notice whose title reports a failure (isFailureTitle), or one asked to stay, carries
// the alert icon, is announced assertively and stays until dismissed; any other leaves after four
// seconds. At most three are shown: a fourth sends the oldest away, whose news stays where it
// happened (the view, its card or row, Activity). How much room they take is bounded by the style
// sheet (.toasts); a detail longer than its room scrolls, and then takes the pointer and the
// keyboard, so its whole text stays reachable.
const SHOWN_MS = 4000;
const FADE_MS = 180;
const MOST_SHOWN = 3;
const DISMISS_MARK = '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.65" stroke-linecap="round" aria-hidden="true" focusable="false"><path d="M6 6l12 12M18 6L6 18"/></svg>';

// The notices shown and not leaving, oldest first.
let shown = [];

// Where the keyboard came into the notices from.
let cameFrom = null;

const reachable = (element) =>
  Boolean(element?.isConnected) && !element.disabled && !element.closest('[inert], [hidden]') && element.getClientRects().length > 0;

// A notice that had the focus left: the keyboard goes on at the next notice's control, else the
// one before, else where it came into the notices from, else the open dialog or the view.
function continueAfter(notice) {
  const controls = focusable($('.toasts'));
  const next = controls.find((control) => notice.compareDocumentPosition(control) & Node.DOCUMENT_POSITION_FOLLOWING) ?? controls.at(-1);
  let target = next ?? (reachable(cameFrom) ? cameFrom : null);
  if (!target) target = modalOpen ? $('#modal-title') ?? $('#modal-close') : $('#view-title');
  target?.focus({ preventScroll: true });
}

function dismiss(notice) {
  if (!shown.includes(notice)) return;
  shown = shown.filter((other) => other !== notice);
  notice.classList.remove('visible');
  notice.classList.add('leaving');
  if (notice.contains(document.activeElement)) continueAfter(notice);
  setTimeout(() => {
    const told = $('p', notice);
    if (told) detailRoom.unobserve(told);
    notice.remove();
  }, FADE_MS);
}

const detailRoom = new ResizeObserver((entries) => {
  for (const { target } of entries) {
    const scrolls = target.scrollHeight > target.clientHeight;
    target.classList.toggle('scrolls', scrolls);
    if (scrolls || target === document.activeElement) target.tabIndex = 0;
    else target.removeAttribute('tabindex');
  }
});

export function toast(title, detail = '', { stays = false } = {}) {
  if (page.settings.notifications === false) return;
  const failure = stays || isFailureTitle(title);
  const text = `<div><strong>${escapeHtml(title)}</strong>${
    detail === '' || detail === null || detail === undefined ? '' : `<p>${textHtml(detail)}</p>`
  }</div>`;
  const notice = document.createElement('div');
  notice.className = failure ? 'toast failure' : 'toast';
  if (failure) {
    notice.innerHTML = `${icon('alert')}${text}<button type="button" class="icon-button toast-dismiss" aria-label="Dismiss">${DISMISS_MARK}</button>`;
    // The same failure again replaces the one still shown, so it is announced again.
    for (const same of shown.filter((other) => other.classList.contains('failure') && other.textContent === notice.textContent)) {
      shown = shown.filter((other) => other !== same);
      same.remove();
    }
    $('.toast-dismiss', notice).addEventListener('click', () => dismiss(notice));
    $('#toast-alerts').append(notice);
  } else {
    notice.innerHTML = `${icon('check')}${text}`;
    $('#toast-stack').append(notice);
    setTimeout(() => dismiss(notice), SHOWN_MS);
  }
  shown.push(notice);
  const told = $('p', notice);
  if (told) detailRoom.observe(told);
  for (const oldest of shown.slice(0, -MOST_SHOWN)) dismiss(oldest);
  requestAnimationFrame(() => notice.classList.add('visible'));
}

// An open dialog keeps clear of the notices: the room they take at the window's bottom
// (--notice-room, in a style sheet of its own rather than in the markup) is left out of the
// space the dialog is centred in.
function keepDialogsClearOfNotices() {
  const notices = $('.toasts');
  const sheet = new CSSStyleSheet();
  sheet.insertRule(':root {}');
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  new ResizeObserver(() => {
    const box = notices.getBoundingClientRect();
    sheet.cssRules[0].style.setProperty('--notice-room', `${box.height > 0 ? window.innerHeight - box.top : 0}px`);
  }).observe(notices);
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
  document.addEventListener('focusin', (event) => {
    const notices = $('.toasts');
    if (notices.contains(event.target) && event.relatedTarget && !notices.contains(event.relatedTarget)) {
      cameFrom = event.relatedTarget;
    }
  });
  $('#modal-close').addEventListener('click', closeModal);
  $('#modal-backdrop').addEventListener('click', (event) => {
    if (event.target === event.currentTarget) closeModal();
  });
  document.addEventListener('keydown', (event) => {
    document.documentElement.classList.add('keyboard-input');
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
