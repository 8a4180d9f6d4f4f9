// Notices at every size the window allows and every zoom from 100 % to 200 % (notice-walk.js):
// nothing under the pointer moves as notices come and go, and the next click lands where it was
// aimed; where a dialog and the notices cannot stand side by side the notices give way to their
// count, which opens them; every view's end is clear of the notices at their fullest; and each
// notice shows two lines of its detail at least. Screenshots of the count and of the notices it
// opened over a dialog at 980×680 land in build/ui-test-artifacts/.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, closePage, flush, screenshot } from './support/bench.js';
import { DIALOGS, VIEWS, hostileBackend, showView } from './support/page-fixture.js';
import { failedSendSchedules, longHistory } from './support/long-history.js';
import { CLOCK, WINDOWS, ZOOMS, afterFrames, at, dismissAll, longPath, raise } from './support/notice-walk.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

// Below this width in CSS pixels a dialog and the notices cannot stand side by side.
const NARROW = 974;

// The pointer rests on failure A's Dismiss, with an info notice shown before A (below it) and
// failure B after it (above), as notices of every kind come and go: A's Dismiss stays where it
// is, and a click there dismisses A and nothing else. A dismissed notice leaves its place empty
// while the pointer stays, so a second click there dismisses nothing. (In a window too low for
// the three, B sends the info notice away for room as it comes, whose place stays empty the same
// way.)
describe('a notice under the pointer stays there, and the next click lands on it', () => {
  const A = 'report-1.pdf';
  const B = 'report-2.pdf';
  const events = [
    ['a failure arrives', (page) => raise(page, 'Transfer failed', 'The other computer stopped answering.')],
    ['a failure of the same title arrives', (page) => raise(page, 'Could not open file location', longPath(3))],
    ['an info notice arrives', (page) => raise(page, 'Source selected', 'Holiday photos · 40 files')],
    ['the same failure again takes its place', (page) => raise(page, 'Could not open file location', longPath(1))],
    ['the info notice leaves by its clock', (page) => page.clock.runFor(4200)],
    ['the info notice is sent away early for room', async (page) => {
      for (let n = 1; n <= 6; n += 1) await raise(page, `Destination ${n} selected`, 'Laptop · Received');
    }],
  ];
  const shown = (page) => page.locator('.toast:not(.leaving) p').allTextContents();
  const dismissOf = (page, text) => page.locator('.toast:not(.leaving)', { hasText: text }).locator('.toast-dismiss');
  // The notices as this walk starts them, and the pointer resting on A's Dismiss, scrolled into the
  // list's view as a user would.
  const restOnA = async (page) => {
    await dismissAll(page);
    await raise(page, 'Transfer completed', 'Holiday photos · 40 files · Laptop');
    await raise(page, 'Could not open file location', longPath(1));
    await raise(page, 'Could not open file location', longPath(2));
    await afterFrames(page);
    await dismissOf(page, A).scrollIntoViewIfNeeded();
    const box = await dismissOf(page, A).boundingBox();
    const aim = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(...aim);
    await afterFrames(page);
    return { box: await dismissOf(page, A).boundingBox(), aim };
  };
  for (const window of WINDOWS) {
    for (const zoom of [1, 1.5, 2]) {
      test(at(window, zoom), async () => {
        const [width, height] = window;
        const page = await bench.open({ viewport: { width, height }, zoom, clock: CLOCK });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        for (const [label, event] of events) {
          const where = `${label} at ${at(window, zoom)}`;
          const { box, aim } = await restOnA(page);
          await event(page);
          await page.clock.runFor(200);
          await afterFrames(page);
          assert.deepEqual(await dismissOf(page, A).boundingBox(), box, `${where}: A stays under the pointer`);
          await page.mouse.click(...aim);
          await page.clock.runFor(200);
          const after = await shown(page);
          assert.ok(!after.some((text) => text.includes(A)), `${where}: the click dismissed A`);
          assert.ok(after.some((text) => text.includes(B)), `${where}: and not B`);
        }
        const where = `a dismissed failure at ${at(window, zoom)}`;
        const { aim } = await restOnA(page);
        await page.mouse.click(...aim);
        await page.clock.runFor(400);
        const bBox = await dismissOf(page, B).boundingBox();
        await page.mouse.click(...aim);
        await page.clock.runFor(400);
        assert.ok((await shown(page)).some((text) => text.includes(B)), `${where}: a second click dismissed nothing`);
        assert.deepEqual(await dismissOf(page, B).boundingBox(), bBox, `${where}: B stays`);
        await page.mouse.move(1, 1);
        await afterFrames(page);
        assert.equal(await page.locator('.toast.leaving').count(), 0, `${where}: the empty place goes once the pointer left`);
        await closePage(page);
      });
    }
  }
});

// While the pointer rests on a failure's Dismiss, what arrives is seen and nothing shown moves:
// each arriving notice is drawn wholly in the list's view, the failure stays under the pointer,
// and the places notices leave empty are reused and stay within one room's worth of content
// beyond what the notices shown need. Two streams: an info notice every 2 s for 40 s, which leaves
// by its clock; and rounds in which a failure and an info notice arrive, the info notice leaves
// and the previous failure is dismissed from the keyboard.
describe('what arrives while the pointer rests on the notices is seen', () => {
  const STREAMS = {
    'an info notice every 2 s': {
      rounds: 20,
      round: async (page, n, arrived) => {
        await raise(page, `Destination ${n} selected`, 'Laptop · Received');
        await arrived(`Destination ${n} selected`);
        await page.clock.runFor(2000);
      },
    },
    'a failure and an info notice each round, the previous failure dismissed': {
      rounds: 8,
      round: async (page, n, arrived) => {
        await raise(page, 'Could not retry send', `retry-${n}.pdf is not there any more.`);
        await arrived(`retry-${n}.pdf`);
        await raise(page, 'Send queued for retry', `Continuing retry-${n}.pdf from the receiver's saved checkpoint.`);
        await arrived('Send queued for retry');
        await page.clock.runFor(4200);
        await page.evaluate((m) => {
          const previous = [...document.querySelectorAll('.toast:not(.leaving)')].find((notice) => notice.textContent.includes(`retry-${m}.pdf is not`));
          previous?.querySelector('.toast-dismiss').click();
        }, n - 1);
        await page.clock.runFor(400);
      },
    },
  };
  // The arrived notice's box against the list's view, the room empty places take, and the content's
  // height beyond what the notices shown need.
  const measure = (page, text) =>
    page.evaluate((t) => {
      const list = document.querySelector('#notice-list');
      const room = list.getBoundingClientRect();
      const notice = [...list.querySelectorAll('.toast:not(.leaving)')].find((each) => each.textContent.includes(t));
      const box = notice.getBoundingClientRect();
      const live = [...list.querySelectorAll('.toast:not(.leaving)')];
      const need = live.reduce((sum, each) => sum + each.offsetHeight + 8, -8);
      return {
        inView: room.top >= 0 && box.top >= room.top - 0.5 && box.bottom <= room.bottom + 0.5,
        beyond: list.scrollHeight - need,
        room: list.clientHeight,
      };
    }, text);
  for (const [name, { rounds, round }] of Object.entries(STREAMS)) {
    for (const window of WINDOWS) {
      for (const zoom of [1, 1.5, 2]) {
        test(`${name} at ${at(window, zoom)}`, async () => {
          const [width, height] = window;
          const page = await bench.open({ viewport: { width, height }, zoom, clock: CLOCK });
          await page.emulateMedia({ reducedMotion: 'reduce' });
          await raise(page, 'Could not open file location', longPath(1));
          await afterFrames(page);
          const rest = page.locator('.toast', { hasText: 'report-1.pdf' }).locator('.toast-dismiss');
          const box = await rest.boundingBox();
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          await afterFrames(page);
          for (let n = 2; n < rounds + 2; n += 1) {
            const arrived = async (text) => {
              await afterFrames(page);
              const where = `round ${n}, ${text} at ${at(window, zoom)}`;
              const { inView, beyond, room } = await measure(page, text);
              assert.ok(inView, `${where}: drawn in the list's view`);
              assert.ok(beyond <= room, `${where}: ${beyond} px of content beyond what the notices need, in a room of ${room} px`);
              assert.deepEqual(await rest.boundingBox(), box, `${where}: the failure stays under the pointer`);
            };
            await round(page, n, arrived);
          }
          await closePage(page);
        });
      }
    }
  }
});

// With the notices at their fullest (more failures naming long paths than their room holds, and
// an info notice), each view scrolled to its end shows every one of its controls clear of them,
// and each notice in view shows at least two lines of its detail.
// On a paused clock, the info notice stays however long the walk takes on a loaded machine.
describe('every view\'s end is clear of the notices, and each notice shows two lines of its detail', () => {
  const history = longHistory(12, Math.floor(CLOCK / 1000));
  const responses = { get_transfer_history: { value: history }, get_scheduled_transfers: { value: failedSendSchedules(history) } };
  for (const window of WINDOWS) {
    for (const zoom of ZOOMS) {
      test(at(window, zoom), async () => {
        const [width, height] = window;
        const page = await bench.open({ responses, viewport: { width, height }, zoom, clock: CLOCK });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        for (const n of [1, 2, 3, 4]) await raise(page, 'Could not open file location', longPath(n));
        await raise(page, 'Source selected', `${'x'.repeat(250)}.jpg`);
        // Rows far off screen skip their layout until a frame finds them near; on a paused clock
        // every row is laid out, so that the end of each view is where it settles.
        await page.addStyleTag({ content: '.activity-row { content-visibility: visible !important; }' });
        for (const view of VIEWS) {
          await showView(page, view);
          await page.evaluate(() => window.scrollTo({ top: document.documentElement.scrollHeight, behavior: 'instant' }));
          await afterFrames(page);
          const covered = await page.evaluate(() => {
            const notices = document.querySelector('.toasts');
            const controls = document.querySelectorAll('.view.active :is(button, input, select, a[href], [tabindex="0"])');
            return [...controls].filter((control) => {
              const box = control.getBoundingClientRect();
              const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
              return box.width > 0 && y >= 0 && y < innerHeight && notices.contains(document.elementFromPoint(x, y));
            }).map((control) => control.id || control.getAttribute('aria-label') || control.textContent.trim().slice(0, 40));
          });
          assert.deepEqual(covered, [], `${view} at ${at(window, zoom)}`);
        }
        const lines = await page.evaluate(() => [...document.querySelectorAll('.toast p')].map((told) => {
          const { lineHeight } = getComputedStyle(told);
          return Math.round((told.clientHeight / parseFloat(lineHeight)) * 10) / 10;
        }));
        assert.ok(lines.length === 5 && lines.every((count) => count >= 2), `lines of each detail at ${at(window, zoom)}: ${lines}`);
        await closePage(page);
      });
    }
  }
});

// Where the window is too narrow for a dialog and the notices side by side, the notices give way
// to one line below the dialog that counts them and names the newest failure: they are drawn
// nowhere, still read out, and the dialog keeps its place. A click on the count opens them over
// the dialog and they work there; a second click, or Escape on the count, closes them again; the
// keyboard reaches them from the dialog. Closed, the dialog leaves them at their corner, and the
// next dialog finds them given way again.
describe('beside a dialog in a narrow window the notices give way to their count, which opens them', () => {
  const narrow = WINDOWS.flatMap((window) => ZOOMS.map((zoom) => [window, zoom])).filter(([[width], zoom]) => width / zoom < NARROW);
  for (const [window, zoom] of narrow) {
    test(at(window, zoom), async () => {
      const [width, height] = window;
      const page = await bench.open({ viewport: { width, height }, zoom, clock: CLOCK });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const dialogBox = () => page.locator('#modal-dialog').boundingBox();
      const count = page.locator('#notice-count');
      const drawn = () => page.evaluate(() => {
        const titles = new Set();
        for (const notice of document.querySelectorAll('.toast:not(.leaving)')) {
          const box = notice.querySelector('strong').getBoundingClientRect();
          if (notice.contains(document.elementFromPoint(box.left + 4, box.top + box.height / 2))) titles.add(notice.querySelector('strong').textContent);
        }
        return [...titles].sort();
      });
      await page.click('#network-toggle');
      await afterFrames(page);
      const opened = await dialogBox();
      await raise(page, 'Could not open file location', longPath(1));
      await raise(page, 'Sharing remains off', 'No IPv4 address is available.');
      await raise(page, 'Transfer completed', 'Holiday photos · 40 files');
      await afterFrames(page);
      assert.equal(await count.isVisible(), true);
      assert.equal(await count.textContent(), '3 notices · Sharing remains off');
      assert.equal(await count.getAttribute('aria-expanded'), 'false');
      assert.deepEqual(await drawn(), [], 'no notice is drawn');
      assert.deepEqual(await dialogBox(), opened, 'the dialog stays');
      const countBox = await count.boundingBox();
      assert.ok(countBox.y >= opened.y + opened.height, 'the count lies below the dialog');
      const read = await page.locator('#toast-alerts').ariaSnapshot();
      assert.ok(read.includes('Sharing remains off') && read.includes('report-1.pdf'), read);
      if (width === 980) await screenshot(page, `notices-given-way-${width}x${height}-${zoom * 100}`, { fullPage: false });

      await count.click();
      await afterFrames(page);
      assert.equal(await count.getAttribute('aria-expanded'), 'true');
      assert.ok((await drawn()).includes('Transfer completed'), 'the newest is drawn, on top');
      if (width === 980) await screenshot(page, `notices-opened-${width}x${height}-${zoom * 100}`, { fullPage: false });
      await page.locator('.toast', { hasText: 'Sharing remains off' }).locator('.toast-dismiss').click();
      await page.mouse.move(1, 1);
      await page.clock.runFor(400);
      assert.equal(await count.textContent(), '2 notices · Could not open file location');
      assert.equal(await page.isVisible('#modal-backdrop'), true, 'the dialog stays open');
      assert.deepEqual(await dialogBox(), opened);
      await count.click();
      await afterFrames(page);
      assert.deepEqual([await count.getAttribute('aria-expanded'), await drawn()], ['false', []], 'closed by a second click');

      await count.click();
      await count.focus();
      await page.keyboard.press('Escape');
      await afterFrames(page);
      assert.deepEqual([await count.getAttribute('aria-expanded'), await drawn()], ['false', []], 'closed by Escape');
      assert.equal(await page.isVisible('#modal-backdrop'), true, 'Escape on the count leaves the dialog');

      await page.focus('#modal-title');
      let reached = null;
      for (let tab = 0; tab < 20 && !reached; tab += 1) {
        await page.keyboard.press('Tab');
        reached = await page.evaluate(() => document.activeElement.closest('.toast')?.querySelector('strong').textContent ?? null);
      }
      assert.equal(reached, 'Could not open file location', 'the keyboard reaches the notices');
      await afterFrames(page);
      assert.ok((await drawn()).includes('Could not open file location'), 'and shows them');

      await count.click();
      await page.evaluate(async () => (await import('/js/dialog-host.js')).closeDialog(document.querySelector('#modal-content > *')));
      await afterFrames(page);
      assert.equal(await count.isVisible(), false);
      assert.ok((await drawn()).includes('Could not open file location'), 'without a dialog the notices show at their corner');
      await page.click('#network-toggle');
      await afterFrames(page);
      assert.deepEqual([await count.getAttribute('aria-expanded'), await drawn()], ['false', []], 'the next dialog finds them given way');
      await closePage(page);
    });
  }
});

// The keyboard on the count over a dialog, the last notice leaves by its clock and the count with
// it: the keyboard lands on the notices' list, where it stood, whose ring shows in the window from
// the moment the notice starts to fade, over nothing it takes the pointer from once it faded, and
// Escape there leaves the dialog.
describe('the keyboard on the count lands on the notices\' list as the last notice leaves', () => {
  const ring = (page) => page.evaluate(() => {
    const list = document.activeElement;
    const { outlineStyle, outlineWidth } = getComputedStyle(list);
    const box = list.getBoundingClientRect();
    return {
      on: list.matches('.toasts'),
      drawn: outlineStyle !== 'none' && parseFloat(outlineWidth) > 0,
      room: box.height >= 20 && box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth,
      takesThePointer: list.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)),
    };
  });
  // Each moment after the notice's four seconds ran out, and whether the notice is still fading.
  const MOMENTS = [['as it fades', 0, true], ['once it faded', 300, false]];
  for (const [window, zoom] of [[[980, 680], 1.5], [[1280, 800], 2]]) {
    test(at(window, zoom), async () => {
      const [width, height] = window;
      const page = await bench.open({ viewport: { width, height }, zoom, clock: CLOCK });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.click('#network-toggle');
      await raise(page, 'Transfer completed', 'Holiday photos · 40 files');
      await afterFrames(page);
      await page.focus('#notice-count');
      await page.clock.runFor(3900);
      for (const [moment, ms, fading] of MOMENTS) {
        await page.clock.runFor(ms);
        assert.equal(await page.isVisible('#notice-count'), false, `${moment}: the count left with the last notice`);
        assert.equal(await page.evaluate(() => Boolean(document.querySelector('.toast.leaving'))), fading, `${moment}: the notice is ${fading ? '' : 'no longer '}fading`);
        assert.deepEqual(await ring(page), { on: true, drawn: true, room: true, takesThePointer: fading }, `${moment}: the keyboard is on the notices' list, whose ring shows`);
      }
      await page.keyboard.press('Escape');
      await afterFrames(page);
      assert.equal(await page.isVisible('#modal-backdrop'), true, 'Escape there leaves the dialog');
      await closePage(page);
    });
  }
});

// The pointer rests on the page just above the notices, in their column, as notices arrive: none
// comes over what it rests on or near it, each arriving one is seen on top of the list, the older
// a scroll away; where less than a title line is left below the pointer, the notices show above
// it; once the pointer moved away the list takes its whole room again, in its corner.
describe('a notice arriving under the pointer resting above the notices comes clear of it', () => {
  // What shows as the pointer comes to rest, and how far above the list's top edge it rests.
  const rests = [
    ['a failure shown, 4 px above it', 'failure', 4],
    ['an info notice shown, 1 px above it', 'info', 1],
    ['nothing shown, at the list\'s edge', null, 0],
    ['nothing shown, 12 px above', null, 12],
    ['nothing shown, 36 px above', null, 36],
  ];
  for (const window of WINDOWS) {
    for (const zoom of [1, 1.5, 1.75, 2]) {
      test(at(window, zoom), async () => {
        const [width, height] = window;
        const page = await bench.open({ viewport: { width, height }, zoom, clock: CLOCK });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        for (const [name, shown, offset] of rests) {
          await dismissAll(page);
          if (shown === 'failure') await raise(page, 'Could not open file location', longPath(1));
          if (shown === 'info') await raise(page, 'Source selected', '');
          await afterFrames(page);
          const aim = await page.evaluate((by) => {
            const box = document.querySelector('#notice-list').getBoundingClientRect();
            return [Math.round(box.left + box.width / 2), Math.round(box.top - by)];
          }, offset);
          await page.mouse.move(...aim);
          await afterFrames(page);
          const under = () => page.evaluate(([x, y]) => {
            const element = document.elementFromPoint(x, y);
            return element.closest('.toasts') ? 'a notice' : element.outerHTML.slice(0, 80);
          }, aim);
          const before = await under();
          // Seen: its title wholly in the list's view and on top there; clear: no part of it drawn
          // nearer than 4 px to the pointer.
          const looks = (title) => page.evaluate(([t, [x, y]]) => {
            const list = document.querySelector('#notice-list').getBoundingClientRect();
            const notice = [...document.querySelectorAll('.toast:not(.leaving)')].find((each) => each.querySelector('strong').textContent === t);
            const box = notice.querySelector('strong').getBoundingClientRect();
            const drawn = notice.getBoundingClientRect();
            const [top, bottom] = [Math.max(drawn.top, list.top), Math.min(drawn.bottom, list.bottom)];
            return {
              seen: box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5 && notice.contains(document.elementFromPoint(box.left + 4, box.top + box.height / 2)),
              clear: bottom <= top || x <= drawn.left - 4 || x >= drawn.right + 4 || bottom <= y - 4 || top >= y + 4,
            };
          }, [title, aim]);
          for (const [n, title] of ['Transfer completed', 'Could not retry send', 'Destination selected'].entries()) {
            await raise(page, title, `Holiday photos ${n} · 40 files`);
            await afterFrames(page);
            assert.equal(await under(), before, `${name}, ${title}: nothing came under the pointer`);
            assert.deepEqual(await looks(title), { seen: true, clear: true }, `${name}, ${title}: seen, and clear of the pointer`);
          }
          await page.mouse.move(1, 1);
          await afterFrames(page);
          assert.deepEqual(
            await page.evaluate(() => [document.querySelector('#notice-list').style.maxHeight, document.querySelector('.toasts').style.translate]),
            ['', ''],
            `${name}: the list takes its whole room again, in its corner`,
          );
        }
        await closePage(page);
      });
    }
  }
});

// Over every dialog in a narrow window, the notices opened over it by the keyboard or by their
// count, the pointer resting on the dialog in their column just above them, on the dialog at its
// top or scrolled to its end: each arriving notice comes over nothing the pointer rests on, nor
// near it, and is seen, and the notice the keyboard is on stays in view.
describe('a notice arriving over a dialog, the notices opened over it, comes clear of the pointer', () => {
  const narrow = WINDOWS.flatMap((window) => [1, 1.25, 1.5, 2].map((zoom) => [window, zoom])).filter(([[width], zoom]) => width / zoom < NARROW);
  // How the notices were opened, where the dialog is scrolled, how far above the list the pointer rests.
  const rests = [
    ['opened by the keyboard, the dialog at its top, 4 px above them', 'keyboard', 'top', 4],
    ['opened by their count, the dialog at its end, 30 px above them', 'count', 'end', 30],
  ];
  for (const [window, zoom] of narrow) {
    test(at(window, zoom), async () => {
      const [width, height] = window;
      const page = await bench.open({ responses: hostileBackend, viewport: { width, height }, zoom, clock: CLOCK });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      for (const [label, open] of Object.entries(DIALOGS)) {
        for (const [name, opening, scroll, offset] of rests) {
          const where = `${label}, ${name}, at ${at(window, zoom)}`;
          await dismissAll(page);
          await open(page);
          await flush(page);
          await raise(page, 'Could not open file location', longPath(1));
          await afterFrames(page);
          if (opening === 'keyboard') await page.focus('.toast .toast-dismiss');
          else await page.click('#notice-count');
          await page.evaluate((end) => {
            const dialog = document.querySelector('#modal-dialog');
            dialog.scrollTop = end ? dialog.scrollHeight : 0;
          }, scroll === 'end');
          await afterFrames(page);
          // Over the dialog, where it and the notices' column meet.
          const aim = await page.evaluate((by) => {
            const list = document.querySelector('#notice-list').getBoundingClientRect();
            const dialog = document.querySelector('#modal-dialog').getBoundingClientRect();
            const x = (Math.max(list.left, dialog.left) + Math.min(list.right, dialog.right)) / 2;
            return [Math.round(x), Math.round(Math.min(list.top - by, dialog.bottom - 6))];
          }, offset);
          await page.mouse.move(...aim);
          await afterFrames(page);
          const under = () => page.evaluate(([x, y]) => {
            const element = document.elementFromPoint(x, y);
            return element.closest('#modal-dialog') ? element.outerHTML.slice(0, 80) : `not the dialog: ${element.outerHTML.slice(0, 80)}`;
          }, aim);
          const before = await under();
          assert.ok(!before.startsWith('not'), `${where}: the pointer rests on the dialog (${before})`);
          // Seen: its title wholly in the list's view and on top there. Clear: no part of it drawn
          // nearer than 4 px to the pointer. Kept: the keyboard still on what it was on, some of
          // it in the list's view.
          const looks = (title) => page.evaluate(([t, [x, y]]) => {
            const list = document.querySelector('#notice-list');
            const room = list.getBoundingClientRect();
            const notice = [...document.querySelectorAll('.toast:not(.leaving)')].find((each) => each.querySelector('strong').textContent === t);
            const box = notice.querySelector('strong').getBoundingClientRect();
            const drawn = notice.getBoundingClientRect();
            const [top, bottom] = [Math.max(drawn.top, room.top), Math.min(drawn.bottom, room.bottom)];
            const keyboard = document.activeElement.getBoundingClientRect();
            return {
              seen: box.top >= room.top - 0.5 && box.bottom <= room.bottom + 0.5 && notice.contains(document.elementFromPoint(box.left + 4, box.top + box.height / 2)),
              clear: bottom <= top || x <= drawn.left - 4 || x >= drawn.right + 4 || bottom <= y - 4 || top >= y + 4,
              kept: Boolean(document.activeElement.closest('.toast')?.textContent.includes('report-1.pdf')) && Math.min(keyboard.bottom, room.bottom) > Math.max(keyboard.top, room.top),
            };
          }, [title, aim]);
          for (const [n, title] of ['Transfer completed', 'Could not retry send'].entries()) {
            await raise(page, title, `Holiday photos ${n} · 40 files`);
            await afterFrames(page);
            assert.equal(await under(), before, `${where}, ${title}: nothing came under the pointer`);
            const { seen, clear, kept } = await looks(title);
            assert.equal(seen, true, `${where}, ${title}: seen`);
            assert.equal(clear, true, `${where}, ${title}: clear of the pointer`);
            if (opening === 'keyboard') assert.equal(kept, true, `${where}, ${title}: the notice the keyboard is on in view`);
          }
          await page.mouse.move(1, 1);
          await page.evaluate(async () => (await import('/js/dialog-host.js')).closeDialog(document.querySelector('#modal-content > *')));
          await flush(page);
        }
      }
      await closePage(page);
    });
  }
});

// The pointer rests in the notices as notices arrive, short and long, info and failure: on the
// empty place a failure it dismissed left, with info notices below it; on a failure's Dismiss in a
// list fuller than its room, scrolled to its end, to its top, or midway by the user. Each arriving
// notice is drawn whole in the list's view, the list inside the window, and the place under the
// pointer stays where it was, with nothing else come over it. With only the keyboard there, each
// is seen the same, and the notice the keyboard is on stays in view.
describe('a notice arriving while the pointer rests in the notices is seen, and nothing under the pointer moves', () => {
  const failures = async (page, count) => {
    for (let n = 1; n <= count; n += 1) await raise(page, 'Could not open file location', longPath(n));
  };
  // Scrolls the list to show `text`'s notice where `block` says, then rests the pointer on its
  // Dismiss: where the pointer rests.
  const restOn = async (page, text, block) => {
    await page.evaluate(([t, b]) => {
      const notice = [...document.querySelectorAll('.toast:not(.leaving)')].find((each) => each.textContent.includes(t));
      notice.scrollIntoView({ block: b, behavior: 'instant' });
    }, [text, block]);
    await afterFrames(page);
    const box = await page.locator('.toast:not(.leaving)', { hasText: text }).locator('.toast-dismiss').boundingBox();
    const aim = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(...aim);
    await afterFrames(page);
    return aim;
  };
  const RESTS = [
    ['on the empty place of a failure it dismissed, info notices below it', async (page) => {
      await raise(page, 'Source selected', 'Holiday photos · 40 files');
      await raise(page, 'Transfer completed', 'Holiday photos · 40 files · Laptop');
      await failures(page, 1);
      const aim = await restOn(page, 'report-1.pdf', 'nearest');
      await page.mouse.click(...aim);
      await page.clock.runFor(400);
      return aim;
    }],
    ['on the lowest failure\'s Dismiss, the list scrolled to its end', async (page) => {
      await failures(page, 3);
      return restOn(page, 'report-1.pdf', 'end');
    }],
    ['on the newest failure\'s Dismiss, the list at its top', async (page) => {
      await failures(page, 3);
      return restOn(page, 'report-3.pdf', 'start');
    }],
    ['on a failure\'s Dismiss, the list scrolled midway', async (page) => {
      await failures(page, 4);
      return restOn(page, 'report-2.pdf', 'center');
    }],
  ];
  const ARRIVALS = [
    ['Destination selected', 'Laptop · Received'],
    ['Could not retry send', longPath(7)],
    ['Transfer completed', 'Album · 3 files · Laptop'],
  ];
  // The place under the pointer (a notice, or an empty place), its box, and what is drawn there.
  const under = (page, aim) => page.evaluate(([x, y]) => {
    const place = [...document.querySelectorAll('#notice-list .toast')].find((each) => {
      const box = each.getBoundingClientRect();
      return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
    });
    const box = place?.getBoundingClientRect();
    const drawn = document.elementFromPoint(x, y).closest('.toast');
    return {
      place: place?.textContent ?? null,
      box: box && [box.left, box.top, box.width, box.height],
      drawn: drawn ? drawn.textContent : null,
    };
  }, aim);
  const seen = (page, title) => page.evaluate((t) => {
    const list = document.querySelector('#notice-list').getBoundingClientRect();
    const notice = [...document.querySelectorAll('.toast:not(.leaving)')].find((each) => each.querySelector('strong').textContent === t);
    const box = notice.getBoundingClientRect();
    const strong = notice.querySelector('strong').getBoundingClientRect();
    return {
      whole: box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5,
      onTop: notice.contains(document.elementFromPoint(strong.left + 4, strong.top + strong.height / 2)),
      listInWindow: list.top >= 0 && list.bottom <= innerHeight,
    };
  }, title);
  // With only the keyboard in the notices, on a failure's Dismiss the list shows where `block`
  // says, the pointer away: what arrives is seen, and the notice the keyboard is on stays in view.
  const KEYBOARD = [
    ['the keyboard on the lowest failure\'s Dismiss, the list scrolled to its end', 3, 'report-1.pdf', 'end'],
    ['the keyboard on a failure\'s Dismiss, the list scrolled midway', 4, 'report-2.pdf', 'center'],
  ];
  const keyboardInView = (page) => page.evaluate(() => {
    const list = document.querySelector('#notice-list').getBoundingClientRect();
    const box = document.activeElement.closest('.toast')?.getBoundingClientRect();
    return Boolean(box) && Math.min(box.bottom, list.bottom) > Math.max(box.top, list.top);
  });
  for (const window of WINDOWS) {
    for (const zoom of [1, 1.5, 2]) {
      test(at(window, zoom), async () => {
        const [width, height] = window;
        const page = await bench.open({ viewport: { width, height }, zoom, clock: CLOCK });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        for (const [name, rest] of RESTS) {
          await dismissAll(page);
          const aim = await rest(page);
          const before = await under(page, aim);
          for (const [title, detail] of ARRIVALS) {
            const where = `${name}, ${title} at ${at(window, zoom)}`;
            await raise(page, title, detail);
            await afterFrames(page);
            assert.deepEqual(await seen(page, title), { whole: true, onTop: true, listInWindow: true }, `${where}: seen`);
            assert.deepEqual(await under(page, aim), before, `${where}: nothing under the pointer moved`);
          }
        }
        for (const [name, count, text, block] of KEYBOARD) {
          await dismissAll(page);
          await failures(page, count);
          await afterFrames(page);
          await page.locator('.toast:not(.leaving)', { hasText: text }).locator('.toast-dismiss').focus();
          await page.evaluate(([t, b]) => {
            const notice = [...document.querySelectorAll('.toast:not(.leaving)')].find((each) => each.textContent.includes(t));
            notice.scrollIntoView({ block: b, behavior: 'instant' });
          }, [text, block]);
          await afterFrames(page);
          for (const [title, detail] of ARRIVALS) {
            const where = `${name}, ${title} at ${at(window, zoom)}`;
            await raise(page, title, detail);
            await afterFrames(page);
            assert.deepEqual(await seen(page, title), { whole: true, onTop: true, listInWindow: true }, `${where}: seen`);
            assert.equal(await keyboardInView(page), true, `${where}: the notice the keyboard is on in view`);
          }
        }
        await closePage(page);
      });
    }
  }
});

// An arriving notice takes an empty place the list shows, though the list's scroll leaves that
// place a fraction of a pixel beyond the view's edge.
test('an arriving notice takes an empty place in view to the pixel', async () => {
  const page = await bench.open({ viewport: { width: 1729, height: 818 }, zoom: 1.5, clock: CLOCK });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await raise(page, 'Could not open file location', longPath(1));
  await raise(page, 'Could not open file location', longPath(2));
  await raise(page, 'New connection request', 'Guest 1 is waiting for secure code confirmation in Connections.');
  await afterFrames(page);
  const dismiss = page.locator('.toast', { hasText: 'report-2.pdf' }).locator('.toast-dismiss');
  const box = await dismiss.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.clock.runFor(400);
  await raise(page, 'Transfer completed', 'Photos A · 4 files · Laptop');
  await page.clock.runFor(400);
  const seen = await page.evaluate(() => {
    const notice = [...document.querySelectorAll('.toast:not(.leaving)')].find((each) => each.textContent.includes('Transfer completed'));
    const title = notice.querySelector('strong').getBoundingClientRect();
    return notice.contains(document.elementFromPoint(title.left + 4, title.top + title.height / 2));
  });
  assert.equal(seen, true, 'the arriving notice is seen');
  await closePage(page);
});
