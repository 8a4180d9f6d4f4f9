// The fixed frame: switching views, the address fragment, the one modal host with its focus
// trap, where the keyboard goes when its control goes, transient notices and the keyboard-use
// mark.

import { $, $$, cssEscape, icon } from './dom.js';
import { CHAR_MARK, escapeHtml, isFailureTitle, textHtml } from './format.js';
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
  else $('#view-title').focus({ preventScroll: true });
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

// Shortening, in two steps. First the words longer than `keep` characters (whole characters as
// the reader sees them, never part of one: an emoji sequence, a letter with its marks, a conjunct)
// keep their first and last parts around an ellipsis. A word holding a place that must show (where
// the detail differs from another's) keeps a piece around that place between two ellipses. The
// same place in two details that agree up to it is kept at the same offset, so the two never read
// alike. Where that is not enough, the detail keeps some of its words in the same way, cut only
// between words: its first and last ones, and a piece around each place that must show, each run
// of words left out an ellipsis. Neither cuts a character or a mark.
const SHORTEST_KEEP = 12;
const WORDS = /\S+/gu;
const BLANK = /^\s+$/u;
const characters = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
const charactersOf = (word) => Array.from(characters.segment(word), ({ segment, index }) => ({ segment, index }));
const joined = (chars) => chars.map(({ segment }) => segment).join('');

function shortenedWord(word, keep, mustShow) {
  const chars = charactersOf(word);
  if (chars.length <= keep + 1) return word;
  const head = Math.ceil(keep / 2);
  const tail = chars.length - (keep - head);
  const cut = chars.findIndex(({ index }, at) => at >= head && at < tail && mustShow.some((place) => place >= index && place < index + chars[at].segment.length));
  if (cut < 0) return `${joined(chars.slice(0, head))}…${joined(chars.slice(tail))}`;
  const shortHead = Math.ceil(keep / 3);
  const piece = Math.ceil(keep / 3);
  const from = Math.max(shortHead, cut - Math.floor(piece / 3));
  const to = from + piece;
  const shortTail = chars.length - (keep - shortHead - piece);
  const gap = from > shortHead ? '…' : '';
  if (to >= shortTail) return `${joined(chars.slice(0, shortHead))}${gap}${joined(chars.slice(from))}`;
  return `${joined(chars.slice(0, shortHead))}${gap}${joined(chars.slice(from, to))}…${joined(chars.slice(shortTail))}`;
}

function shortenedText(text, keep, mustShow) {
  return text.replace(WORDS, (word, at) => shortenedWord(word, keep, mustShow.map((place) => place - at)));
}

function longestWord(element) {
  return Math.max(0, ...(element.textContent.match(WORDS) ?? []).map((word) => charactersOf(word).length));
}

// A text's words as [start, end) offsets: runs of characters that are not blank, so a cut between
// two never parts a character.
function wordsOf(text) {
  const words = [];
  for (const { segment, index } of characters.segment(text)) {
    if (BLANK.test(segment)) continue;
    const last = words.at(-1);
    if (last?.[1] === index) last[1] = index + segment.length;
    else words.push([index, index + segment.length]);
  }
  return words;
}

// Which of `count` words stay when `keep` of them do: the first and last ones, and where places
// must show (the words `mustWords`), a piece around each of them between the two.
function keptWords(count, keep, mustWords) {
  const kept = new Set();
  const add = (from, to) => {
    for (let at = Math.max(0, from); at < Math.min(count, to); at += 1) kept.add(at);
  };
  const head = Math.ceil(keep / (mustWords.length > 0 ? 3 : 2));
  add(0, head);
  const piece = head;
  for (const word of mustWords) add(word - Math.floor(piece / 3), word - Math.floor(piece / 3) + piece);
  add(count - (keep - head - (mustWords.length > 0 ? piece : 0)), count);
  return kept;
}

// Leaves `keep` words of the copy (keptWords), each run left out an ellipsis, and answers where
// the places that must show lie in what is left. A cut starts at the blank after a kept word and
// ends at the blank before the next, never inside a mark.
function keepWords(copy, keep, mustShow) {
  const text = copy.textContent;
  const words = wordsOf(text);
  if (words.length <= keep) return mustShow;
  const mustWords = mustShow.map((place) => {
    const at = words.findIndex(([, end]) => place < end);
    return at < 0 ? words.length - 1 : at;
  });
  const kept = keptWords(words.length, keep, mustWords);
  const cuts = [];
  for (let at = 1; at < words.length; at += 1) {
    if (kept.has(at)) continue;
    let next = at;
    while (next < words.length && !kept.has(next)) next += 1;
    const atEnd = next === words.length;
    cuts.push({ from: words[at - 1][1], to: atEnd ? text.length : words[next][0], with: atEnd ? ' …' : ' … ' });
    at = next;
  }
  const nodes = [];
  const texts = document.createTreeWalker(copy, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(), start = 0; node; start += node.data.length, node = texts.nextNode()) nodes.push({ node, start });
  // The text node outside any mark that holds the character at `place`.
  const holding = (place) => nodes.find(({ node, start }) => place >= start && place < start + node.data.length && !node.parentElement.closest(`.${CHAR_MARK}`));
  const made = [];
  for (const cut of cuts.reverse()) {
    const first = holding(cut.from);
    const last = cut.to === text.length ? null : holding(cut.to - 1);
    if (!first || (cut.to < text.length && !last)) continue;
    const range = document.createRange();
    range.setStart(first.node, cut.from - first.start);
    if (last) range.setEnd(last.node, cut.to - last.start);
    else range.setEnd(copy, copy.childNodes.length);
    range.deleteContents();
    range.insertNode(document.createTextNode(cut.with));
    made.push(cut);
  }
  return mustShow.map((place) => place + made.filter(({ to }) => to <= place).reduce((shift, cut) => shift + cut.with.length - (cut.to - cut.from), 0));
}

// The whole detail's markup shortened: `words` of its words kept (all where Infinity), then its
// words longer than `keep` characters shortened. Names keep their isolation, and marks stay whole.
// `mustShow` holds offsets into the whole detail's text.
function shortenedCopy(whole, keep, words, mustShow) {
  const copy = whole.cloneNode(true);
  copy.className = 'told-short';
  copy.setAttribute('aria-hidden', 'true');
  const places = keepWords(copy, words, mustShow);
  const texts = document.createTreeWalker(copy, NodeFilter.SHOW_TEXT);
  let offset = 0;
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    const length = node.data.length;
    if (!node.parentElement.closest(`.${CHAR_MARK}`)) node.data = shortenedText(node.data, keep, places.map((place) => place - offset));
    offset += length;
  }
  return copy;
}

// Where each detail first differs from each other detail under the same title, as offsets into
// its whole text.
function differences(told, others) {
  const text = $('.told-whole', told).textContent;
  const title = $('strong', told.closest('.toast')).textContent;
  const places = [];
  for (const other of others) {
    if (other === told || $('strong', other.closest('.toast')).textContent !== title) continue;
    const otherText = $('.told-whole', other).textContent;
    let at = 0;
    while (at < text.length && text[at] === otherText[at]) at += 1;
    if (at < text.length && text !== otherText) places.push(at);
  }
  return places;
}

// Shows a detail whole when it fits its room, else shortened as little as it must be: the most
// kept of each long word with which the detail fits, found by halving, and where even the least
// of them does not fit, the most of its words with which it does. Its room is the style sheet's
// bound for a detail, the same however many notices are shown.
function fitDetail(told, mustShow) {
  const whole = $('.told-whole', told);
  const room = parseFloat(getComputedStyle(told).maxHeight);
  const fits = () => told.scrollHeight <= room + 1;
  told.classList.add('measure-whole');
  const wholeFits = !Number.isFinite(room) || fits();
  told.classList.remove('measure-whole');
  let short = $('.told-short', told);
  const longest = longestWord(whole);
  const wordCount = wordsOf(whole.textContent).length;
  if (wholeFits || (longest <= SHORTEST_KEEP + 1 && wordCount <= 1)) {
    short?.remove();
    told.classList.remove('shortened');
  } else {
    told.classList.add('measure-short');
    const tryKeep = (keep, words = Infinity) => {
      const copy = shortenedCopy(whole, keep, words, mustShow);
      if (short?.innerHTML !== copy.innerHTML) {
        short?.remove();
        short = told.appendChild(copy);
      }
      return fits();
    };
    // The most in [low, high] that `fitsWith` takes, else `least`.
    const most = (least, low, high, fitsWith) => {
      let best = least;
      while (low <= high) {
        const middle = Math.floor((low + high) / 2);
        if (fitsWith(middle)) {
          best = middle;
          low = middle + 1;
        } else {
          high = middle - 1;
        }
      }
      return best;
    };
    const keep = most(SHORTEST_KEEP, SHORTEST_KEEP + 1, longest - 1, (middle) => tryKeep(middle));
    if (!tryKeep(keep)) tryKeep(keep, most(1, 1, wordCount - 1, (middle) => tryKeep(keep, middle)));
    told.classList.remove('measure-short');
    told.classList.add('shortened');
  }
  markScrolling(told);
}

function fitDetails() {
  const details = $$('.toast:not(.leaving) p.told');
  for (const told of details) fitDetail(told, differences(told, details));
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
  fitDetails();
  makeRoom(notice);
  keepNewestInView();
  const told = $('p', notice);
  if (told) detailRoom.observe(told);
  requestAnimationFrame(() => notice.classList.add('visible'));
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
  $('#toast-alerts').addEventListener('focusin', (event) => showInList(event.target.closest('.toast')));
  window.addEventListener('resize', fitDetails);
  wireFocusKeeping();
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
