// Fitting a notice's detail into its room: whole when it fits, else shortened as little as it
// must be, keeping where it differs from another notice of the same title.

import { $, $$ } from './dom.js';
import { CHAR_MARK } from './format.js';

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

export function fitDetails() {
  const details = $$('.toast:not(.leaving) p.told');
  for (const told of details) fitDetail(told, differences(told, details));
}

// A shown detail is marked as scrolling, and so takes the keyboard, whenever its room changes.
export const watchDetail = (told) => detailRoom.observe(told);
export const unwatchDetail = (told) => detailRoom.unobserve(told);
