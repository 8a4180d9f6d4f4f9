// The browser-only local copy: into a folder picked in the test (keep both, skip identical,
// ask), through the local copy service (its requests, a 409 asked once per file, failures),
// pause and cancel, the sensitive-file exclusion, and the folder listings.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Bench, closePage, flush, lastToast, until } from './support/bench.js';
import { readPickedFolder, usePickedFolder } from './support/picked-folder.js';
import { installLocalCopyService } from './support/local-copy-service.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const text = (page, selector) => page.textContent(selector);
const file = (name, content) => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(content) });
const rule = (conflictRule) => ({ keelwayCourierSettings: { conflictRule } });
const records = (page) => page.evaluate(async () => (await import('/js/state.js')).page.activityRecords.map((r) => ({
  outcome: r.outcome, detail: r.detail, fileCount: r.fileCount, totalBytes: r.totalBytes, destinationName: r.destinationName, scheduled: r.scheduled,
})));
const copyState = (page) => page.evaluate(async () => (await import('/js/local-copy.js')).browserCopyState());
const copyDone = (page) => until(async () => !(await copyState(page)).copyActive);
const pickFolder = async (page) => {
  await page.click('#destination-device-change');
  await page.click('#choose-local-copy');
  await page.click('#destination-any');
  await flush(page);
};
const useService = async (page) => {
  await page.click('#destination-device-change');
  await page.click('#choose-local-copy');
  await page.click('#destination-received');
  await page.waitForSelector('#modal-backdrop', { state: 'hidden' });
};
// Files whose relative paths the test chooses, as the folder input would give them.
const selectWithPaths = (page, entries) => page.evaluate(async (list) => {
  const files = list.map(([relative, content]) => {
    const made = new File([content], relative.split('/').at(-1));
    Object.defineProperty(made, 'webkitRelativePath', { value: relative });
    return made;
  });
  (await import('/js/transfer.js')).applySourceSelection(files);
}, entries);

describe('into a picked folder', () => {
  const existing = { 'notes.txt': 'old', 'notes (2).txt': 'older', '.env': 'X', 'same.txt': 'same', 'diff.txt': 'aaa' };
  const cases = [
    {
      rule: 'Keep both files',
      files: [file('notes.txt', 'new'), file('.env', 'Y')],
      wrote: { 'notes (3).txt': 'new', '.env (2)': 'Y' },
      detail: '2 files written to copy',
    },
    {
      rule: 'Skip identical files',
      files: [file('same.txt', 'same'), file('diff.txt', 'bbb')],
      wrote: { 'diff (2).txt': 'bbb' },
      detail: '1 file written to copy',
      card: { '#progress-bytes': '7 bytes of 7 bytes', '#progress-percent': '100%', '#verified-count': '1 file', '#current-speed': '7 bytes' },
    },
    {
      rule: 'Ask me what to do',
      files: [file('notes.txt', 'new'), file('diff.txt', 'bbb')],
      answers: { 'notes.txt': true, 'diff.txt': false },
      wrote: { 'notes.txt': 'new', 'diff (2).txt': 'bbb' },
      detail: '2 files written to copy',
    },
  ];
  for (const { rule: conflictRule, files, answers = {}, wrote, detail, card } of cases) {
    test(`${conflictRule}`, async () => {
      const page = await bench.open({ desktop: false, storage: rule(conflictRule) });
      await usePickedFolder(page, 'copy', existing);
      const asked = [];
      page.on('dialog', (dialog) => {
        asked.push(dialog.message());
        const name = dialog.message().split('\u2069 already exists')[0].replace('\u2068', '');
        return answers[name] ? dialog.accept() : dialog.dismiss();
      });
      await page.setInputFiles('#source-files-input', files);
      await pickFolder(page);
      assert.equal(await text(page, '#destination-name'), 'copy');
      assert.equal(await text(page, '#destination-detail'), 'Writable local folder selected');
      await page.click('#transfer-button');
      await copyDone(page);
      assert.deepEqual(await readPickedFolder(page, 'copy'), { ...existing, ...wrote });
      assert.deepEqual(asked, Object.keys(answers).map((name) => `\u2068${name}\u2069 already exists. Replace it?\n\nChoose Cancel to keep both files.`));
      assert.equal(await lastToast(page), `Local copy completed${detail}`);
      assert.equal(await text(page, '#live-label'), 'COMPLETED · SIZE VERIFIED');
      assert.equal(await text(page, '#current-file'), 'All selected files copied');
      for (const [selector, expected] of Object.entries(card ?? {})) assert.equal(await text(page, selector), expected, selector);
      const total = files.reduce((sum, each) => sum + each.buffer.length, 0);
      assert.deepEqual(await records(page), [{ outcome: 'Completed', detail, fileCount: files.length, totalBytes: total, destinationName: 'copy', scheduled: false }]);
      assert.equal(await text(page, '#source-name'), 'Nothing selected', 'the plan lets go of what ran');
      assert.equal(await page.isHidden('#live-card'), true);
      await closePage(page);
    });
  }

  test('a folder tree keeps its folders, and ".." never leaves the picked folder', async () => {
    const page = await bench.open({ desktop: false, storage: rule('Keep both files') });
    await usePickedFolder(page, 'tree-copy');
    const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'hb-tree-'));
    fs.mkdirSync(path.join(tree, 'Album', 'raw'), { recursive: true });
    fs.writeFileSync(path.join(tree, 'Album', 'cover.jpg'), 'jpg');
    fs.writeFileSync(path.join(tree, 'Album', 'raw', 'one.raw'), 'raw1');
    await page.setInputFiles('#source-folder-input', path.join(tree, 'Album'));
    assert.equal(await text(page, '#source-name'), 'Album');
    assert.equal(await text(page, '#source-detail'), '2 files · 7 bytes');
    await pickFolder(page);
    await page.click('#transfer-button');
    await copyDone(page);
    await selectWithPaths(page, [['../../escape.txt', 'e'], ['a/./../b.txt', 'b']]);
    await page.click('.nav-button[data-view="transfer"]');
    await page.click('#transfer-button');
    await copyDone(page);
    assert.deepEqual(await readPickedFolder(page, 'tree-copy'), {
      'Album/': null, 'Album/cover.jpg': 'jpg', 'Album/raw/': null, 'Album/raw/one.raw': 'raw1', 'a/': null, 'a/b.txt': 'b', 'escape.txt': 'e',
    });
    const outside = await page.evaluate(async () => {
      const names = [];
      for await (const [name] of (await navigator.storage.getDirectory()).entries()) names.push(name);
      return names.includes('escape.txt');
    });
    assert.equal(outside, false);
    fs.rmSync(tree, { recursive: true, force: true });
    await closePage(page);
  });

  test('excluding the only sensitive file leaves nothing selected', async () => {
    const page = await bench.open({ desktop: false });
    await page.setInputFiles('#source-files-input', [file('.env', 'SECRET=1')]);
    assert.equal(await text(page, '#sensitive-title'), '1 sensitive file found');
    assert.equal(await text(page, '#sensitive-detail'), 'Review before copying');
    await page.click('#sensitive-notice');
    assert.doesNotMatch(await text(page, '#modal-content'), /Native folder exclusions/);
    assert.equal(await page.isEnabled('#sensitive-exclude'), true);
    assert.equal(await text(page, '#sensitive-exclude'), 'Exclude file');
    await page.click('#sensitive-exclude');
    assert.equal(await lastToast(page), 'Sensitive files excluded');
    assert.equal(await text(page, '#source-name'), 'Nothing selected');
    assert.equal(await text(page, '#sensitive-title'), 'No source scanned');
    assert.equal(await page.isDisabled('#transfer-button'), true);
    await closePage(page);
  });
});

describe('through the local copy service', () => {
  test('the chosen destination, each PUT\'s arguments, and a conflict asked once per file', async () => {
    const page = await bench.open({ desktop: false, service: true });
    const service = await installLocalCopyService(page);
    service.files.set('notes.txt', Buffer.from('old'));
    service.files.set('up/x.txt', Buffer.from('old'));
    const asked = [];
    page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      return dialog.message().startsWith('\u2068notes.txt') ? dialog.accept() : dialog.dismiss();
    });
    await useService(page);
    assert.equal(await text(page, '#destination-name'), 'Received files');
    assert.equal(await text(page, '#destination-detail'), 'App-managed writable test folder');
    assert.equal(await text(page, '#destination-notice-detail'), 'Halcyonbay / Received files');
    assert.equal(await lastToast(page), 'Destination selectedReceived files');
    await selectWithPaths(page, [['notes.txt', 'new'], ['../up/x.txt', 'xx']]);
    await page.click('#transfer-button');
    await copyDone(page);
    const puts = service.requests.filter((request) => request.method === 'PUT').map(({ query, contentType }) => ({ ...query, contentType }));
    assert.deepEqual(puts, [
      { path: 'notes.txt', size: '3', conflict: 'ask', contentType: 'application/octet-stream' },
      { path: 'notes.txt', size: '3', conflict: 'replace', contentType: 'application/octet-stream' },
      { path: 'up/x.txt', size: '2', conflict: 'ask', contentType: 'application/octet-stream' },
      { path: 'up/x.txt', size: '2', conflict: 'keep-both', contentType: 'application/octet-stream' },
    ]);
    assert.deepEqual(asked, [
      '\u2068notes.txt\u2069 already exists in Received files. Replace it?\n\nChoose Cancel to keep both files.',
      '\u2068x.txt\u2069 already exists in Received files. Replace it?\n\nChoose Cancel to keep both files.',
    ]);
    assert.equal(service.files.get('notes.txt').toString(), 'new');
    assert.equal(service.files.get('up/x (2).txt').toString(), 'xx');
    assert.equal(await lastToast(page), 'Local copy completed2 files written to Received files');
    await closePage(page);
  });

  const failures = [
    { name: 'a second conflict after the answer', puts: [{ status: 409 }, { status: 409 }], detail: 'Copy failed with status 409', asks: 1 },
    { name: 'a refusal with a reason', puts: [{ status: 507, body: 'The service disk is full.' }], detail: 'The service disk is full.', asks: 0 },
    { name: 'a refusal without one', puts: [{ status: 500 }], detail: 'Copy failed with status 500', asks: 0 },
  ];
  for (const { name, puts, detail, asks } of failures) {
    test(`${name} fails the copy with "${detail}"`, async () => {
      const page = await bench.open({ desktop: false, service: true, storage: rule('Skip identical files') });
      const service = await installLocalCopyService(page, { puts });
      let asked = 0;
      page.on('dialog', (dialog) => {
        asked += 1;
        return dialog.accept();
      });
      await useService(page);
      await page.setInputFiles('#source-files-input', [file('a.txt', 'a'), file('b.txt', 'b')]);
      await page.click('#transfer-button');
      await copyDone(page);
      assert.equal(asked, asks);
      assert.equal(service.requests.filter((request) => request.method === 'PUT').length, puts.length, 'nothing after the failure');
      assert.equal(service.requests.find((request) => request.method === 'PUT').query.conflict, 'skip-identical');
      assert.equal(await lastToast(page), `Copy failed${detail}`);
      assert.equal(await text(page, '#live-label'), 'COPY FAILED');
      assert.deepEqual((await records(page)).map((record) => [record.outcome, record.detail]), [['Failed', detail]]);
      assert.equal(await text(page, '#source-name'), '2 selected files', 'a failed copy keeps the selection');
      await closePage(page);
    });
  }

  test('an unavailable service is told when it is chosen', async () => {
    const page = await bench.open({ desktop: false, service: true });
    await installLocalCopyService(page, { failStatus: true });
    await useService(page);
    assert.equal(await lastToast(page), 'Destination unavailableThe local copy service is unavailable');
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    assert.equal(await text(page, '#destination-name'), 'Nothing selected');
    await closePage(page);
  });
});

describe('pause and cancel', () => {
  test('pausing waits after the file in progress; cancelling while paused stops before the next', async () => {
    const page = await bench.open({ desktop: false, service: true });
    const service = await installLocalCopyService(page);
    page.on('dialog', (dialog) => dialog.accept());
    await useService(page);
    await page.setInputFiles('#source-files-input', [file('a.txt', 'a'), file('b.txt', 'b'), file('c.txt', 'c')]);
    service.hold();
    await page.click('#transfer-button');
    const putCount = () => service.requests.filter((request) => request.method === 'PUT').length;
    await until(() => service.heldCount() === 1);
    assert.equal(await text(page, '#live-label'), 'COPYING LOCALLY');
    assert.equal(await text(page, '#progress-eta'), 'Calculating');
    await page.click('#pause-button');
    assert.equal(await text(page, '#live-label'), 'PAUSED AFTER CURRENT FILE');
    assert.equal(await text(page, '#pause-button'), 'Resume');
    assert.equal(await lastToast(page), 'Copy will pause safelyThe current file will finish first.');
    service.release();
    await until(async () => (await text(page, '#verified-count')) === '1 file');
    await until(async () => (await copyState(page)).copyHeld);
    assert.equal(putCount(), 1, 'paused: the next file waits');
    assert.match(await text(page, '#progress-eta'), /\/s$/);

    await page.click('#pause-button');
    assert.equal(await text(page, '#live-label'), 'COPYING LOCALLY');
    assert.equal(await lastToast(page), 'Copy resumedContinuing with the next file.');
    await until(() => service.heldCount() === 1);
    assert.equal(putCount(), 2);
    await page.click('#pause-button');
    service.release();
    await until(async () => (await text(page, '#verified-count')) === '2 files');
    await page.click('#cancel-button');
    assert.equal(await text(page, '#modal-title'), 'Cancel this transfer?');
    const folder = await text(page, '#destination-name');
    assert.deepEqual(await page.locator('#modal-content .which-transfer > *').allTextContents(), ['3 selected files', `This device → ${folder}`], 'which copy');
    await page.click('#cancel-confirm');
    await copyDone(page);
    assert.equal(putCount(), 2, 'cancelled before the third file');
    assert.equal(await text(page, '#live-label'), 'CANCELLED');
    assert.equal(await lastToast(page), 'Local copy cancelledFiles already completed remain in the destination.');
    assert.deepEqual((await records(page)).map((record) => [record.outcome, record.detail]), [['Cancelled', 'Stopped after the current file']]);
    assert.equal(await text(page, '#source-name'), '3 selected files', 'a cancelled copy keeps the selection');
    await closePage(page);
  });
});

describe('folder listings', () => {
  test('the picked folder: 13 levels deep at most, and at most 500 entries', async () => {
    const page = await bench.open({ desktop: false });
    const deep = {};
    deep[`${Array.from({ length: 15 }, (_, i) => `d${i}`).join('/')}/bottom.txt`] = 'x';
    await usePickedFolder(page, 'deep', deep);
    await page.setInputFiles('#source-files-input', [file('a.txt', 'a')]);
    await pickFolder(page);
    await page.click('#open-destination');
    await page.waitForSelector('.folder-listing');
    assert.equal(await text(page, '#modal-title'), 'Destination folder');
    const listed = await page.locator('.folder-listing .listing-path').allTextContents();
    assert.equal(listed.length, 13);
    assert.equal(listed.at(-1), Array.from({ length: 13 }, (_, i) => `d${i}`).join('/'));
    assert.match(await text(page, '#modal-content'), /deep · 13 visible items(?! \(first)/);
    await page.keyboard.press('Escape');

    const many = Object.fromEntries(Array.from({ length: 505 }, (_, i) => [`f${String(i).padStart(3, '0')}.txt`, '']));
    await usePickedFolder(page, 'many', many);
    await pickFolder(page);
    await page.click('#open-destination');
    await page.waitForSelector('.folder-listing');
    assert.match(await text(page, '#modal-content'), /many · 500 visible items \(first 500 shown\)/);
    assert.equal(await page.locator('#listing-reveal').count(), 0);
    await closePage(page);
  });

  test('the chosen source lists its folders and files; the service\'s folder can be shown in the file manager', async () => {
    const page = await bench.open({ desktop: false, service: true });
    const service = await installLocalCopyService(page, { revealStatus: 500 });
    service.files.set('kept/one.txt', Buffer.from('1234'));
    await selectWithPaths(page, [['Album/raw/one.raw', 'r'], ['Album/cover.jpg', 'jpg']]);
    await page.click('#open-source');
    assert.equal(await text(page, '#modal-title'), 'Source selection');
    assert.deepEqual(await page.locator('.folder-listing li').allTextContents(), ['AlbumFolder', 'Album/cover.jpg3 bytes', 'Album/rawFolder', 'Album/raw/one.raw1 bytes']);
    assert.match(await text(page, '#modal-content'), /Album · 4 visible items/);
    await page.keyboard.press('Escape');

    await useService(page);
    await page.click('#open-destination');
    await page.waitForSelector('.folder-listing');
    assert.deepEqual(await page.locator('.folder-listing li').allTextContents(), ['kept/one.txt4 bytes']);
    await page.click('#listing-reveal');
    await until(async () => (await lastToast(page))?.includes('file manager'));
    assert.equal(await lastToast(page), 'Could not open the file managerNo file manager is running.');
    await closePage(page);
  });
});
