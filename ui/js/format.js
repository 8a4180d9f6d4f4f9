// Small text helpers every view uses. Nothing here touches the document, so the same module
// serves the page and the bench's plain Node tests.

import {
  JOINS_NEXT, JOINS_PREVIOUS, RGI_EMOJI_TAG_SEQUENCE, RGI_EMOJI_ZWJ_SEQUENCE, TRANSPARENT,
  UNIFIED_IDEOGRAPH, VARIATION_SEQUENCE, VIRAMA,
} from './unicode-properties.js';

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#039;' };

// The value's text form, safe inside markup and inside quoted attribute values, exactly as it is:
// for the page's own words and for values read back from the markup (ids). Text from outside that
// the user reads goes through the helpers further down.
export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

// Characters that draw nothing or change how their neighbours read: Unicode's default-ignorable
// code points (a zero-width space, a word joiner, a soft hyphen, the controls that steer
// bidirectional text: marks, embeddings, overrides, isolates), every other format character (the
// interlinear annotation characters, which draw nothing; the number signs that span the digits
// after them; the controls that arrange Egyptian hieroglyphs), the line and paragraph separators
// and the object replacement character, which a browser draws as nothing, the null character,
// which markup drops, and the line feed and carriage return, which a field drops from its value
// ("Lap\ntop" would read "Laptop" there). Tabs and other control characters, unassigned and
// private-use code points draw as a space or a box, and stay.
const UNSEEN = String.raw`[\p{Default_Ignorable_Code_Point}\p{Cf}\u2028\u2029\uFFFC\u0000\n\r]`;
// Some of them do a job where they stand, in a word or a name the user chose ("نامه‌ها", "ශ්‍රී",
// "❤️", "👩‍💻", "1️⃣", "🏴󠁧󠁢󠁳󠁣󠁴󠁿"): a joiner or non-joiner after a virama, where it picks the conjunct's
// form; a non-joiner between letters that would join (across marks of joining type T); the
// joiners and variation selectors of an emoji ZWJ sequence that draws as one (an RGI one), the
// longest, as a font draws it; a variation selector after a base it varies in a sequence Unicode
// defines (a standardized or emoji variation sequence), but for a keycap's digit, "#" or "*" only
// with the keycap after it, as its emoji or text form draws nowhere else; one from VS17 on after
// a unified ideograph, the base of every registered ideographic variation sequence (their
// database comes with no package, so the registration itself is not checked); the tags after a
// black flag through the cancel tag where together they are a flag that draws (an RGI emoji tag
// sequence: England, Scotland, Wales), as any other spelling draws a plain black flag with its
// tags hidden. Each alternative starts at such a character and matches the whole run it keeps,
// so every one left over is marked, and a run is read once.
// src/platform/unicode/shown_text.cpp marks the same characters and keeps the same runs.
const TAG = String.raw`[\u{E0020}-\u{E007E}]`;
const KEYCAP_FORM = String.raw`[\uFE0E\uFE0F](?<=[0-9#*].)`;
const PLAIN_PART = String.raw`[\u200C\u200D](?<=${VIRAMA}.)`
  + String.raw`|\u200C(?<=${JOINS_NEXT}${TRANSPARENT}*.)(?=${TRANSPARENT}*${JOINS_PREVIOUS})`
  + String.raw`|${RGI_EMOJI_ZWJ_SEQUENCE}`
  + String.raw`|${KEYCAP_FORM}(?=\u20E3)`
  + String.raw`|(?!${KEYCAP_FORM})${VARIATION_SEQUENCE}`
  + String.raw`|[\u{E0100}-\u{E01EF}](?<=${UNIFIED_IDEOGRAPH}.)`
  + String.raw`|${TAG}(?<=(?=${RGI_EMOJI_TAG_SEQUENCE})\u{1F3F4}.)${TAG}*\u{E007F}`;
// Any of them, for the quick test that most text passes.
const ANY_UNSEEN = new RegExp(UNSEEN, 'u');
// Each of them; each of them and each character markup escapes.
const UNSEEN_ALL = new RegExp(UNSEEN, 'gu');
const SHOWN_HTML = new RegExp(`[&<>"']|${UNSEEN}`, 'gu');
// A run kept plain, where it is tried: only where one of them stands, as scanning every character
// with its tables is several times slower.
const PLAIN_RUN = new RegExp(PLAIN_PART, 'uy');
const UNSEEN_NAMES = {
  '\u00AD': 'Soft hyphen', '\u034F': 'Combining grapheme joiner', '\u061C': 'Arabic letter mark',
  '\u200B': 'Zero width space', '\u200C': 'Zero width non-joiner', '\u200D': 'Zero width joiner',
  '\u200E': 'Left-to-right mark', '\u200F': 'Right-to-left mark',
  '\u202A': 'Left-to-right embedding', '\u202B': 'Right-to-left embedding', '\u202C': 'Pop directional formatting',
  '\u202D': 'Left-to-right override', '\u202E': 'Right-to-left override', '\u2060': 'Word joiner',
  '\u2066': 'Left-to-right isolate', '\u2067': 'Right-to-left isolate', '\u2068': 'First strong isolate',
  '\u2069': 'Pop directional isolate', '\uFEFF': 'Zero width no-break space',
  '\u2028': 'Line separator', '\u2029': 'Paragraph separator', '\uFFF9': 'Interlinear annotation anchor',
  '\uFFFA': 'Interlinear annotation separator', '\uFFFB': 'Interlinear annotation terminator',
  '\uFFFC': 'Object replacement character', '\u0000': 'Null', '\n': 'Line feed', '\r': 'Carriage return',
};
const codeOf = (ch) => `U+${ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
// The class of a mark, which the page keeps whole wherever it shortens text.
export const CHAR_MARK = 'char-mark';
const markHtml = (ch) => ESCAPES[ch] ?? `<span class="${CHAR_MARK}" title="${UNSEEN_NAMES[ch] ?? 'Invisible character'}">${codeOf(ch)}</span>`;

// Text from outside the page (a name, a path, a backend sentence, a detail, a field's value) is
// drawn only through the helpers below, which show each character it holds that draws nothing as
// a visible mark in its place, but for those that do a job where they stand. The page's own words
// hold none, so such a character can only come from outside, and as a mark it can neither hide in
// a name ("Lap\u200Btop" reads "Lap U+200B top", never "Laptop"), nor disguise one ("\u202Egpj.exe"
// reads "U+202E gpj.exe", never "exe.jpg"), nor end the isolation a name is kept in, nor turn the
// page's words after it.
export function hasUnseenCharacter(value) {
  const text = String(value ?? '');
  if (!ANY_UNSEEN.test(text)) return false;
  let marked = false;
  revealed(text, UNSEEN_ALL, (ch) => {
    marked = true;
    return ch;
  });
  return marked;
}

// `text` with each character `find` matches written as `shown(ch)`, but for the runs kept plain.
function revealed(text, find, shown) {
  let plainUntil = 0;
  return text.replace(find, (ch, at) => {
    if (at < plainUntil) return ch;
    PLAIN_RUN.lastIndex = at;
    if (!PLAIN_RUN.test(text)) return shown(ch);
    plainUntil = PLAIN_RUN.lastIndex;
    return ch;
  });
}

// As markup: escaped, each such character a mark.
const revealedHtml = (value) => revealed(String(value ?? ''), SHOWN_HTML, markHtml);

// As plain text, where no markup goes (a tooltip, a field's value, a confirmation): "[U+202E]".
export const shownText = (value) => revealed(String(value ?? ''), UNSEEN_ALL, (ch) => `[${codeOf(ch)}]`);

// A name or path as markup set apart from the page's own words, whatever direction it takes.
// `breakAfter` lets a long path wrap after each of its separators.
export function nameHtml(value, { breakAfter = '' } = {}) {
  const text = String(value ?? '');
  const inner = breakAfter
    ? text.split(breakAfter).map(revealedHtml).join(`${escapeHtml(breakAfter)}<wbr>`)
    : revealedHtml(text);
  return `<bdi>${inner}</bdi>`;
}
// The decision dialogs' name for it.
export const revealedNameHtml = nameHtml;

// The page's words with foreign names in them: named`${peer} wants to send ${source}.` keeps
// each interpolated value apart from the words around it (a NamedText inside keeps its own
// parts). `text` is the plain sentence, as the backend is told it; `isolatedText` the sentence
// as shown where no markup goes, each name between a first-strong isolate and its pop.
export class NamedText {
  constructor(strings, names) {
    const html = (name) => (name instanceof NamedText ? name.html : nameHtml(name));
    const isolated = (name) => (name instanceof NamedText ? name.isolatedText : `\u2068${shownText(name)}\u2069`);
    const join = (each) => strings[0] + names.map((name, i) => `${each(name)}${strings[i + 1]}`).join('');
    this.text = join((name) => name ?? '');
    this.isolatedText = join(isolated);
    this.html = escapeHtml(strings[0]) + names.map((name, i) => `${html(name)}${escapeHtml(strings[i + 1])}`).join('');
  }

  toString() {
    return this.text;
  }
}
export const named = (strings, ...names) => new NamedText(strings, names);

// A text as markup: a NamedText with its names set apart, any other text (the page's words, a
// backend sentence) escaped with its unseen characters shown.
export const textHtml = (value) => (value instanceof NamedText ? value.html : revealedHtml(value));

// A text for an attribute the user reads (a tooltip, a label, a field's value), escaped.
export const attributeText = (value) => escapeHtml(value instanceof NamedText ? value.isolatedText : shownText(value));

const UNITS = ['bytes', 'KB', 'MB', 'GB', 'TB'];

// A size as text: "0 bytes", "1023 bytes", "1.5 KB", "10 KB". Anything that is not a positive
// finite number reads "0 bytes", so a missing or damaged field never shows as "NaN".
export function formatBytes(bytes) {
  const size = Number(bytes);
  if (!Number.isFinite(size) || size <= 0) return '0 bytes';
  const index = Math.min(4, Math.max(0, Math.floor(Math.log(size) / Math.log(1024))));
  const value = size / 1024 ** index;
  const text = value >= 10 || index === 0 ? Math.round(value).toString() : value.toFixed(1);
  return `${text} ${UNITS[index]}`;
}

// The user's locale's formatters, made once: a long list formats thousands of values per render.
const counts = new Intl.NumberFormat();
const shortDateTimes = [
  new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }),
  new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', second: '2-digit' }),
];

// A count in the user's locale grouping ("5,000").
export function formatCount(value) {
  const number = Number(value);
  return counts.format(Number.isFinite(number) ? number : 0);
}

// "{n} file" or "{n} files": the singular form only for exactly one.
export function plural(count, singular, pluralForm = `${singular}s`) {
  return `${formatCount(count)} ${Number(count) === 1 ? singular : pluralForm}`;
}

// "{done} of {total} files": the noun agrees with the total ("1 of 1 file", "0 of 4 files").
export function ofTotal(done, total, singular, pluralForm = `${singular}s`) {
  return `${formatCount(done)} of ${plural(total, singular, pluralForm)}`;
}

// A length of time in minutes, in hours once there are any: "45 min", "4 h", "3 h 59 min".
export function formatMinutes(minutes) {
  const whole = Math.max(0, Math.ceil(Number(minutes) || 0));
  if (whole < 60) return `${whole} min`;
  const hours = Math.floor(whole / 60);
  const rest = whole % 60;
  return rest === 0 ? `${hours} h` : `${hours} h ${rest} min`;
}

// A non-negative finite number, or the fallback.
export function count(value, fallback = 0) {
  const number = Number(value);
  return Number.isFinite(number) && number >= 0 ? number : fallback;
}

// 100 × done / total, rounded and kept within 0 to 100; `empty` when the total is not above 0.
export function percentOf(done, total, empty = 0) {
  const whole = Number(total);
  if (!Number.isFinite(whole) || whole <= 0) return empty;
  const part = Number(done);
  const value = Math.round((100 * (Number.isFinite(part) ? part : 0)) / whole);
  return Math.min(100, Math.max(0, value));
}

export const RETRYABLE_MARKER = '__KEELWAYCOURIER_RETRYABLE__:';
export const RECIPIENT_DECLINED_MARKER = '__KEELWAYCOURIER_RECIPIENT_DECLINED__:';

// A backend sentence as the user reads it: one leading retryable or declined marker removed.
// The blocked prefix is part of the sentence and stays.
export function displaySentence(text) {
  const value = String(text ?? '');
  for (const marker of [RETRYABLE_MARKER, RECIPIENT_DECLINED_MARKER]) {
    if (value.startsWith(marker)) return value.slice(marker.length);
  }
  return value;
}

// What a failure shows: a rejected command's sentence unchanged (less a marker); an error the
// page raised itself as "Error: {message}".
export function errorText(error) {
  if (error instanceof Error) return displaySentence(String(error));
  if (typeof error === 'string') return displaySentence(error);
  if (error && typeof error.message === 'string') return displaySentence(error.message);
  return displaySentence(String(error));
}

// A notice title that reports a failure: the "Could not …", "… failed", "… remains off" and
// "… unavailable" families, which every notice showing a command's error text uses.
const FAILURE_TITLE = /^Could not |(?: failed| remains off| unavailable)$/;
export const isFailureTitle = (title) => FAILURE_TITLE.test(String(title ?? ''));

// Short month, day, hour and two-digit minute in the user's locale.
export function formatShortDateTime(date, withSeconds = false) {
  const value = date instanceof Date ? date : new Date(date);
  if (Number.isNaN(value.getTime())) return '';
  return shortDateTimes[withSeconds ? 1 : 0].format(value);
}

// An operating-system name as the user reads it. Devices report theirs in lower case ("linux"),
// and that stored value is what they send; any name this page does not know is shown as it came.
const OS_NAMES = new Map([['linux', 'Linux'], ['macos', 'macOS'], ['windows', 'Windows']]);
export function osName(os) {
  const text = String(os ?? '');
  return OS_NAMES.get(text.toLowerCase()) ?? text;
}

// ISO 8601 UTC with milliseconds, or "" for a date that is not valid.
export function isoText(date) {
  const value = date instanceof Date ? date : new Date(date);
  return Number.isNaN(value.getTime()) ? '' : value.toISOString();
}
