// The page's pure helpers, run in Node without a browser.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  attributeText, displaySentence, errorText, escapeHtml, formatBytes, formatMinutes, hasUnseenCharacter, isFailureTitle, nameHtml, named, ofTotal,
  osName, plural, revealedNameHtml, shownText, textHtml,
} from '../js/format.js';
import { activityCsv, activityExportName, activityJson, csvCell, exportRecord } from '../js/activity-records.js';
import { applyRetention, overlaySettings, trimReadIds } from '../js/storage.js';
import { rateView, transferAttemptLabel, updateRate } from '../js/rate.js';
import { activityFromHistory, mergeHistory } from '../js/history.js';
import { percentOf } from '../js/format.js';
import {
  browserSourceName, filePath, isSensitive, linkPlan, linkedNotice, nativeSensitiveEntries, nativeSourceDetail, splitSkippedLink,
} from '../js/selection.js';
import { numberedName, serverConflictRule, targetSegments } from '../js/copy-rules.js';
import { placeAt, placeBelow } from '../js/menu.js';

const jsDir = fileURLToPath(new URL('../js/', import.meta.url));

describe('formatBytes', () => {
  const cases = [
    [0, '0 bytes'], [undefined, '0 bytes'], [null, '0 bytes'], [Number.NaN, '0 bytes'], ['junk', '0 bytes'],
    [-5, '0 bytes'], [0.5, '1 bytes'], [1, '1 bytes'], [1023, '1023 bytes'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [10240, '10 KB'], [5_000_000_000, '4.7 GB'], [1024 ** 4, '1.0 TB'], [1024 ** 5, '1024 TB'], [1024 ** 5 * 3, '3072 TB'],
  ];
  for (const [input, expected] of cases) {
    test(`${String(input)} → ${expected}`, () => assert.equal(formatBytes(input), expected));
  }
});

test('counts pick the singular only for exactly one, and "of" counts agree with the total', () => {
  const cases = [
    [plural(1, 'file'), '1 file'], [plural(0, 'file'), '0 files'], [plural(2, 'file'), '2 files'], [plural(5000, 'entry', 'entries'), '5,000 entries'],
    [ofTotal(1, 1, 'file'), '1 of 1 file'], [ofTotal(0, 1, 'file'), '0 of 1 file'], [ofTotal(1, 4, 'file'), '1 of 4 files'], [ofTotal(0, 0, 'file'), '0 of 0 files'],
  ];
  for (const [actual, expected] of cases) assert.equal(actual, expected);
});

test('times left read in minutes below an hour and in hours from one hour on', () => {
  const cases = [[0, '0 min'], [-3, '0 min'], [undefined, '0 min'], [1, '1 min'], [59, '59 min'], [59.2, '1 h'], [60, '1 h'], [61, '1 h 1 min'], [239, '3 h 59 min'], [240, '4 h'], [480, '8 h']];
  for (const [minutes, expected] of cases) assert.equal(formatMinutes(minutes), expected, String(minutes));
});

test('escapeHtml replaces the five markup characters and stringifies anything', () => {
  assert.equal(escapeHtml(`<a href="x" onclick='y'>&</a>`), '&lt;a href=&quot;x&quot; onclick=&#039;y&#039;&gt;&amp;&lt;/a&gt;');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(undefined), '');
  assert.equal(escapeHtml(42), '42');
  assert.equal(escapeHtml('\u202Eevil.exe'), '\u202Eevil.exe');
});

test('text from outside is set apart where it is a name, escaped, and shows each character that draws nothing as a mark', () => {
  const mark = (code, title) => `<span class="char-mark" title="${title}">${code}</span>`;
  const RLO = mark('U+202E', 'Right-to-left override');
  const PDI = mark('U+2069', 'Pop directional isolate');
  const cases = [
    [nameHtml('\u202Egpj.exe'), `<bdi>${RLO}gpj.exe</bdi>`],
    // A name's own pop cannot end the isolation it is kept in.
    [nameHtml('Studio\u2069\u202E'), `<bdi>Studio${PDI}${RLO}</bdi>`],
    [nameHtml('<b>&'), '<bdi>&lt;b&gt;&amp;</bdi>'],
    [nameHtml(null), '<bdi></bdi>'],
    [revealedNameHtml('a\u202Eb\u2066c\u200F'),
      `<bdi>a${RLO}b${mark('U+2066', 'Left-to-right isolate')}c${mark('U+200F', 'Right-to-left mark')}</bdi>`],
    [revealedNameHtml('x\u061C'), `<bdi>x${mark('U+061C', 'Arabic letter mark')}</bdi>`],
    [nameHtml('/a/\u202Eb', { breakAfter: '/' }), `<bdi>/<wbr>a/<wbr>${RLO}b</bdi>`],
    [textHtml('Laptop\u202E is online; <b>'), `Laptop${RLO} is online; &lt;b&gt;`],
    [textHtml('a < b'), 'a &lt; b'],
    [shownText('Studio\u2069\u202E'), 'Studio[U+2069][U+202E]'],
    [attributeText('"\u202Egpj.exe"'), '&quot;[U+202E]gpj.exe&quot;'],
    // Characters that draw nothing without steering the text: "Lap\u200Btop" never reads "Laptop".
    [nameHtml('Lap\u200Btop'), `<bdi>Lap${mark('U+200B', 'Zero width space')}top</bdi>`],
    [textHtml('Desk\u2060top\u00AD is online'), `Desk${mark('U+2060', 'Word joiner')}top${mark('U+00AD', 'Soft hyphen')} is online`],
    [nameHtml('\uFEFFa\u200Db\u180Ec'), `<bdi>${mark('U+FEFF', 'Zero width no-break space')}a${mark('U+200D', 'Zero width joiner')}b${mark('U+180E', 'Invisible character')}c</bdi>`],
    [nameHtml('tag\u{E0067}'), `<bdi>tag${mark('U+E0067', 'Invisible character')}</bdi>`],
    [shownText('Lap\u200Btop\u{E0067}'), 'Lap[U+200B]top[U+E0067]'],
    [attributeText('Lap\u034Ftop'), 'Lap[U+034F]top'],
    // Visible characters stay as they are, whatever their script.
    [nameHtml('café שלום 東京 😀'), '<bdi>café שלום 東京 😀</bdi>'],
  ];
  for (const [actual, expected] of cases) assert.equal(actual, expected);
  const label = named(['', ' / ', ''], 'Photos', '\u202E2026');
  const sentence = named`${'<Desk\u2069'} sends ${label} now`;
  // The plain sentence is what the backend is told, unchanged.
  assert.equal(sentence.text, '<Desk\u2069 sends Photos / \u202E2026 now');
  assert.equal(String(sentence), sentence.text);
  assert.equal(sentence.html, `<bdi>&lt;Desk${PDI}</bdi> sends <bdi>Photos</bdi> / <bdi>${RLO}2026</bdi> now`);
  assert.equal(sentence.isolatedText, '\u2068<Desk[U+2069]\u2069 sends \u2068Photos\u2069 / \u2068[U+202E]2026\u2069 now');
  assert.equal(textHtml(sentence), sentence.html);
  assert.equal(attributeText(sentence), escapeHtml(sentence.isolatedText));
});

// The backend's ShownText tests read the same cases: each line "text → shown", a code point written
// \u{XXXX}, a line starting "# " saying what the cases after it show.
const sharedCases = () => {
  const file = fileURLToPath(new URL('../../tests/platform/unicode/shown_text_cases.txt', import.meta.url));
  const withCodePoints = (written) => written.replace(/\\u\{([0-9A-F]+)\}/g, (_, hex) => String.fromCodePoint(Number.parseInt(hex, 16)));
  return fs.readFileSync(file, 'utf8').split('\n').flatMap((line, index) => {
    if (line === '' || line.startsWith('# ')) return [];
    const parts = line.split(' → ');
    assert.equal(parts.length, 2, `shown_text_cases.txt:${index + 1}`);
    return [{ line: index + 1, text: withCodePoints(parts[0]), shown: withCodePoints(parts[1]) }];
  });
};

test('what does a job where it stands stays plain, and the same characters anywhere else show as marks', () => {
  const cases = sharedCases();
  assert.ok(cases.length > 50, `only ${cases.length} cases read`);
  const titles = {
    'U+200B': 'Zero width space', 'U+200C': 'Zero width non-joiner', 'U+200D': 'Zero width joiner', 'U+2028': 'Line separator',
    'U+2029': 'Paragraph separator', 'U+FFF9': 'Interlinear annotation anchor', 'U+FFFA': 'Interlinear annotation separator',
    'U+FFFB': 'Interlinear annotation terminator', 'U+FFFC': 'Object replacement character', 'U+0000': 'Null',
    'U+000A': 'Line feed', 'U+000D': 'Carriage return',
  };
  const markup = (shown) => escapeHtml(shown)
    .replace(/\[(U\+[0-9A-F]+)\]/g, (_, code) => `<span class="char-mark" title="${titles[code] ?? 'Invisible character'}">${code}</span>`);
  for (const { line, text, shown } of cases) {
    const where = `shown_text_cases.txt:${line}`;
    assert.equal(shownText(text), shown, where);
    assert.equal(attributeText(text), escapeHtml(shown), where);
    assert.equal(nameHtml(text), `<bdi>${markup(shown)}</bdi>`, where);
    assert.equal(textHtml(text), markup(shown), where);
    assert.equal(hasUnseenCharacter(text), shown !== text, where);
  }
});

test('backend sentences lose one leading marker, never the blocked prefix', () => {
  const R = '__KEELWAYCOURIER_RETRYABLE__:';
  const D = '__KEELWAYCOURIER_RECIPIENT_DECLINED__:';
  const cases = [
    [`${R}Peer offline.`, 'Peer offline.'],
    [`${D}No.`, 'No.'],
    [`${R}${R}x`, `${R}x`],
    [`${D}${R}x`, `${R}x`],
    [`Busy ${R}x`, `Busy ${R}x`],
    ['Pre-transfer checks need attention: Disk full.', 'Pre-transfer checks need attention: Disk full.'],
    ['Plain.', 'Plain.'],
  ];
  for (const [input, expected] of cases) assert.equal(displaySentence(input), expected);
  assert.equal(errorText('__KEELWAYCOURIER_RETRYABLE__:Peer offline.'), 'Peer offline.');
  assert.equal(errorText(new Error('Choose either CSV or JSON')), 'Error: Choose either CSV or JSON');
});

describe('activity CSV', () => {
  test('formula guard and quoting, cell by cell', () => {
    const cases = [
      ['=SUM(A1)', `"'=SUM(A1)"`], ['+1', `"'+1"`], ['-x', `"'-x"`], ['@cmd', `"'@cmd"`],
      ['  \t\r\n-2', `"'  \t\r\n-2"`], ['a=b', '"a=b"'], ['say "hi"', '"say ""hi"""'], [undefined, '""'],
      [null, '""'], [0, '"0"'], [false, '"false"'], ['', '""'],
    ];
    for (const [input, expected] of cases) assert.equal(csvCell(input), expected, JSON.stringify(input));
  });

  test('starts with the byte order mark, has 16 columns and ends every line with CR LF', () => {
    const records = [
      { id: 'a', jobId: 'job-1', sourceName: '=cmd|calc', destinationName: 'Peer', nativeDirection: 'Sent', nativeMode: 'Sent', outcome: 'Failed', detail: 'He said "no"', fileCount: 2, totalBytes: 10, plannedFiles: 5, plannedBytes: 50, finishedAt: new Date('2026-01-02T03:04:05.006Z'), reused: { files: 1, bytes: 4 } },
      { id: 'b', sourceName: 'Photos', fileCount: 3, totalBytes: 30, destinationName: 'Backup', outcome: 'Completed', finishedAt: new Date('2026-01-01T00:00:00Z') },
    ];
    const text = activityCsv(records, '/recv');
    assert.ok(text.startsWith('\uFEFF"transferId","finishedAt","source"'));
    assert.ok(text.endsWith('\r\n'));
    const lines = text.slice(1).split('\r\n');
    assert.equal(lines.length, 4);
    assert.equal(lines[3], '');
    assert.equal(
      lines[1],
      `"job-1","2026-01-02T03:04:05.006Z","'=cmd|calc","Peer","outgoing","false","Failed","2","5","10","50","Sent","He said ""no""","","1","4"`,
    );
    // A browser-only record: planned figures fall back to the transferred ones, never "undefined".
    assert.equal(lines[2], `"b","2026-01-01T00:00:00.000Z","Photos","Backup","local","false","Completed","3","3","30","30","Local","","","0","0"`);
    assert.ok(!text.includes('undefined') && !text.includes('NaN'));
  });

  test('an incoming record without a path is located in the receive folder', () => {
    assert.equal(exportRecord({ id: 'r', nativeDirection: 'Received', finishedAt: new Date(0) }, '/recv').location, '/recv');
    assert.equal(exportRecord({ id: 's', nativeDirection: 'Sent', finishedAt: new Date(0) }, '/recv').location, '');
  });

  test('JSON export keeps every field with ISO times, two-space indent and a final line feed', () => {
    const now = new Date('2026-03-04T05:06:07.008Z');
    const text = activityJson([{ id: 'x', extra: 1, finishedAt: new Date('2026-01-01T00:00:00Z') }], now);
    assert.ok(text.endsWith('}\n'));
    assert.deepEqual(JSON.parse(text), { exportedAt: '2026-03-04T05:06:07.008Z', activity: [{ id: 'x', extra: 1, finishedAt: '2026-01-01T00:00:00.000Z' }] });
    assert.ok(text.includes('\n  "activity"'));
    assert.equal(activityExportName('csv', now), 'Halcyonbay-activity-2026-03-04.csv');
  });
});

describe('stored settings and records', () => {
  test('settings overlay defaults key by key', () => {
    const cases = [
      [null, { conflictRule: 'Ask me what to do', notifications: true, retentionDays: 90, reducedMotion: 'system' }],
      [{ notifications: false, retentionDays: '30' }, { conflictRule: 'Ask me what to do', notifications: false, retentionDays: '30', reducedMotion: 'system' }],
      [[1, 2], { conflictRule: 'Ask me what to do', notifications: true, retentionDays: 90, reducedMotion: 'system' }],
      ['text', { conflictRule: 'Ask me what to do', notifications: true, retentionDays: 90, reducedMotion: 'system' }],
    ];
    for (const [stored, expected] of cases) assert.deepEqual(overlaySettings(stored), expected);
  });

  test('retention keeps records at or after the cut-off', () => {
    const now = Date.parse('2026-06-01T00:00:00Z');
    const day = 86400000;
    const records = [0, 29, 30, 31, 364, 366].map((age) => ({ id: String(age), finishedAt: new Date(now - age * day) }));
    const kept = (days) => applyRetention(records, days, now).map((record) => record.id);
    assert.deepEqual(kept(30), ['0', '29', '30']);
    assert.deepEqual(kept('30'), ['0', '29', '30']);
    assert.deepEqual(kept(90), ['0', '29', '30', '31']);
    assert.deepEqual(kept('365'), ['0', '29', '30', '31', '364']);
    assert.deepEqual(kept('forever'), ['0', '29', '30', '31', '364', '366']);
    assert.deepEqual(kept('soon'), ['0', '29', '30', '31', '364', '366']);
  });

  test('read marks: text, no repeats, only present records, at most 1000 in list order', () => {
    const records = Array.from({ length: 1200 }, (_, i) => ({ id: `r${i}` }));
    assert.deepEqual(trimReadIds(['r1', 'r1', 'gone', 'r0'], records), ['r1', 'r0']);
    assert.deepEqual(trimReadIds([7], [{ id: 7 }]), ['7']);
    const kept = trimReadIds(records.map((record) => record.id), records);
    assert.equal(kept.length, 1000);
    assert.equal(kept[999], 'r999');
  });
});

describe('live rate', () => {
  const event = (status, payloadDelta = 0, extra = {}) => ({
    direction: 'Sent', jobId: 'job', status, payloadDelta, bytesDone: 0, totalBytes: 100e6, ...extra,
  });
  const feed = (steps) => {
    let rate = null;
    for (const [at, progress, paused] of steps) rate = updateRate(rate, progress, at, paused);
    return rate;
  };

  test('10 MB in 5 s shows about 2 MB/s, then waits for data 5 s after the last payload', () => {
    const steps = [[0, event('Transferring')]];
    for (let s = 1; s <= 5; s += 1) steps.push([s * 1000, event('Transferring', 2e6, { bytesDone: s * 2e6 })]);
    const rate = feed(steps);
    assert.equal(rateView(rate, 5000).speed, '1.9 MB/s');
    assert.deepEqual(rateView(rate, 10001), { speed: '—', eta: 'Waiting for data · estimate unavailable' });
  });

  test('the window opens where payload starts, not at the start of checking', () => {
    const rate = feed([
      [0, event('Checking')],
      [8000, event('Checking')],
      [9000, event('Transferring', 3e6, { bytesDone: 3e6 })],
      [11000, event('Transferring', 6e6, { bytesDone: 9e6 })],
    ]);
    // 9 MB moved between 8 s and 11 s: 3 MB/s, not 9 MB over 10 s.
    assert.equal(rateView(rate, 11000).speed, '2.9 MB/s');
  });

  test('phase texts, measuring, pause and time-left wording', () => {
    assert.deepEqual(rateView(null, 0), { speed: '—', eta: 'Measuring time remaining…' });
    const phases = {
      Completed: 'Complete', Checking: 'Checking files · estimate unavailable', Preparing: 'Preparing files · estimate unavailable',
      Connecting: 'Reconnecting · estimate unavailable', Paused: 'Paused by sender · estimate unavailable', Waiting: 'Waiting to reconnect',
      Blocked: 'Needs attention', Cancelled: 'Cancelled', Declined: 'Declined by recipient', Failed: 'Failed', Odd: 'Estimate unavailable',
    };
    for (const [status, eta] of Object.entries(phases)) {
      assert.deepEqual(rateView(feed([[0, event(status)]]), 0), { speed: '—', eta }, status);
    }
    const early = feed([[0, event('Transferring')], [1000, event('Transferring', 1e6)]]);
    assert.deepEqual(rateView(early, 1900), { speed: '—', eta: 'Measuring time remaining…' });
    assert.deepEqual(rateView(early, 1900, true), { speed: '—', eta: 'Paused · estimate unavailable' });
    const received = feed([[0, { ...event('Transferring'), direction: 'Received' }], [3000, { ...event('Transferring', 1e6), direction: 'Received' }]], true);
    assert.notEqual(rateView(received, 3000, true).eta, 'Paused · estimate unavailable');

    const eta = (remaining, perSecond) => {
      const steps = [[0, event('Transferring', 0, { totalBytes: remaining })]];
      for (let s = 1; s <= 10; s += 1) steps.push([s * 1000, event('Transferring', perSecond, { totalBytes: remaining })]);
      return rateView(feed(steps), 10000).eta;
    };
    assert.equal(eta(5400 * 1000, 1000), 'About 1.5 hr left');
    assert.equal(eta(61 * 1000, 1000), 'About 2 min left');
    assert.equal(eta(59 * 1000, 1000), 'About a minute left');
    const done = feed([[0, event('Transferring')], [3000, event('Transferring', 5, { bytesDone: 100, totalBytes: 100 })]]);
    assert.equal(rateView(done, 3000).eta, 'Waiting for final verification');
  });

  test('another job, a stall or a restarting status starts a new measurement', () => {
    const first = feed([[0, event('Transferring')], [3000, event('Transferring', 3e6)]]);
    const other = updateRate(first, { ...event('Transferring', 1e6), jobId: 'other' }, 3500);
    assert.equal(other.key, 'Sent:other');
    assert.equal(other.samples.length, 1);
    const back = updateRate(other, event('Transferring', 1e6), 4000);
    assert.equal(back.start, 4000);
    assert.equal(updateRate(back, event('Transferring', 1), 9001).start, 9001);
    const samples = feed(Array.from({ length: 200 }, (_, i) => [i * 100, event('Transferring', 10)])).samples;
    assert.ok(samples.length <= 41);
  });

  test('attempt labels', () => {
    assert.equal(transferAttemptLabel('', 0), '');
    assert.equal(transferAttemptLabel('abc'), 'Transfer abc');
    assert.equal(transferAttemptLabel('0123456789abcdef'), 'Transfer 01234567');
    assert.match(transferAttemptLabel('0123456789', 1_700_000_000), /^Transfer 01234567 · .+/);
    assert.equal(transferAttemptLabel('0123456789', 'later'), 'Transfer 01234567');
  });
});

describe('history records', () => {
  const base = { jobId: 'job-1', direction: 'Sent', sourceName: 'Photos', peerName: 'Laptop', bytesTransferred: 10, filesTransferred: 2, outcome: 'Completed', detail: '', finishedAt: 1000 };

  test('ids are stable without a record id, and planned figures fall back to the transferred ones', () => {
    const a = activityFromHistory(base);
    assert.equal(a.id, 'native-job-1-Sent-1000-Completed');
    assert.equal(activityFromHistory(base).id, a.id);
    assert.equal(a.plannedFiles, 2);
    assert.equal(a.plannedBytes, 10);
    assert.deepEqual(a.reused, { bytes: 0, files: 0 });
    assert.equal(activityFromHistory({ ...base, recordId: 'rec' }).id, 'native-rec');
    assert.equal(activityFromHistory({ ...base, scheduled: true }).nativeMode, 'Scheduled sent');
  });

  test('locations: own path, receive folder, or the schedule it came from', () => {
    const schedules = [
      { id: 'other', direction: 'Outgoing', sourceName: 'Photos', destinationName: 'Laptop', finishedAt: 1200, peerId: 'p', paths: ['/src/Photos'] },
    ];
    assert.equal(activityFromHistory({ ...base, localPath: '/here' }, { schedules }).localPath, '/here');
    assert.equal(activityFromHistory({ ...base, direction: 'Received' }, { receiveFolder: '/recv' }).localPath, '/recv');
    assert.equal(activityFromHistory({ ...base, direction: 'Received' }).destinationName, 'This device');
    assert.equal(activityFromHistory(base, { schedules }).localPath, '/src/Photos');
    assert.equal(activityFromHistory({ ...base, finishedAt: 2000 }, { schedules }).localPath, '');
  });

  test('a reload replaces backend records and keeps browser-only ones, newest first', () => {
    const browser = { id: 'uuid-1', finishedAt: new Date(1500 * 1000) };
    const stale = { id: 'native-old', finishedAt: new Date(9999 * 1000) };
    const merged = mergeHistory([base, { ...base, jobId: 'job-2', finishedAt: 2000 }], [stale, browser], {});
    assert.deepEqual(merged.map((record) => record.id), ['native-job-2-Sent-2000-Completed', 'uuid-1', 'native-job-1-Sent-1000-Completed']);
  });
});

test('percentages are 100 × done / total, rounded and kept within 0 to 100', () => {
  const cases = [
    [[1, 3], 33], [[2, 3], 67], [[3, 3], 100], [[4, 3], 100], [[-1, 3], 0], [['junk', 3], 0], [[5, 0], 0], [[5, 0, 100], 100],
    [[5, -1, 100], 100], [[5, 'junk'], 0], [[1, 200], 1], [[1, 201], 0],
  ];
  for (const [args, expected] of cases) assert.equal(percentOf(...args), expected, JSON.stringify(args));
});

describe('a chosen source', () => {
  test('sensitive names are judged on the lower-cased name only', () => {
    const flagged = ['.env', '.ENV', '.env.local', '.npmrc', 'server.pem', 'Deploy.KEY', 'id_rsa', 'my_private_key.txt'];
    const plain = ['env', 'x.env', '.envrc', 'id_rsa.pub', 'keys.txt', '.npmrc.bak', 'private-key', ''];
    for (const name of flagged) assert.equal(isSensitive(name), true, name);
    for (const name of plain) assert.equal(isSensitive(name), false, name);
  });

  test('display paths, desktop sensitive entries and skipped links', () => {
    assert.equal(filePath({ name: 'a.txt', webkitRelativePath: 'dir/a.txt', keelwayRelativePath: '/x' }), 'dir/a.txt');
    assert.equal(filePath({ name: 'a.txt', webkitRelativePath: '', keelwayRelativePath: '/x/a.txt' }), '/x/a.txt');
    assert.equal(filePath({ name: 'a.txt' }), 'a.txt');
    assert.deepEqual(nativeSensitiveEntries(['/home/u/.env', 'C:\\keys\\id_rsa', 'plain']), [
      { name: '.env', keelwayRelativePath: '/home/u/.env', size: 0 },
      { name: 'id_rsa', keelwayRelativePath: 'C:\\keys\\id_rsa', size: 0 },
      { name: 'plain', keelwayRelativePath: 'plain', size: 0 },
    ]);
    assert.deepEqual(splitSkippedLink('a · b · c'), { name: 'a', reason: 'b · c' });
    assert.deepEqual(splitSkippedLink('no reason'), { name: 'no reason', reason: '' });
  });

  test('source details, link plans and the linked notice', () => {
    const s = (linked, skipped) => ({ fileCount: 1, totalBytes: 2048, linkedFileCount: linked, skippedLinks: Array(skipped).fill('x · y') });
    const cases = [
      [s(0, 0), '1 file · 2.0 KB', '', null],
      [s(1, 0), '1 file · 2.0 KB · 1 linked file resolved', '1 linked file will be copied from the resolved source', '1 linked file resolved safely'],
      [s(2, 1), '1 file · 2.0 KB · 2 linked files resolved · 1 link skipped', '1 linked item will be skipped—review before starting', '1 linked item needs attention'],
      [s(2, 3), '1 file · 2.0 KB · 2 linked files resolved · 3 links skipped', '3 linked items will be skipped—review before starting', '3 linked items need attention'],
    ];
    for (const [summary, detail, plan, title] of cases) {
      assert.equal(nativeSourceDetail(summary), detail);
      assert.equal(linkPlan(summary), plan);
      assert.equal(linkedNotice(summary)?.title ?? null, title);
    }
  });

  test('a browser selection is named after its folder, its only file, or its count', () => {
    const f = (name, webkitRelativePath = '') => ({ name, webkitRelativePath });
    assert.equal(browserSourceName([f('a.txt', 'Album/raw/a.txt'), f('b.txt', 'Album/b.txt')]), 'Album');
    assert.equal(browserSourceName([f('a.txt')]), 'a.txt');
    assert.equal(browserSourceName([f('a.txt'), f('b.txt'), f('c.txt')]), '3 selected files');
    assert.equal(browserSourceName([]), '');
  });
});

describe('browser-only copy rules', () => {
  test('target paths drop empty, "." and ".." segments', () => {
    const cases = [
      ['a/b.txt', ['a', 'b.txt']], ['../../x.txt', ['x.txt']], ['a/./../b.txt', ['a', 'b.txt']], ['/abs//x', ['abs', 'x']],
      ['..', []], ['', []], ['a\\b.txt', ['a\\b.txt']],
    ];
    for (const [input, expected] of cases) assert.deepEqual(targetSegments(input), expected, input);
  });

  test('second copies are numbered before the extension; a leading dot is no extension', () => {
    const cases = [
      ['notes.txt', 2, 'notes (2).txt'], ['notes.txt', 3, 'notes (3).txt'], ['.env', 2, '.env (2)'], ['archive.tar.gz', 2, 'archive.tar (2).gz'],
      ['README', 2, 'README (2)'], ['.config.json', 2, '.config (2).json'],
    ];
    for (const [name, n, expected] of cases) assert.equal(numberedName(name, n), expected);
  });

  test('the service gets keep-both, skip-identical or ask', () => {
    assert.equal(serverConflictRule('Keep both files'), 'keep-both');
    assert.equal(serverConflictRule('Skip identical files'), 'skip-identical');
    assert.equal(serverConflictRule('Ask me what to do'), 'ask');
    assert.equal(serverConflictRule(undefined), 'ask');
  });
});

test('menus stay 8 px inside the window', () => {
  const view = { width: 1000, height: 700 };
  assert.deepEqual(placeBelow({ right: 600, bottom: 100 }, view, 200), { left: 380, top: 104 });
  assert.deepEqual(placeBelow({ right: 100, bottom: 100 }, view, 200), { left: 8, top: 104 });
  assert.deepEqual(placeBelow({ right: 1000, bottom: 600 }, view, 200), { left: 772, top: 492 });
  assert.deepEqual(placeAt(950, 680, view, 200), { left: 772, top: 492 });
  assert.deepEqual(placeAt(-20, -5, view, 200), { left: 8, top: 8 });
  assert.deepEqual(placeAt(300, 200, { width: 200, height: 150 }, 200), { left: 8, top: 8 }, 'a window smaller than the menu keeps its top left inside');
});

describe('notices that report a failure', () => {
  test('are told by their title', () => {
    const cases = [
      ['Could not cancel transfer', true], ['Transfer failed', true], ['Pairing failed', true], ['Local copy failed', true],
      ['Sharing remains off', true], ['Desktop service unavailable', true], ['Location unavailable', true],
      ['Transfer completed', false], ['Settings saved', false], ['Network sharing off', false], ['Pairing rejected', false],
      ['Destination selected', false], ['Failed transfers', false], ['Could notice', false], ['', false],
    ];
    for (const [title, failure] of cases) assert.equal(isFailureTitle(title), failure, title);
  });

  test('every notice that shows an error text has such a title', () => {
    const shown = [];
    for (const name of fs.readdirSync(jsDir).filter((file) => file.endsWith('.js'))) {
      const source = fs.readFileSync(path.join(jsDir, name), 'utf8');
      const titlesOf = (expression) => {
        // A title handed through a variable: the failure texts given to it in the same file.
        if (/^\w+$/.test(expression)) return [...source.matchAll(new RegExp(`${expression}: '([^']+)'`, 'g'))].map((m) => m[1]);
        // A literal, or the two literals a condition chooses between.
        const chosen = expression.includes('?') ? expression.slice(expression.indexOf('?') + 1) : expression;
        return [...chosen.matchAll(/'([^']+)'/g)].map((m) => m[1]);
      };
      for (const call of source.matchAll(/toast\(((?:(?!toast\()[^;])*?),\s*(?:errorText\(|messageOf\(|error\?*\.message)/g)) {
        const titles = titlesOf(call[1].trim());
        assert.ok(titles.length > 0, `${name}: a title this test cannot read: ${call[1]}`);
        for (const title of titles) shown.push([name, title]);
      }
    }
    assert.ok(shown.length > 40, `only ${shown.length} notices with an error text found`);
    for (const [name, title] of shown) assert.ok(isFailureTitle(title), `${name}: "${title}"`);
  });
});

test('operating-system names read as the user knows them; the stored ones stay as they are', () => {
  const cases = [['linux', 'Linux'], ['LINUX', 'Linux'], ['macos', 'macOS'], ['windows', 'Windows'], ['haiku', 'haiku'], ['', ''], [undefined, ''], ['constructor', 'constructor']];
  for (const [stored, shown] of cases) assert.equal(osName(stored), shown, String(stored));
});
