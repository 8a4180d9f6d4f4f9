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

// Shortening, in two steps, over the detail's whole text as the reader sees it: a run of pieces,
// each a character (a grapheme, never split, however the markup parts it) or a mark, kept or left
// out whole. A word is a run of pieces without a blank, whatever marks and markup lie in it. First
// the words longer than `keep` pieces keep their first and last parts around an ellipsis. A word
// holding a place that must show (where the detail differs from another's) keeps a piece around
// that place between two ellipses. The same place in two details that agree up to it is kept at
// the same offset, so the two never read alike. Where that is not enough, the detail keeps some of
// its words in the same way, cut only between words: its first and last ones, and a piece around
// each place that must show, each run of words left out an ellipsis.
const SHORTEST_KEEP = 12;
const BLANK = /^\s+$/u;
const characters = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

// The pieces of the text under `root`, in order, each with its [start, end) in the text
// (textContent) and where it lies: a mark as its element, a character as the text positions it
// begins and ends at.
function piecesOf(root) {
  const pieces = [];
  let offset = 0;
  let run = []; // the text nodes since the last mark, each with where it starts in the text
  const endRun = () => {
    if (run.length === 0) return;
    const nodes = run;
    const position = (place, ending) => {
      const { node, start } = nodes.find((each) => (ending ? place <= each.start + each.node.data.length : place < each.start + each.node.data.length));
      return [node, place - start];
    };
    const base = nodes[0].start;
    for (const { segment, index } of characters.segment(nodes.map(({ node }) => node.data).join(''))) {
      const start = base + index;
      const end = start + segment.length;
      pieces.push({ start, end, blank: BLANK.test(segment), from: position(start, false), to: position(end, true) });
    }
    run = [];
  };
  const visit = (parent) => {
    for (const node of parent.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) {
        if (node.data.length > 0) run.push({ node, start: offset });
        offset += node.data.length;
      } else if (node.nodeType === Node.ELEMENT_NODE && node.classList.contains(CHAR_MARK)) {
        endRun();
        const length = node.textContent.length;
        pieces.push({ start: offset, end: offset + length, blank: false, mark: node });
        offset += length;
      } else {
        visit(node);
      }
    }
  };
  visit(root);
  endRun();
  return pieces;
}

// The words among the pieces, as [first, end) indices of pieces.
function wordsOf(pieces) {
  const words = [];
  pieces.forEach(({ blank }, at) => {
    if (blank) return;
    const last = words.at(-1);
    if (last?.[1] === at) last[1] = at + 1;
    else words.push([at, at + 1]);
  });
  return words;
}

// What shortens one word of `length` pieces to `keep` of them: the [from, to) runs within it left
// out, where `mustShow` are those of its pieces that hold a place that must show.
function wordCuts(length, keep, mustShow) {
  if (length <= keep + 1) return [];
  const head = Math.ceil(keep / 2);
  const tail = length - (keep - head);
  const cut = mustShow.find((at) => at >= head && at < tail);
  if (cut === undefined) return [[head, tail]];
  const shortHead = Math.ceil(keep / 3);
  const piece = Math.ceil(keep / 3);
  const from = Math.max(shortHead, cut - Math.floor(piece / 3));
  const to = from + piece;
  const shortTail = length - (keep - shortHead - piece);
  const cuts = from > shortHead ? [[shortHead, from]] : [];
  if (to < shortTail) cuts.push([to, shortTail]);
  return cuts;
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

// The runs of pieces left out so that `wordCount` of the words stay (all where Infinity) and each
// word longer than `keep` pieces is shortened: [from, to) indices of pieces, in order, each with
// the text that stands for it. `mustShow` holds offsets into the whole text. A run of words left
// out starts at the blank after the kept word before it.
function cutsOf(pieces, keep, wordCount, mustShow) {
  const words = wordsOf(pieces);
  const mustPieces = mustShow.map((place) => pieces.findIndex(({ end }) => place < end)).filter((at) => at >= 0);
  const mustWords = mustPieces.map((at) => words.findIndex(([, end]) => at < end)).filter((at) => at >= 0);
  const kept = words.length > wordCount ? keptWords(words.length, wordCount, mustWords) : new Set(words.keys());
  const cuts = [];
  for (let at = 0; at < words.length; at += 1) {
    if (!kept.has(at)) {
      let next = at;
      while (next < words.length && !kept.has(next)) next += 1;
      const atEnd = next === words.length;
      cuts.push({ from: words[at - 1][1], to: atEnd ? pieces.length : words[next][0], with: atEnd ? ' …' : ' … ' });
      at = next - 1;
      continue;
    }
    const [first, end] = words[at];
    const inWord = mustPieces.filter((piece) => piece >= first && piece < end).map((piece) => piece - first);
    for (const [from, to] of wordCuts(end - first, keep, inWord)) cuts.push({ from: first + from, to: first + to, with: '…' });
  }
  return cuts;
}

// The whole detail's markup shortened (cutsOf): each run's pieces taken out, the last run first so
// that the places of the others hold, and its stand-in put where it began. Names keep their
// isolation, and marks stay whole.
function shortenedCopy(whole, keep, wordCount, mustShow) {
  const copy = whole.cloneNode(true);
  copy.className = 'told-short';
  copy.setAttribute('aria-hidden', 'true');
  const pieces = piecesOf(copy);
  for (const cut of cutsOf(pieces, keep, wordCount, mustShow).reverse()) {
    const first = pieces[cut.from];
    const last = pieces[cut.to - 1];
    const range = document.createRange();
    if (first.mark) range.setStartBefore(first.mark);
    else range.setStart(...first.from);
    if (last.mark) range.setEndAfter(last.mark);
    else range.setEnd(...last.to);
    range.deleteContents();
    range.insertNode(document.createTextNode(cut.with));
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
  const wholeWords = wordsOf(piecesOf(whole));
  const longest = Math.max(0, ...wholeWords.map(([first, end]) => end - first));
  const wordCount = wholeWords.length;
  if (wholeFits || (longest <= SHORTEST_KEEP + 1 && wordCount <= 1)) {
    short?.remove();
    told.classList.remove('shortened');
  } else {
    told.classList.add('measure-short');
    const tryKeep = (keep, wordsKept = Infinity) => {
      const copy = shortenedCopy(whole, keep, wordsKept, mustShow);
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
