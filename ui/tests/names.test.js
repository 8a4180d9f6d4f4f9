// Names from other devices and from disk: a right-to-left override in one turns only that name,
// never the page's words around it, and where the user decides on a name (the approval and
// pairing dialogs, the lists of files) its bidirectional controls show as marks, so a file named
// "\u202Egpj.exe" never reads "exe.jpg".

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  DIALOGS, MENUS, RTL, VIEWS, closeMenu, hostileBackend, hostileProgress, name, showView,
} from './support/page-fixture.js';
import { Bench, closePage, emit, flush, until } from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const peerId = hostileBackend.get_paired_devices.value[0].id;
const request = (id, extra = {}) => ({
  id, jobId: `job-${id}`, peerId, peerName: `Studio ${RTL}`, sourceName: `Holiday ${RTL}`, fileCount: 3, totalBytes: 30,
  destinationName: `Received ${RTL}`, requestedAt: 1_777_000_000, status: 'Pending', ...extra,
});
const pairing = { pendingId: 'pending-1', sas: '123 456', device: { displayName: `Laptop ${RTL}`, os: RTL }, message: '' };

// How every hostile name and sentence of the fixture ends, from its override on.
const TAIL = name('').slice(name('').indexOf(RTL));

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

// The page's own words inside `selector` (all but what `bdi` elements hold), and the neighbours
// among them that are not drawn in reading order: left to right, then line by line.
const wordOrder = (page, selector) => page.evaluate((where) => {
  const words = [];
  const walker = document.createTreeWalker(document.querySelector(where), NodeFilter.SHOW_TEXT);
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
  return { words: words.map(({ word }) => word), turned };
}, selector);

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
    controls: /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/.test(root.textContent),
    marks: [...new Set([...root.querySelectorAll('.bidi-control')].map((mark) => mark.textContent))],
    stored,
  };
}, selector);

describe('a name turns only itself', () => {
  test('in every view, dialog and menu no control in a name turns the words after it', async () => {
    // This computer's own addresses are no name from elsewhere.
    const page = await bench.open({ responses: { ...hostileBackend, get_local_addresses: { value: ['10.0.0.1:5000'] } } });
    await emit(page, 'pairing-confirmation-required', { ...pairing, device: { displayName: `Laptop ${RTL}`, os: `os ${RTL}` } });
    await emit(page, 'transfer-progress', hostileProgress);
    await flush(page);
    for (const view of VIEWS) {
      await showView(page, view);
      assert.deepEqual(await turnable(page), [], view);
    }
    for (const [label, open] of Object.entries(DIALOGS)) {
      await open(page);
      await flush(page);
      assert.deepEqual(await turnable(page), [], label);
      await page.click('#modal-close');
    }
    for (const [label, open] of Object.entries(MENUS)) {
      await open(page);
      assert.deepEqual(await turnable(page), [], label);
      await closeMenu(page);
    }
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
    await emit(page, 'incoming-transfer-requested', request('r1'));
    await emit(page, 'incoming-transfer-requested', request('r2', { peerName: `Desk ${RTL}`, sourceName: `Trip ${RTL}` }));
    await flush(page);
    await inOrder(page, '#toast-stack .toast:last-child p', ['wants', 'to', 'send', '.', 'Review', 'it', 'in', 'Queue.']);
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
      assert.deepEqual(shown.marks, ['U+202E'], label);
      assert.ok(shown.stored.length > 0 && shown.stored.every(Boolean), `${label}: "gpj.exe" reads as "exe.jpg"`);
      await page.click('#modal-close');
    }
    await closePage(page);
  });
});
