// The page's own store: defaults, old and corrupt values, retention at start, the read-mark cap,
// a store that refuses writes, and the bounded folder cache.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, closePage, toasts } from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const DAY = 86400000;
const pageState = (page) => page.evaluate(async () => {
  const { page: state } = await import('/js/state.js');
  return { settings: state.settings, ids: state.activityRecords.map((r) => r.id), read: state.activityReadState, past: state.pastSchedules.length };
});
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const record = (id, ageDays) => ({
  id, sourceName: id, fileCount: 1, totalBytes: 1, destinationName: 'd', outcome: 'Completed',
  finishedAt: new Date(Date.now() - ageDays * DAY).toISOString(),
});

describe('reading the store', () => {
  const cases = [
    ['empty store', {}, { conflictRule: 'Ask me what to do', notifications: true, retentionDays: 90, reducedMotion: 'system' }, []],
    ['old settings without motion', { keelwayCourierSettings: { notifications: false, retentionDays: '365', conflictRule: 'Keep both files' } },
      { conflictRule: 'Keep both files', notifications: false, retentionDays: '365', reducedMotion: 'system' }, []],
    ['corrupt settings and activity', { keelwayCourierSettings: '{"notif', keelwayCourierActivity: 'not json', keelwayCourierActivityRead: '{"ids": 5}' },
      { conflictRule: 'Ask me what to do', notifications: true, retentionDays: 90, reducedMotion: 'system' }, []],
    ['null values and stray entries', { keelwayCourierSettings: 'null', keelwayCourierActivity: [null, 3, 'x', record('kept', 1)] },
      { conflictRule: 'Ask me what to do', notifications: true, retentionDays: 90, reducedMotion: 'system' }, ['kept']],
  ];
  for (const [name, storage, settings, ids] of cases) {
    test(name, async () => {
      const page = await bench.open({ desktop: false, storage });
      const state = await pageState(page);
      assert.deepEqual(state.settings, settings);
      assert.deepEqual(state.ids, ids);
      assert.equal(await page.isVisible('#activity-nav-count'), false);
      await closePage(page);
    });
  }

  test('retention applies at start: 30 days drops a 31-day-old record, forever keeps it', async () => {
    const records = [record('new', 1), record('month', 31), record('year', 400)];
    for (const [retentionDays, ids] of [['30', ['new']], [90, ['new', 'month']], ['forever', ['new', 'month', 'year']]]) {
      const page = await bench.open({ desktop: false, storage: { keelwayCourierSettings: { retentionDays }, keelwayCourierActivity: records } });
      assert.deepEqual((await pageState(page)).ids, ids, String(retentionDays));
      assert.deepEqual(JSON.parse(await stored(page, 'keelwayCourierActivity')).map((r) => r.id), ids);
      await closePage(page);
    }
  });

  test('reduced motion from the store marks the root', async () => {
    const page = await bench.open({ desktop: false, storage: { keelwayCourierSettings: { reducedMotion: 'reduce' } } });
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('force-reduced-motion')), true);
    await closePage(page);
  });
});

describe('read marks', () => {
  test('a first start takes stock: nothing counts as unread', async () => {
    const page = await bench.open({ desktop: false, storage: { keelwayCourierActivity: [record('a', 1), record('b', 1)] } });
    const state = await pageState(page);
    assert.deepEqual(state.read, { initialized: true, ids: ['a', 'b'] });
    assert.equal(await page.isVisible('#activity-nav-count'), false);
    await closePage(page);
  });

  test('1200 records: 1000 marks kept in list order, the rest never light the badge', async () => {
    const records = Array.from({ length: 1200 }, (_, i) => record(`r${i}`, 1));
    const page = await bench.open({ desktop: false, storage: { keelwayCourierActivity: records, keelwayCourierActivityRead: { initialized: true, ids: [] } } });
    assert.equal(await page.textContent('#activity-nav-count'), '99+');
    assert.equal(await page.getAttribute('#activity-nav-count', 'aria-label'), '1,000 unread transfers');
    await page.click('.nav-button[data-view="activity"]');
    const state = await pageState(page);
    assert.equal(state.read.ids.length, 1000);
    assert.equal(state.read.ids[999], 'r999');
    assert.equal(await page.isVisible('#activity-nav-count'), false);
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.started === 'true');
    assert.equal(await page.isVisible('#activity-nav-count'), false);
    await closePage(page);
  });
});

describe('a store that refuses writes', () => {
  const refuse = (page) => page.evaluate(() => {
    Storage.prototype.setItem = function refuse() {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
  });

  test('settings stay in force for this window and the user is told', async () => {
    const page = await bench.open({ desktop: false, hash: '#settings' });
    await refuse(page);
    await page.click('[data-settings-section="app"]');
    await page.selectOption('#motion-setting', 'reduce');
    await page.click('#save-settings');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('force-reduced-motion')), true);
    assert.equal((await pageState(page)).settings.reducedMotion, 'reduce');
    const shown = await toasts(page);
    assert.ok(shown.some((text) => text.startsWith('Settings not stored')), shown.join());
    assert.ok(!shown.some((text) => text.startsWith('Settings saved')));
    assert.equal(await page.isEnabled('#save-settings'), true);
    await closePage(page);
  });

  test('records stay on the page and the refusal is told once, not on every write', async () => {
    const page = await bench.open({ desktop: false, hash: '#activity', storage: { keelwayCourierActivity: [record('a', 1)] } });
    await refuse(page);
    await page.evaluate(async () => {
      const copy = await import('/js/local-copy.js');
      for (let i = 0; i < 3; i += 1) copy.recordActivity({ sourceName: `copy ${i}`, fileCount: 1, totalBytes: 5, destinationName: 'd', startedAt: Date.now() }, 'Completed', '');
    });
    assert.equal((await pageState(page)).ids.length, 4);
    assert.equal(await page.locator('#activity-list li').count(), 4);
    assert.deepEqual(await toasts(page), ['Activity not storedThis browser refused to store the Activity list; it stays in this window until Halcyonbay closes.']);
    await closePage(page);
  });
});

test('the folder cache stays bounded and makes room when the store is full', async () => {
  const page = await bench.open({ desktop: false });
  const result = await page.evaluate(async () => {
    const storage = await import('/js/storage.js');
    for (let i = 0; i < storage.FOLDER_CACHE_LIMIT + 25; i += 1) {
      storage.writeFolderListCache(storage.KEYS.folderList('peer', 'dest', `dir${i}`), { entries: [], i });
    }
    const keys = () => Object.keys(localStorage).filter((key) => key.startsWith('keelwayCourierFolderList:'));
    const afterFill = keys().length;
    const oldestGone = localStorage.getItem(storage.KEYS.folderList('peer', 'dest', 'dir0')) === null;
    // A store that refuses another listing while more than 150 are kept.
    const real = Storage.prototype.setItem;
    Storage.prototype.setItem = function limited(key, value) {
      if (key.startsWith('keelwayCourierFolderList:') && keys().length > 150) throw new DOMException('full', 'QuotaExceededError');
      return real.call(this, key, value);
    };
    const stored = storage.writeFolderListCache(storage.KEYS.folderList('peer', 'dest', 'new'), { entries: [] });
    Storage.prototype.setItem = real;
    return { afterFill, oldestGone, stored, afterFull: keys().length, order: JSON.parse(localStorage.getItem(storage.KEYS.folderListOrder)).length };
  });
  assert.deepEqual(result, { afterFill: 200, oldestGone: true, stored: true, afterFull: 100, order: 100 });
  await closePage(page);
});

test('a remembered destination stored as plain text is that id at its top', async () => {
  const page = await bench.open({
    desktop: false,
    storage: { 'keelwayCourierDestination:p1:*': 'dest-7', 'keelwayCourierDestination:p1:Photos': '"dest-8"', 'keelwayCourierDestination:p2:*': { id: 'd', relativePath: 'a/b' } },
  });
  const values = await page.evaluate(async () => {
    const { readRememberedDestination } = await import('/js/storage.js');
    return [readRememberedDestination('p1', ''), readRememberedDestination('p1', 'Photos'), readRememberedDestination('p2'), readRememberedDestination('p3')];
  });
  assert.deepEqual(values, [{ id: 'dest-7', relativePath: '' }, { id: 'dest-8', relativePath: '' }, { id: 'd', relativePath: 'a/b' }, null]);
  await closePage(page);
});
