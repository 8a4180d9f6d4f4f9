// Names and sentences from other devices, from disk and from the backend: a right-to-left
// override in one turns nothing, neither the name itself nor the page's words around it, and a
// name's own pop directional isolate cannot end the isolation it is kept in. Every character that
// draws nothing the page takes from outside (a bidirectional control, a zero-width space, a word
// joiner, a soft hyphen, an interlinear annotation character) shows as a mark, in every view,
// dialog, menu and notice, so a file named "\u202Egpj.exe" never reads "exe.jpg", nor a device
// named "Lap\u200Btop" "Laptop".

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  DIALOGS, MENUS, RTL, UNSEEN, VIEWS, closeMenu, hostileBackend, hostileProgress, name, showView,
} from './support/page-fixture.js';
import { Bench, closePage, emit, flush, respond, toasts, until } from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const peerId = hostileBackend.get_paired_devices.value[0].id;
const request = (id, extra = {}) => ({
  id, jobId: `job-${id}`, peerId, peerName: `Studio ${RTL}`, sourceName: `Holiday ${RTL}`, fileCount: 3, totalBytes: 30,
  destinationName: `Received ${RTL}`, requestedAt: 1_777_000_000, status: 'Pending', ...extra,
});
const pairing = { pendingId: 'pending-1', sas: '123 456', device: { displayName: `Laptop ${RTL}`, os: RTL }, message: '' };

// A pop directional isolate before an override: the name would end its own isolation, and the
// override after it would turn whatever follows.
const TWIST = '\u2069\u202E';
// The hostile fixture with every override after such a pop, and an interlinear annotation anchor,
// which draws nothing yet is no default-ignorable character, after its other unseen characters.
const twisted = (value) => {
  if (typeof value === 'string') return value.replaceAll(RTL, `\u2069${RTL}`).replaceAll(UNSEEN, `${UNSEEN}\uFFF9`);
  if (Array.isArray(value)) return value.map(twisted);
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([key, each]) => [key, twisted(each)]));
  return value;
};

// How every hostile name and sentence of the twisted fixture ends, from its pop on.
const TAIL = twisted(name('')).slice(twisted(name('')).indexOf(TWIST));

// The characters that draw nothing or change how their neighbours read, the bidirectional controls
// among them: the default-ignorable ones, the other format characters, the line and paragraph
// separators, the object replacement and the null character.
const UNSEEN_CLASS = '\\p{Default_Ignorable_Code_Point}\\p{Cf}\\u2028\\u2029\\uFFFC\\u0000';
const MARKS = ['U+202E', 'U+200B', 'U+2060', 'U+00AD'];

// Every place where the user reads a character that draws nothing left as it is: in a text (shown
// or not), a tooltip, a label or a field's value. The page's own isolation of a name where no
// markup goes (a first-strong isolate and its pop around a name without such characters) is none.
const hiddenControls = (page) => page.evaluate((unseen) => {
  const control = new RegExp(`[${unseen}]`, 'u');
  const isolated = new RegExp(`\u2068[^${unseen}]*\u2069`, 'gu');
  const kept = (text) => control.test(text.replace(isolated, ''));
  const where = (element) => element.id || element.className || element.tagName;
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const node = walker.currentNode;
    if (kept(node.data)) found.push(`${where(node.parentElement)}: ${node.data.slice(0, 40)}`);
  }
  for (const element of document.body.querySelectorAll('*')) {
    for (const attribute of ['title', 'aria-label', 'placeholder', 'alt']) {
      const value = element.getAttribute(attribute);
      if (value !== null && kept(value)) found.push(`${attribute} of ${where(element)}: ${value.slice(0, 40)}`);
    }
    if (element.matches('textarea, input:not([type="radio"], [type="checkbox"], [type="hidden"])') && kept(element.value)) {
      found.push(`value of ${where(element)}: ${element.value.slice(0, 40)}`);
    }
  }
  return found;
}, UNSEEN_CLASS);
const controlIn = (text) => new RegExp(`[${UNSEEN_CLASS}]`, 'u').test(text);

// Every place where a bidirectional control could turn the words after it: a rendered text node
// holding one that no isolating element keeps to itself, followed by more than the name's own end
// in that node, or by rendered text in the same paragraph (its nearest block).
const turnable = (page) => page.evaluate((tail) => {
  const CONTROL = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
  const inline = (element) => ['inline', 'contents'].includes(getComputedStyle(element).display);
  const isolating = (element) => /isolate|plaintext/.test(getComputedStyle(element).unicodeBidi);
  const paragraphOf = (node) => {
    let element = node.parentElement;
    for (; element && inline(element); element = element.parentElement) {
      if (isolating(element)) return null;
    }
    return element;
  };
  const rendered = (node) => node.parentElement.getClientRects().length > 0 && node.data.trim() !== '';
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const nodes = [];
  while (walker.nextNode()) if (rendered(walker.currentNode)) nodes.push(walker.currentNode);
  const found = [];
  nodes.forEach((node, index) => {
    const block = CONTROL.test(node.data) ? paragraphOf(node) : null;
    if (!block) return;
    const after = node.data.slice(node.data.search(CONTROL));
    const rest = after.startsWith(tail) ? after.slice(tail.length) : after;
    const turned = [rest, ...nodes.slice(index + 1).filter((next) => block.contains(next) && paragraphOf(next) === block).map((next) => next.data)];
    if (turned.join('').trim() !== '') found.push(`${block.className || block.tagName}: …${turned.join('').slice(0, 60)}`);
  });
  return found;
}, TAIL);

// The words of a place outside names (all but what `bdi` elements hold), the neighbours among
// them that are not drawn in reading order (left to right, then line by line), the marks it shows
// and whether a control is left in its text.
const reading = (place) => place.evaluate((root) => {
  const words = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const node = walker.currentNode;
    if (node.parentElement.closest('bdi')) continue;
    for (const match of node.data.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      const box = range.getClientRects()[0];
      if (box) words.push({ word: match[0], left: box.left, right: box.right, top: box.top, height: box.height });
    }
  }
  const turned = [];
  for (let i = 1; i < words.length; i += 1) {
    const [a, b] = [words[i - 1], words[i]];
    const sameLine = Math.abs(a.top - b.top) < Math.min(a.height, b.height) / 2;
    if (sameLine ? b.left < a.right - 0.5 : b.top < a.top) turned.push(`${a.word} ${b.word}`);
  }
  return {
    words: words.map(({ word }) => word),
    turned,
    marks: [...new Set([...root.querySelectorAll('.char-mark')].map((mark) => mark.textContent))],
    controls: /\p{Default_Ignorable_Code_Point}/u.test(root.textContent),
  };
});
const wordOrder = (page, selector) => reading(page.locator(selector).first());

const inOrder = async (page, selector, words) => {
  const order = await wordOrder(page, selector);
  assert.deepEqual(order.words, words, selector);
  assert.deepEqual(order.turned, [], `${selector}: words drawn out of order`);
};

// Inside `selector`: whether any control is left in the text, the marks shown, and whether each
// "gpj.exe" is drawn as stored ("gpj" left of "exe").
const shownControls = (page, selector) => page.evaluate((where) => {
  const root = document.querySelector(where);
  const left = (node, at, length) => {
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + length);
    return range.getClientRects()[0].left;
  };
  const stored = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const node = walker.currentNode;
    for (const match of node.data.matchAll(/gpj\.exe/g)) stored.push(left(node, match.index, 3) < left(node, match.index + 4, 3));
  }
  return {
    controls: /\p{Default_Ignorable_Code_Point}/u.test(root.textContent),
    marks: [...new Set([...root.querySelectorAll('.char-mark')].map((mark) => mark.textContent))],
    stored,
  };
}, selector);

describe('a name turns only itself', () => {
  test('in every view, dialog, menu and notice no control from outside is left to act or turns the words after it', async () => {
    // This computer's own addresses are no name from elsewhere.
    const page = await bench.open({ responses: twisted({ ...hostileBackend, get_local_addresses: { value: ['10.0.0.1:5000'] } }) });
    await emit(page, 'pairing-confirmation-required', twisted({ ...pairing, device: { displayName: `Laptop ${RTL}`, os: `os ${RTL}` } }));
    await emit(page, 'transfer-progress', twisted(hostileProgress));
    await flush(page);
    const none = async (label) => {
      assert.deepEqual(await turnable(page), [], label);
      assert.deepEqual(await hiddenControls(page), [], label);
    };
    for (const view of VIEWS) {
      await showView(page, view);
      await none(view);
    }
    for (const [label, open] of Object.entries(DIALOGS)) {
      await open(page);
      await flush(page);
      await none(label);
      await page.click('#modal-close');
    }
    for (const [label, open] of Object.entries(MENUS)) {
      await open(page);
      await none(label);
      await closeMenu(page);
    }
    // Every notice shown meanwhile, as it read when it appeared.
    const notices = await toasts(page);
    assert.ok(notices.length > 0);
    assert.deepEqual(notices.filter(controlIn), [], 'notices');
    await closePage(page);
  });

  test('the approval dialog, the pairing comparison and the rows of requests and connections keep their sentences in order', async () => {
    const page = await bench.open({ responses: {
      ...hostileBackend,
      get_paired_devices: { value: [{ ...hostileBackend.get_paired_devices.value[0], displayName: `Studio ${RTL}`, os: RTL }] },
    } });
    await emit(page, 'incoming-transfer-requested', request('r1'));
    await until(() => page.isVisible('#incoming-request'));
    await inOrder(page, '#incoming-request > p', [
      'wants', 'to', 'send', 'to', 'this', 'device.', 'No', 'file', 'payload', 'moves', 'until', 'you', 'approve', 'it.',
    ]);
    await page.click('#modal-close');

    await emit(page, 'pairing-confirmation-required', pairing);
    await showView(page, 'connections');
    await inOrder(page, '#request-list .request-card .muted', ['wants', 'to', 'connect', '·', 'Compare', 'the', 'secure', 'code']);
    const card = await wordOrder(page, '#active-list .connection-card .muted');
    assert.deepEqual(card.turned, [], 'connection card');
    assert.ok(card.words.includes('Both'), card.words.join(' '));
    await page.click('#request-list [data-pending-id]');
    await inOrder(page, '#modal-content > p:first-of-type', [
      'Compare', 'this', 'exact', 'verification', 'code', 'with', 'the', 'code', 'shown', 'on',
      '.', 'Confirm', 'on', 'both', 'computers', 'only', 'when', 'every', 'character', 'matches.',
    ]);
    await closePage(page);
  });

  test('a notice keeps its sentence in order', async () => {
    // A paused clock keeps the notice on screen until it is measured.
    const page = await bench.open({ responses: hostileBackend, clock: Date.parse('2026-05-01T10:00:00Z') });
    await emit(page, 'incoming-transfer-requested', request('r1', { peerName: `Desk ${RTL}`, sourceName: `Trip ${RTL}` }));
    await respond(page, { get_pending_incoming_transfers: { value: [] } });
    await emit(page, 'schedules-changed');
    await flush(page);
    await inOrder(page, '#toast-stack .toast:last-child p', ['no', 'longer', 'asks', 'to', 'send', '.', 'No', 'file', 'payload', 'was', 'received.']);
    await closePage(page);
  });
});

describe('where the user decides on a name, its controls show', () => {
  const places = [
    ['approval dialog', 'incoming request', '#modal-content'],
    ['pairing comparison', 'compare codes', '#modal-content'],
    ['nearby devices while pairing', 'pairing', '.discovered-list'],
    ['file-by-file record', 'details with ledger', '.ledger-table tbody tr:first-child td:nth-child(2)'],
    ['sensitive files', 'sensitive review', '.review-list'],
    ['skipped links', 'linked plan', '.review-list li:first-child strong'],
  ];
  test(places.map(([label]) => label).join(', '), async () => {
    const page = await bench.open({ responses: hostileBackend });
    await emit(page, 'pairing-confirmation-required', { ...pairing, device: hostileBackend.get_paired_devices.value[0] });
    for (const [label, dialog, selector] of places) {
      await DIALOGS[dialog](page);
      await flush(page);
      await page.waitForSelector(selector);
      const shown = await shownControls(page, selector);
      assert.equal(shown.controls, false, `${label}: a control is left to act`);
      assert.deepEqual(shown.marks, MARKS, label);
      assert.ok(shown.stored.length > 0 && shown.stored.every(Boolean), `${label}: "gpj.exe" reads as "exe.jpg"`);
      await page.click('#modal-close');
    }
    await closePage(page);
  });
});

describe('text from outside shows its controls and every other character that draws nothing everywhere', () => {
  const START = Date.parse('2026-05-01T10:00:00Z');
  const NOW_S = START / 1000;
  // Each name and sentence ends in characters that draw nothing (a zero-width space, a word joiner,
  // a soft hyphen), then a pop before an override.
  const END = `\u200B\u2060\u00AD${TWIST}`;
  const STUDIO = `Studio${END}`;
  // A sentence the backend writes with a name in it.
  const ONLINE = `Laptop${END} is online; transfer will start shortly`;
  const READS_ONLINE = 'Laptop U+200B U+2060 U+00AD U+2069 U+202E is online; transfer will start shortly';
  const studio = {
    id: 'studio', displayName: STUDIO, os: `linux${END}`, enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: true,
  };
  const waiting = {
    id: 'in-1', kind: 'Queued', status: 'Waiting', direction: 'Incoming', peerId: studio.id, peerName: STUDIO, sourceName: `Holiday${END}`,
    destinationName: `Received${END}`, fileCount: 3, totalBytes: 30, transferredBytes: 0, transferredFiles: 0, dueAt: NOW_S, createdAt: NOW_S - 60,
    finishedAt: null, detail: ONLINE, attempts: 1, nextAttemptAt: NOW_S + 30, paths: ['/p'], destination: null,
  };
  const backend = {
    get_paired_devices: { value: [studio] },
    get_remote_destinations: { value: [{ id: 'default', name: `Received${END}`, isDefault: true, enabled: true, browseEnabled: false, allowedPeerIds: [] }] },
    get_scheduled_transfers: { value: [waiting, { ...waiting, id: 'sch-1', kind: 'Scheduled', direction: 'Outgoing', destinationName: STUDIO, dueAt: NOW_S + 600 }] },
    get_transfer_history: { value: [{ recordId: 'h1', jobId: 'h1', direction: 'Sent', sourceName: `Holiday${END}`, peerName: STUDIO, bytesTransferred: 10, filesTransferred: 1, outcome: 'Failed', detail: ONLINE, finishedAt: NOW_S - 10 }] },
    pick_source_files: { value: ['/home/user/notes.txt'] },
    inspect_paths: { value: { sourceName: `notes${END}.txt`, fileCount: 1, totalBytes: 10, sensitiveFiles: [], linkedFileCount: 0, skippedLinks: [] } },
  };
  const live = {
    payloadDelta: 5, jobId: 'live-1', direction: 'Local', status: 'Transferring', sourceName: `Holiday${END}`, peerName: STUDIO,
    currentFile: `notes${END}.txt`, bytesDone: 5, totalBytes: 10, filesDone: 1, totalFiles: 2, message: ONLINE,
  };
  const show = (view) => (page) => showView(page, view);
  const notice = (title) => (page) => page.locator('.toast').filter({ has: page.locator('strong', { hasText: title }) }).last().locator('p');
  const close = (page) => page.click('#modal-close');

  // [what, how the page gets there from the row before, the place, the words it reads outside names]
  const places = [
    ['the notice of the chosen destination', null, notice('Destination selected'), ''],
    ["the sidebar's device", show('transfer'), '#paired-device-list .device-item', '· offline'],
    ["the destination card's device", null, '#destination-device-detail', '· paired and trusted'],
    ["the destination card's note", null, '#security-note-detail', 'trusted'],
    ["a Queue row's title", show('queue'), '#queue-list [data-entry-id="in-1"] .queue-title', ''],
    ["a Queue row's route", null, '#queue-list [data-entry-id="in-1"] .queue-line', '30 bytes · 0 of 3 files verified · → This device'],
    ["a Queue row's backend sentence", null, '#queue-list [data-entry-id="in-1"] .queue-detail', READS_ONLINE],
    ["the live card's title", (page) => emit(page, 'transfer-progress', live), '#live-title', ''],
    ["the live card's route", null, '#live-route', 'This device →'],
    ["the live card's file", null, '#current-file', ''],
    ["the live card's backend sentence", null, '#live-message', READS_ONLINE],
    ["an Activity row's destination", show('activity'), '#activity-list .row-detail', '1 of 1 file →'],
    ["an Activity row's reason", null, '#activity-list .reason', `Reason: ${READS_ONLINE}`],
    ["an Activity record's details", (page) => page.click('#activity-list [data-action="details"]'), '#modal-content > p', READS_ONLINE],
    ["a schedule card's destination", async (page) => { await close(page); await showView(page, 'schedule'); }, '#schedule-list .schedule-card .muted', '3 files · 30 bytes →'],
    ["a schedule card's note", null, '#schedule-list .schedule-note', READS_ONLINE],
    ['a connection card', show('connections'), '#active-list .connection-card .muted', '· Both ways · Offline ·'],
    ['the "Set up this connection" dialog',
      (page) => page.evaluate(async (id) => (await import('/js/connections.js')).openConnectionConfiguration({ id }, true), studio.id),
      '#modal-content > p', 'Choose how this computer exchanges files with . These permissions'],
    ['its folder access', null, '#modal-content label.check > span', 'may see approved folder and subfolder names'],
    ['a request that waited behind that dialog, once it closed',
      async (page) => {
        await emit(page, 'incoming-transfer-requested', { ...request('r1', { jobId: waiting.id }), peerName: STUDIO, sourceName: `Holiday${END}` });
        await close(page);
      },
      '#incoming-request > p', 'wants to send to this device. No file payload moves until you approve it.'],
    ["a Queue row's title beside Review request", async (page) => { await close(page); await showView(page, 'queue'); },
      '#queue-list [data-entry-id="in-1"] .queue-title', ''],
    ['the "New connection request" notice', (page) => emit(page, 'pairing-confirmation-required', { ...pairing, device: studio }),
      notice('New connection request'), 'is waiting for secure code confirmation in Connections.'],
    ['a connection request', show('connections'), '#request-list .request-card .device-text', 'wants to connect · Compare the secure code'],
    ['a notice with a backend sentence', (page) => emit(page, 'transfer-progress', { ...live, status: 'Completed' }), notice('Transfer completed'), READS_ONLINE],
  ];

  test(`${places.map(([what]) => what).join(', ')} and the Schedule dialog's Destination field`, async () => {
    // A paused clock keeps every notice on screen until it is read.
    const page = await bench.open({ clock: START, responses: backend });
    for (const [what, arrive, place, reads] of places) {
      if (arrive) await arrive(page);
      await flush(page);
      const shown = await reading(typeof place === 'string' ? page.locator(place).first() : place(page));
      assert.equal(shown.controls, false, `${what}: a control is left to act`);
      assert.deepEqual(shown.marks, ['U+200B', 'U+2060', 'U+00AD', 'U+2069', 'U+202E'], what);
      assert.deepEqual(shown.turned, [], `${what}: words drawn out of order`);
      assert.ok(shown.words.join(' ').includes(reads), `${what} reads "${shown.words.join(' ')}"`);
    }
    // A field takes no markup: the marks are written out, and the name is isolated by the page.
    await showView(page, 'transfer');
    await page.click('#choose-source');
    await page.click('[data-source-kind="files"]');
    await until(async () => (await page.textContent('#source-name')).startsWith('notes'));
    await page.click('#schedule-button');
    const shownEnd = '[U+200B][U+2060][U+00AD][U+2069][U+202E]';
    assert.equal(await page.inputValue('#schedule-destination'), `\u2068Studio${shownEnd}\u2069 · \u2068Received${shownEnd}\u2069`);
    await closePage(page);
  });
});
