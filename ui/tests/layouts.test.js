// Every view, dialog and menu at three window sizes: nothing wider than the window, with a
// screenshot of each in build/ui-test-artifacts/. From the smallest window up, every view keeps
// its layout: the top bar and the headers keep their buttons on the title's line, and a long
// Activity list keeps its columns (layoutProblems).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, closePage, flush, screenshot } from './support/bench.js';
import { DIALOGS, MENUS, VIEWS, closeMenu, hostileBackend, noOverflow, showView } from './support/page-fixture.js';
import { layoutProblems } from './support/layout-check.js';
import { failedSendSchedules, longHistory } from './support/long-history.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

describe('layouts', () => {
  const sizes = [[1320, 860], [980, 680], [320, 640]];
  for (const [width, height] of sizes) {
    test(`${width}×${height}: no view, dialog or menu is wider than the window`, async () => {
      const page = await bench.open({ responses: hostileBackend, viewport: { width, height } });
      for (const view of VIEWS) {
        await showView(page, view);
        await noOverflow(page, `${view} at ${width}`);
        await screenshot(page, `${view}-${width}x${height}`);
      }
      for (const [label, open] of Object.entries(DIALOGS)) {
        await open(page);
        await flush(page);
        await noOverflow(page, `${label} at ${width}`);
        const box = await page.locator('#modal-dialog').boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= width + 0.5, `${label} dialog fits at ${width}`);
        await screenshot(page, `dialog-${label.replace(/\s+/g, '-')}-${width}x${height}`, { fullPage: false });
        await page.keyboard.press('Escape');
      }
      for (const [label, open] of Object.entries(MENUS)) {
        await open(page);
        await noOverflow(page, `${label} at ${width}`);
        const box = await page.locator('.context-menu:not([hidden])').boundingBox();
        assert.ok(box.x >= 8 && box.x + box.width <= width - 8 + 0.5 && box.y >= 8 && box.y + box.height <= height - 8 + 0.5, `${label} fits at ${width}`);
        await screenshot(page, `menu-${label.replace(/\s+/g, '-')}-${width}x${height}`, { fullPage: false });
        await closeMenu(page);
      }
      await closePage(page);
    });
  }
});

describe('every view keeps its layout from the smallest window up', () => {
  const history = longHistory(60, Math.floor(Date.now() / 1000));
  const responses = { get_transfer_history: { value: history }, get_scheduled_transfers: { value: failedSendSchedules(history) } };
  // The window's smallest and first sizes, and both sides of the width where Activity rows fold.
  const sizes = [[980, 680], [1180, 760], [1181, 760], [1320, 860], [1600, 900]];
  for (const [width, height] of sizes) {
    test(`${width}×${height}`, async () => {
      const page = await bench.open({ responses, viewport: { width, height } });
      for (const view of VIEWS) {
        await showView(page, view);
        assert.deepEqual(await page.evaluate(layoutProblems), [], `${view} at ${width}×${height}`);
      }
      await showView(page, 'activity');
      await screenshot(page, `activity-long-${width}x${height}`, { fullPage: false });
      await closePage(page);
    });
  }
});
