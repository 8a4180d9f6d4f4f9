// Every dialog at every size the window allows and every zoom from 100 % to 200 %
// (notice-walk.js), as notices come and go over it: it keeps its place, its size and its room, and
// no notice is drawn over it. Screenshots of one under notices at 980×680 and 150 % to 200 % land
// in build/ui-test-artifacts/.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, closePage, flush, screenshot } from './support/bench.js';
import { DIALOGS, hostileBackend } from './support/page-fixture.js';
import { CLOCK, WINDOWS, ZOOMS, afterFrames, at, dismissAll, longPath, raise } from './support/notice-walk.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

// The notices drawn over a part of the page: for each point of a grid over where a notice or
// their count lies over `box`, the title of the notice drawn topmost there, or "the count".
function noticesOver(box) {
  const seen = new Set();
  const notices = document.querySelector('.toasts');
  for (const part of notices.querySelectorAll('.toast, .notice-count')) {
    const over = part.getBoundingClientRect();
    const [left, right] = [Math.max(box.left, over.left), Math.min(box.right, over.right)];
    const [top, bottom] = [Math.max(box.top, over.top), Math.min(box.bottom, over.bottom)];
    for (let y = top + 1; y < bottom; y += 6) {
      for (let x = left + 1; x < right; x += 6) {
        const hit = document.elementFromPoint(x, y);
        if (notices.contains(hit)) seen.add(hit.closest('.toast')?.querySelector('strong').textContent ?? 'the count');
      }
    }
  }
  return [...seen].sort();
}

// Every dialog, as notices of every kind come and go over it (a short and a long info notice, a
// failure naming a long path, one with an ellipsis-free detail): it keeps its place and size from
// the moment it opened, it is as tall as its content or as the window allows less its margins
// and the line the notices give way to (it gives none of its room to them), no notice is drawn
// over any part of it, and its closing row, which holds its main action (every primary button),
// stays whole and on top.
describe('no notice coming or going moves a dialog, covers it or takes its room', () => {
  const notices = [
    ['Transfer completed', 'Holiday photos · 40 files'],
    ['Could not open file location', longPath(1)],
    ['Source selected', `${'x'.repeat(250)}.jpg`],
    ['Could not save connection', 'The device was forgotten meanwhile.'],
  ];
  // The dialog's box, whether it has its room, the notices drawn over it, the buttons of its
  // closing row that are not whole and on top, and its primary buttons outside that row.
  function dialogState(over) {
    const dialog = document.getElementById('modal-dialog');
    const box = dialog.getBoundingClientRect();
    const rows = document.querySelectorAll('#modal-content .dialog-actions');
    const closing = [...(rows[rows.length - 1]?.querySelectorAll('button') ?? [])];
    // A dialog without a closing row at all fails as one whose row is hidden.
    const hidden = closing.length === 0 ? ['(no closing row)'] : closing.filter((button) => {
      const edges = button.getBoundingClientRect();
      const points = [[edges.left + 3, edges.top + edges.height / 2], [edges.right - 3, edges.top + edges.height / 2], [edges.left + edges.width / 2, edges.top + 3], [edges.left + edges.width / 2, edges.bottom - 3]];
      return !points.every(([x, y]) => y >= 0 && y <= innerHeight && x >= 0 && x <= innerWidth && button.contains(document.elementFromPoint(x, y)));
    }).map((button) => button.textContent.trim());
    return {
      box: [box.left, box.top, box.width, box.height].map(Math.round),
      room: box.height >= Math.min(dialog.scrollHeight, innerHeight - 24 - 64) - 1,
      covered: over(box),
      hidden,
      astray: [...dialog.querySelectorAll('#modal-content button.primary')].filter((button) => !rows[rows.length - 1]?.contains(button)).map((button) => button.textContent.trim()),
    };
  }
  const state = (page) => page.evaluate(`(${dialogState})(${noticesOver})`);
  for (const window of WINDOWS) {
    for (const zoom of ZOOMS) {
      test(at(window, zoom), async () => {
        const [width, height] = window;
        const page = await bench.open({ responses: hostileBackend, viewport: { width, height }, zoom, clock: CLOCK });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        for (const [label, open] of Object.entries(DIALOGS)) {
          const where = `${label} at ${at(window, zoom)}`;
          await dismissAll(page);
          await open(page);
          await flush(page);
          await afterFrames(page);
          const opened = await state(page);
          assert.deepEqual({ room: opened.room, covered: opened.covered, hidden: opened.hidden, astray: opened.astray }, { room: true, covered: [], hidden: [], astray: [] }, `${where} as it opened`);
          for (const [title, detail] of notices) {
            await raise(page, title, detail);
            await page.clock.runFor(200);
            await afterFrames(page);
            assert.deepEqual(await state(page), opened, `${where}, under "${title}"`);
          }
          if (width === 980 && zoom >= 1.5 && label === 'connection settings') {
            await screenshot(page, `dialog-under-notices-${width}x${height}-${zoom * 100}`, { fullPage: false });
          }
          await page.clock.runFor(4200); // the info notices leave
          await afterFrames(page);
          assert.deepEqual(await state(page), opened, `${where}, the info notices gone`);
          await page.keyboard.press('Escape');
        }
        await closePage(page);
      });
    }
  }
});
