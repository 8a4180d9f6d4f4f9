// The Activity view: figures, filters and search, rows, the details dialog with its ledger,
// retrying a failed send, exporting and clearing.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, callNames, calls, closePage, emit, flush, lastCall, lastToast, respond, toasts, until } from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const NOW_S = Math.floor(Date.now() / 1000);
const history = (jobId, extra = {}) => ({
  recordId: `rec-${jobId}`, jobId, direction: 'Sent', sourceName: `Source ${jobId}`, peerName: 'Laptop',
  bytesTransferred: 2048, filesTransferred: 2, plannedBytes: 0, plannedFiles: 0, outcome: 'Completed', detail: '',
  finishedAt: NOW_S - 60, scheduled: false, ...extra,
});
const HISTORY = [
  history('sent-ok', { localPath: '/src/photos' }),
  history('recv-ok', { direction: 'Received', peerName: 'Laptop', finishedAt: NOW_S - 120 }),
  history('sent-failed', { outcome: 'Failed', detail: '__KEELWAYCOURIER_RETRYABLE__:Peer went away.', bytesTransferred: 1024, filesTransferred: 1, plannedBytes: 4096, plannedFiles: 4, finishedAt: NOW_S - 180 }),
  history('local-reused', { direction: 'Local', peerName: 'Backup', bytesTransferred: 10240, filesTransferred: 10, reused: { bytes: 4096, files: 4 }, scheduled: true, finishedAt: NOW_S - 240 }),
  history('sent-cancelled', { outcome: 'Cancelled', detail: '', finishedAt: NOW_S - 300 }),
];
const FAILED_SCHEDULE = { id: 'sent-failed', kind: 'Queued', status: 'Failed', direction: 'Outgoing', peerId: 'peer-1', sourceName: 'Source sent-failed', destinationName: 'Laptop', dueAt: NOW_S - 500, paths: ['/src/a'] };
const rowText = (page, jobId) => page.textContent(`[data-record-id="native-rec-${jobId}"]`);
// Searches as a user who types and then presses Enter, which shows the result at once.
const search = async (page, text) => {
  await page.fill('#activity-search', text);
  await page.press('#activity-search', 'Enter');
};

describe('rendering', () => {
  test('figures, filters, rows and the empty and no-match states', async () => {
    const page = await bench.open({ hash: '#activity', responses: { get_transfer_history: { value: HISTORY }, get_scheduled_transfers: { value: [FAILED_SCHEDULE] } } });
    assert.equal(await page.textContent('#activity-transferred'), '10 KB');
    assert.equal(await page.textContent('#activity-transferred-caption'), 'Across 3 completed jobs');
    assert.equal(await page.textContent('#activity-success'), '60%');
    assert.equal(await page.textContent('#activity-success-caption'), '5 total attempts');
    assert.equal(await page.textContent('#activity-scheduled'), '1');
    const counts = await page.locator('[data-activity-filter] .filter-count').allTextContents();
    assert.deepEqual(counts, ['5', '1', '3', '1']);

    const cases = [
      ['sent-ok', ['2 files → Laptop', '2.0 KB', 'Outgoing', 'Completed', 'Open file location', 'Transfer sent-ok']],
      ['recv-ok', ['This device', 'Incoming', 'Open file location']],
      ['sent-failed', ['1 of 4 files → Laptop', 'Reason: Peer went away.', '1.0 KB of 4.0 KB', 'Retry send', 'Failed']],
      ['local-reused', ['6.0 KB copied · 4.0 KB already identical', 'Scheduled Local']],
      ['sent-cancelled', ['Reason: Transfer did not complete', 'Unavailable']],
    ];
    for (const [jobId, parts] of cases) {
      const text = await rowText(page, jobId);
      for (const part of parts) assert.ok(text.includes(part), `${jobId}: ${part} in ${text}`);
      assert.ok(!/undefined|NaN/.test(text), text);
    }
    assert.equal(await page.getAttribute('[data-record-id="native-rec-sent-cancelled"] [data-action="open-location"]', 'title'), 'Location was not recorded by this older transfer');
    assert.equal(await page.getAttribute('[data-record-id="native-rec-recv-ok"] [data-action="open-location"]', 'title'), '/home/user/Downloads/Halcyonbay Received');

    await page.click('[data-activity-filter="outgoing"]');
    assert.equal(await page.locator('#activity-list li').count(), 3);
    assert.equal(await page.getAttribute('[data-activity-filter="outgoing"]', 'aria-pressed'), 'true');
    await search(page, 'WENT AWAY');
    assert.equal(await page.locator('#activity-list li').count(), 1);
    await search(page, 'zzz');
    assert.equal(await page.isVisible('#activity-nomatch'), true);
    assert.equal(await page.textContent('#activity-success'), '60%');
    await page.click('[data-activity-filter="all"]');
    await search(page, '');

    await respond(page, { get_scheduled_transfers: { value: [] } });
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.ok(!(await rowText(page, 'sent-failed')).includes('Retry send'));
    await closePage(page);
  });

  test('no records: empty state, export disabled, success rate "—"', async () => {
    const page = await bench.open({ hash: '#activity' });
    assert.equal(await page.isVisible('#activity-empty'), true);
    assert.equal(await page.isDisabled('#export-history'), true);
    assert.equal(await page.textContent('#activity-success'), '—');
    assert.equal(await page.textContent('#activity-transferred-caption'), 'No completed jobs');
    await closePage(page);
  });

  test('unread: none at first start, new records light the badge, opening the view clears it', async () => {
    const page = await bench.open({ responses: { get_transfer_history: { value: HISTORY.slice(0, 2) } } });
    assert.equal(await page.isVisible('#activity-nav-count'), false);
    await respond(page, { get_transfer_history: { value: HISTORY } });
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.equal(await page.textContent('#activity-nav-count'), '3');
    assert.equal(await page.getAttribute('#activity-nav-count', 'aria-label'), '3 unread transfers');
    await page.click('.nav-button[data-view="activity"]');
    assert.equal(await page.isVisible('#activity-nav-count'), false);
    await closePage(page);
  });
});

describe('a long list stays quick', () => {
  const START = Date.parse('2026-05-01T10:00:00Z');
  const rows = (page) => page.locator('#activity-list > li').count();

  test('the search follows once typing pauses, or at once on Enter', async () => {
    const page = await bench.open({ hash: '#activity', clock: START, responses: { get_transfer_history: { value: HISTORY } } });
    const pause = await page.evaluate(async () => (await import('/js/activity.js')).SEARCH_PAUSE_MS);
    await page.focus('#activity-search');
    await page.keyboard.type('went away');
    assert.equal(await rows(page), 5, 'nothing while typing');
    await page.clock.runFor(pause - 1);
    assert.equal(await rows(page), 5);
    await page.clock.runFor(1);
    assert.equal(await rows(page), 1);
    await page.keyboard.type(' zzz');
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#activity-nomatch'), true);
    await closePage(page);
  });

  test('while another view is shown only the badge follows; the list is drawn once it is shown', async () => {
    const page = await bench.open({ clock: START, responses: { get_transfer_history: { value: HISTORY.slice(0, 2) } } });
    await page.evaluate(() => {
      window.__listChanges = 0;
      new MutationObserver(() => { window.__listChanges += 1; }).observe(document.getElementById('activity-list'), { childList: true });
    });
    await respond(page, { get_transfer_history: { value: HISTORY } });
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.equal(await page.textContent('#activity-nav-count'), '3');
    assert.equal(await page.evaluate(() => window.__listChanges), 0);
    await page.click('.nav-button[data-view="activity"]');
    assert.equal(await rows(page), 5);
    assert.equal(await page.textContent('#activity-success'), '60%');
    assert.equal(await page.evaluate(() => window.__listChanges), 1);
    await closePage(page);
  });

  test('a re-render hands the focus back to the same control of the same record', async () => {
    const page = await bench.open({ hash: '#activity', clock: START, responses: { get_transfer_history: { value: HISTORY } } });
    await page.focus('[data-record-id="native-rec-recv-ok"] [data-action="open-location"]');
    await respond(page, { get_transfer_history: { value: [history('newest', { finishedAt: NOW_S }), ...HISTORY] } });
    await emit(page, 'schedules-changed');
    await flush(page);
    assert.equal(await rows(page), 6);
    assert.deepEqual(await page.evaluate(() => [document.activeElement.closest('li').dataset.recordId, document.activeElement.dataset.action]), ['native-rec-recv-ok', 'open-location']);
    await closePage(page);
  });
});

describe('details dialog', () => {
  const entries = (count, attempt = 1) => Array.from({ length: count }, (_, i) => ({
    attempt, path: `dir/file${i}.txt`, localPath: `/abs/dir/file${i}.txt`, size: 1536, sha256: 'ab'.repeat(32), outcome: ['Committed', 'AlreadyIdentical', 'Incomplete', 'AcknowledgedByReceiver'][i % 4],
  }));

  test('a long ledger: its total, the first 200, notes and result words', async () => {
    const view = { header: {}, attempts: [{ attempt: 1, startedAt: NOW_S - 100, entries: 5000 }], entries: entries(200), trailer: null, totalEntries: 5000, truncated: true };
    const page = await bench.open({ hash: '#activity', responses: { get_transfer_history: { value: HISTORY }, get_transfer_ledger: { value: view } } });
    await page.click('[data-record-id="native-rec-sent-ok"] [data-action="details"]');
    await page.waitForSelector('.ledger-table');
    const args = (await calls(page)).find((call) => call.command === 'get_transfer_ledger').args;
    assert.deepEqual(args, { direction: 'Sent', jobId: 'sent-ok', offset: 0, limit: 200 });
    const text = await page.textContent('#ledger-panel');
    assert.ok(text.includes('5,000 entries · showing the first 200'), text);
    assert.ok(text.includes('Hashes are what this device computed while sending.'));
    assert.ok(text.includes('This log was never closed'));
    assert.equal(await page.locator('.ledger-table tbody tr').count(), 200);
    assert.equal(await page.locator('.ledger-table th').count(), 4);
    const first = await page.locator('.ledger-table tbody tr').nth(1).allInnerTexts();
    assert.match(first[0], /Already identical/);
    assert.match(await page.locator('.ledger-table tbody tr').nth(2).innerText(), /Not committed/);
    assert.match(await page.locator('.ledger-table tbody tr').nth(3).innerText(), /Sent, acknowledged/);
    assert.match(first[0], /abababababab/);
    await closePage(page);
  });

  test('the file table wraps a path between its folders and never breaks a word, a size, a digest or a result', async () => {
    // Every word of every cell on one line (a break after a slash or a hyphen is no break inside
    // a word), and no cell wider than its column.
    const brokenWords = () => {
      const problems = [];
      for (const cell of document.querySelectorAll('.ledger-table td')) {
        const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (const match of node.data.matchAll(/[^\s/-]+/g)) {
            const range = document.createRange();
            range.setStart(node, match.index);
            range.setEnd(node, match.index + match[0].length);
            if (new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size > 1) problems.push(`broken: ${match[0]}`);
          }
        }
        if (cell.scrollWidth > cell.clientWidth + 1) problems.push(`overflows: ${cell.textContent}`);
      }
      return problems;
    };
    const files = [
      ['Photos/2024/Summer holiday in the hills/IMG_0042_HDR.jpg', 1536, 'AcknowledgedByReceiver'],
      ['Documents/Taxes/2023/statement-final.pdf', 1023, 'AlreadyIdentical'],
      ['notes.txt', 5_000_000_000, 'Incomplete'],
    ];
    const view = {
      header: {}, totalEntries: 3, truncated: false, trailer: { verified: true, outcome: 'Completed' },
      attempts: [{ attempt: 1, startedAt: NOW_S - 900, entries: 1 }, { attempt: 2, startedAt: NOW_S - 100, entries: 2, trailer: { outcome: 'Completed' } }],
      entries: files.map(([path, size, outcome], i) => ({ attempt: i === 0 ? 1 : 2, path, size, sha256: 'c0ffee'.repeat(10) + 'beef', outcome, originalPath: i === 0 ? 'Photos/2024/Summer holiday in the hills/IMG:0042:HDR.jpg' : null })),
    };
    for (const viewport of [{ width: 980, height: 680 }, { width: 1320, height: 860 }]) {
      const page = await bench.open({ viewport, hash: '#activity', responses: { get_transfer_history: { value: HISTORY }, get_transfer_ledger: { value: view } } });
      await page.click('[data-record-id="native-rec-recv-ok"]');
      await page.waitForSelector('.ledger-table');
      assert.deepEqual(await page.evaluate(brokenWords), [], `${viewport.width}×${viewport.height}`);
      const cells = await page.locator('.ledger-table tbody tr').first().locator('td').allTextContents();
      assert.deepEqual(cells.slice(2), ['1.5 KB', 'c0ffeec0ffee', 'Sent, acknowledged']);
      await closePage(page);
    }
  });

  test('two attempts: the "#" column and the attempt summary; verified note', async () => {
    const view = {
      header: {}, totalEntries: 3, truncated: false, trailer: { verified: true, outcome: 'Completed' },
      attempts: [{ attempt: 1, startedAt: NOW_S - 900, entries: 1 }, { attempt: 2, startedAt: NOW_S - 100, entries: 2, trailer: { outcome: 'Completed' } }],
      entries: [...entries(1, 1), ...entries(2, 2)],
    };
    const page = await bench.open({ hash: '#activity', responses: { get_transfer_history: { value: HISTORY }, get_transfer_ledger: { value: view } } });
    await page.click('[data-record-id="native-rec-recv-ok"]');
    await page.waitForSelector('.ledger-table');
    const text = await page.textContent('#ledger-panel');
    assert.ok(text.includes('after it was committed on the most recent attempt.'), text);
    assert.ok(text.includes('2 attempts on this transfer'));
    assert.match(text, /Attempt 1 · .+ · 1 row · never closed/);
    assert.match(text, /Attempt 2 · .+ · 2 rows · Completed/);
    assert.equal(await page.locator('.ledger-table th').first().textContent(), '#');
    assert.equal(await page.locator('.ledger-table tbody tr').nth(2).locator('td').first().textContent(), '2');
    await closePage(page);
  });

  test('the "#" column follows the attempts\' row counts: the backend sends entries without one', async () => {
    const bare = (count) => entries(count).map(({ attempt, ...entry }) => entry);
    const cases = [
      // A send that failed before any file, then completed.
      { counts: [0, 3], total: 3, rows: 3, want: ['2', '2', '2'] },
      // A row written before the first head belongs to no attempt.
      { counts: [2, 1], total: 4, rows: 4, want: ['', '1', '1', '2'] },
      // A row appended after the counts were taken belongs to the last attempt.
      { counts: [1, 1], total: 2, rows: 3, want: ['1', '2', '2'] },
    ];
    for (const { counts, total, rows, want } of cases) {
      const view = {
        header: {}, totalEntries: total, truncated: false, trailer: { verified: false, outcome: 'Completed' },
        attempts: counts.map((count, i) => ({ attempt: i + 1, startedAt: NOW_S - 900 + i, entries: count, trailer: { outcome: 'Completed' } })),
        entries: bare(rows),
      };
      const page = await bench.open({ hash: '#activity', responses: { get_transfer_history: { value: HISTORY }, get_transfer_ledger: { value: view } } });
      await page.click('[data-record-id="native-rec-sent-ok"] [data-action="details"]');
      await page.waitForSelector('.ledger-table');
      const shown = await page.locator('.ledger-table tbody tr td:first-child').allTextContents();
      assert.deepEqual(shown, want, JSON.stringify(counts));
      await closePage(page);
    }
  });

  test('a failed ledger says so inside and reads again when asked; a late answer after closing leaves no trace', async () => {
    const page = await bench.open({
      hash: '#activity',
      responses: { get_transfer_history: { value: HISTORY }, get_transfer_ledger: { error: '__KEELWAYCOURIER_RETRYABLE__:Could not read the transfer log: Input/output error' } },
    });
    await page.click('[data-record-id="native-rec-sent-ok"] [data-action="details"]');
    await page.waitForFunction(() => !document.querySelector('#ledger-panel').textContent.includes('Loading…'));
    assert.deepEqual(await page.locator('#ledger-panel .read-problem-title').allTextContents(), ['Could not read the file-by-file record']);
    assert.deepEqual(await page.locator('#ledger-panel .read-problem-reason').allTextContents(), ['Could not read the transfer log: Input/output error']);
    await respond(page, { get_transfer_ledger: { value: { header: {}, attempts: [], entries: entries(1), totalEntries: 1, truncated: false, trailer: null } } });
    await page.click('#ledger-panel >> text=Try again');
    await page.waitForSelector('#ledger-panel .ledger-table');
    assert.equal(await page.locator('#ledger-panel .read-problem').count(), 0);
    await page.keyboard.press('Escape');
    await respond(page, { get_transfer_ledger: { hold: true, value: { attempts: [], entries: [], totalEntries: 0 } } });
    await page.click('[data-record-id="native-rec-sent-ok"] [data-action="details"]');
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__bench.release('get_transfer_ledger'));
    await flush(page);
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    assert.equal(await page.locator('#ledger-panel').count(), 0);
    await closePage(page);
  });

  test('ledger exports: buttons wait for the save, a path is announced, a cancel is silent', async () => {
    const view = { header: {}, attempts: [], entries: entries(1), totalEntries: 1, truncated: false, trailer: null };
    const page = await bench.open({
      hash: '#activity',
      responses: { get_transfer_history: { value: HISTORY }, get_transfer_ledger: { value: view }, export_transfer_ledger: { hold: true, value: '/home/user/log.csv' } },
    });
    await page.click('[data-record-id="native-rec-sent-ok"] [data-action="details"]');
    await page.click('[data-ledger-format="csv"]');
    assert.deepEqual(await page.locator('[data-ledger-format]').evaluateAll((all) => all.map((b) => b.disabled)), [true, true]);
    await page.evaluate(() => window.__bench.release());
    await page.waitForFunction(() => !document.querySelector('[data-ledger-format]').disabled);
    assert.equal(await lastToast(page), 'Transfer log exported/home/user/log.csv');
    const exportCall = (await calls(page)).filter((call) => call.command === 'export_transfer_ledger')[0];
    assert.deepEqual(exportCall.args, { direction: 'Sent', jobId: 'sent-ok', format: 'csv' });
    await respond(page, { export_transfer_ledger: { value: null } });
    const before = (await toasts(page)).length;
    await page.click('[data-ledger-format="json"]');
    await flush(page);
    assert.equal((await toasts(page)).length, before);
    await respond(page, { export_transfer_ledger: { error: 'Could not write the export: disk full' } });
    await page.click('[data-ledger-format="json"]');
    // The notices told, not those still on screen: the first may have left by now.
    await until(async () => (await toasts(page)).length > before);
    assert.equal(await lastToast(page), 'Could not export the transfer logCould not write the export: disk full');
    assert.equal(await page.isEnabled('[data-ledger-format="json"]'), true);
    await closePage(page);
  });

  test('renamed files and the footer of a record that did not complete', async () => {
    const renamed = Array.from({ length: 60 }, (_, i) => ({ source: `a:${i}`, destination: `a_${i}` }));
    const page = await bench.open({ hash: '#activity', responses: { get_transfer_history: { value: [history('x', { outcome: 'Failed', renamedFiles: renamed, filesTransferred: 1, plannedFiles: 3 })] }, get_transfer_ledger: { value: { attempts: [], entries: [], totalEntries: 0 } } } });
    await page.click('[data-record-id="native-rec-x"] [data-action="details"]');
    const text = await page.textContent('#modal-content');
    assert.ok(text.includes('60 destination-safe names'));
    assert.ok(text.includes('2.0 KB of 2.0 KB received · 1 of 3 files verified · Sent'), text);
    assert.equal(await page.locator('.rename-list li').count(), 50);
    assert.ok(text.includes('And 10 more'), text);
    assert.equal(await page.isDisabled('[data-key="details-location"]'), true);
    assert.equal(await page.textContent('[data-key="details-location"]'), 'Location unavailable');
    await closePage(page);
  });

  test('a record that kept only the first of its renamed files counts them all', async () => {
    const kept = Array.from({ length: 50 }, (_, i) => ({ source: `a:${i}`, destination: `a_${i}` }));
    const page = await bench.open({ hash: '#activity', responses: { get_transfer_history: { value: [history('x', { renamedFiles: kept, renamedFileCount: 1200 })] }, get_transfer_ledger: { value: { attempts: [], entries: [], totalEntries: 0 } } } });
    await page.click('[data-record-id="native-rec-x"] [data-action="details"]');
    const text = await page.textContent('#modal-content');
    assert.ok(text.includes('1,200 destination-safe names'), text);
    assert.ok(text.includes('And 1,150 more'), text);
    assert.equal(await page.locator('.rename-list li').count(), 50);
    await closePage(page);
  });
});

describe('actions', () => {
  test('retry a failed send: the dialog, the call, the queue and the toast', async () => {
    const page = await bench.open({ hash: '#activity', responses: { get_transfer_history: { value: HISTORY }, get_scheduled_transfers: { value: [FAILED_SCHEDULE] }, retry_failed_transfer: { error: 'Source changed.' } } });
    await page.click('[data-record-id="native-rec-sent-failed"] [data-action="retry"]');
    const text = await page.textContent('#modal-content');
    assert.deepEqual(await page.locator('#modal-content .which-transfer > *').allTextContents(), ['Source sent-failed', 'This device → Laptop'], 'which send');
    assert.ok(text.includes('Laptop can continue from its saved checkpoint.'));
    assert.ok(text.includes('1 of 4 files verified'));
    assert.ok(text.includes('1.0 KB of 4.0 KB was saved by the previous attempt.'));
    await page.click('#retry-send-confirm');
    await page.waitForFunction(() => document.querySelector('#retry-send-confirm').textContent === 'Retry send' && !document.querySelector('#retry-send-confirm').disabled);
    assert.equal(await lastToast(page), 'Could not retry sendSource changed.');
    await respond(page, { retry_failed_transfer: { value: null } });
    await page.click('#retry-send-confirm');
    await page.waitForFunction(() => document.querySelector('#queue-view').classList.contains('active'));
    assert.equal(await lastToast(page), "Send queued for retryContinuing Source sent-failed from the receiver's saved checkpoint.");
    assert.equal(await page.evaluate(() => document.activeElement.id), 'view-title', 'the Queue shown, the keyboard starts on its title');
    assert.deepEqual((await calls(page)).filter((c) => c.command === 'retry_failed_transfer').map((c) => c.args), [{ id: 'sent-failed' }, { id: 'sent-failed' }]);
    await closePage(page);
  });

  test('open a record\'s location, and the receive folder', async () => {
    const page = await bench.open({ hash: '#activity', responses: { get_transfer_history: { value: HISTORY } } });
    await page.click('[data-record-id="native-rec-recv-ok"] [data-action="open-location"]');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'open_known_location'), { kind: 'history', id: 'rec-recv-ok' });
    assert.equal(await lastToast(page), 'Opened file location/home/user/Downloads/Halcyonbay Received');
    await respond(page, { open_known_location: { error: 'That folder no longer exists.' } });
    await page.click('#open-receive-folder');
    await flush(page);
    assert.deepEqual(await lastCall(page, 'open_known_location'), { kind: 'receive', id: null });
    assert.equal(await lastToast(page), 'Could not open receive folderThat folder no longer exists.');
    await closePage(page);
  });

  test('export history as CSV and JSON downloads', async () => {
    const page = await bench.open({ hash: '#activity', responses: { get_transfer_history: { value: HISTORY } } });
    for (const format of ['csv', 'json']) {
      await page.click('#export-history');
      assert.ok((await page.textContent('#modal-content')).includes('Choose a format for all 5 transfers stored in Activity.'));
      const [download] = await Promise.all([page.waitForEvent('download'), page.click(`[data-export-format="${format}"]`)]);
      const today = new Date().toISOString().slice(0, 10);
      assert.equal(download.suggestedFilename(), `Halcyonbay-activity-${today}.${format}`);
      const text = (await import('node:fs')).readFileSync(await download.path(), 'utf8');
      if (format === 'csv') {
        assert.ok(text.startsWith('\uFEFF"transferId"'));
        assert.equal(text.split('\r\n').length, 7);
      } else {
        assert.equal(JSON.parse(text).activity.length, 5);
      }
      assert.equal(await page.isHidden('#modal-backdrop'), true);
      assert.equal(await lastToast(page), `Activity exported${download.suggestedFilename()} contains the complete Activity history.`);
    }
    await page.evaluate(async () => (await import('/js/activity.js')).exportActivity('xml'));
    assert.equal(await lastToast(page), 'Could not export ActivityError: Choose either CSV or JSON');
    await closePage(page);
  });

  test('clear history: refused, failed, with a cleanup warning and clean', async () => {
    const schedules = [FAILED_SCHEDULE, { ...FAILED_SCHEDULE, id: 'live', status: 'Waiting' }];
    const page = await bench.open({ hash: '#settings', responses: { get_transfer_history: { value: HISTORY }, get_scheduled_transfers: { value: schedules } } });
    const answers = [];
    page.on('dialog', (dialog) => {
      answers.push(dialog.message());
      return answers.length === 1 ? dialog.dismiss() : dialog.accept();
    });
    await page.click('[data-settings-section="app"]');
    await page.click('#clear-history');
    assert.ok(!(await callNames(page)).includes('clear_transfer_history'));
    assert.match(answers[0], /^Clear Activity and Past schedules on this computer\?/);

    await respond(page, { clear_transfer_history: { error: 'State lock poisoned' } });
    await page.click('#clear-history');
    await flush(page);
    assert.equal(await lastToast(page), 'Could not clear transfer historyState lock poisoned');
    assert.equal(await page.evaluate(async () => (await import('/js/state.js')).page.activityRecords.length), 5);

    const cases = [
      [{ removedHistory: 5, removedSchedules: 1, removedLedgers: 3, failedLedgers: 2, cleanupWarning: 'Two logs are open elsewhere.' }, 'History cleared with a cleanup warningTwo logs are open elsewhere.'],
      [{ removedHistory: 0, removedSchedules: 0, removedLedgers: 0, failedLedgers: 2 }, 'History cleared with a cleanup warning2 private transfer log files could not be deleted. Close other Halcyonbay windows and try again.'],
      [{ removedHistory: 0, removedSchedules: 0, removedLedgers: 0, failedLedgers: 0 }, 'Transfer history clearedActivity, Past schedules, and their file-by-file logs were removed. Copied files were not changed.'],
    ];
    for (const [result, toast] of cases) {
      await respond(page, { clear_transfer_history: { value: result } });
      await page.click('#clear-history');
      await flush(page);
      assert.equal(await lastToast(page), toast);
    }
    const state = await page.evaluate(async () => {
      const { page: s } = await import('/js/state.js');
      return { records: s.activityRecords.length, schedules: s.desktopSchedules.map((e) => e.id), stored: localStorage.getItem('keelwayCourierActivity') };
    });
    assert.deepEqual(state, { records: 0, schedules: ['live'], stored: '[]' });
    assert.equal(await page.isVisible('#settings-view'), true);
    await closePage(page);
  });
});
