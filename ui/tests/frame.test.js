// The frame: views and the address fragment, the modal host's focus handling, toasts, and what
// the page does with a dropped file.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, closePage, emit, flush, lastCall, lastToast, respond, toasts, until } from './support/bench.js';
import { keyboardAt } from './support/keyboard-place.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

// Rests the pointer on an element's centre, whatever lies over it.
const pointAt = async (page, selector) => {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
};
// After a frame, once the page's own layout observers answered.
const afterLayout = (page) => page.evaluate(() => new Promise((resolve) => {
  const frame = new ResizeObserver(() => {
    frame.disconnect();
    resolve();
  });
  frame.observe(document.documentElement);
}));
const activeView = (page) => page.evaluate(() => document.querySelector('.view.active').id);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent.trim());
const record = (id, extra = {}) => ({
  id, sourceName: `Source ${id}`, fileCount: 1, totalBytes: 10, destinationName: 'Backup', outcome: 'Completed',
  finishedAt: new Date().toISOString(), ...extra,
});

describe('views and the address fragment', () => {
  test('the fragment picks the first view; unknown names show Transfer', async () => {
    const cases = [['', 'transfer-view'], ['#queue', 'queue-view'], ['#nothing', 'transfer-view'], ['#__proto__', 'transfer-view'], ['#activity', 'activity-view']];
    for (const [hash, view] of cases) {
      const page = await bench.open({ hash, desktop: false });
      assert.equal(await activeView(page), view, hash);
      await closePage(page);
    }
  });

  test('opening at #activity counts its records as seen', async () => {
    const storage = {
      keelwayCourierActivity: [record('a'), record('b')],
      keelwayCourierActivityRead: { initialized: true, ids: ['a'] },
    };
    const page = await bench.open({ hash: '#activity', desktop: false, storage });
    assert.equal(await page.isHidden('#activity-nav-count'), true);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('keelwayCourierActivityRead')));
    assert.deepEqual(stored.ids.sort(), ['a', 'b']);
    await closePage(page);
  });

  test('#settings shows "Loading settings…" until start-up ends, then builds the page', async () => {
    const page = await bench.open({ hash: '#settings', responses: { get_device_info: { hold: true, value: { displayName: 'X', os: 'linux' } } }, waitStarted: false });
    await page.waitForFunction(() => window.__bench?.held.length === 1);
    assert.equal(await activeView(page), 'settings-view');
    assert.equal((await page.textContent('#settings-content')).trim(), 'Loading settings…');
    await page.evaluate(() => window.__bench.release());
    await page.waitForSelector('#save-settings');
    await closePage(page);
  });

  test('navigation marks one button current, titles the top bar and follows history', async () => {
    const page = await bench.open({ desktop: false });
    await page.click('.nav-button[data-view="schedule"]');
    assert.equal(await activeView(page), 'schedule-view');
    assert.equal(await page.textContent('#view-title'), 'Schedule');
    assert.equal(await page.getAttribute('.nav-button[data-view="schedule"]', 'aria-current'), 'page');
    assert.equal(await page.locator('.sidebar [aria-current="page"]').count(), 1);
    assert.equal(new URL(page.url()).hash, '#schedule');
    await page.click('#toolbar-settings');
    assert.equal(await activeView(page), 'settings-view');
    assert.equal(await page.getAttribute('#settings-button', 'aria-current'), 'page');
    await page.goBack();
    await page.waitForFunction(() => document.querySelector('.view.active').id === 'schedule-view');
    await page.click('.nav-button[data-view="queue"]');
    await page.click('#queue-empty [data-go-transfer]');
    assert.equal(await activeView(page), 'transfer-view');
    await closePage(page);
  });

  // However the view changes, the keyboard starts on the new view's title, where a key acts on
  // nothing and from where Tab goes into the view: not on the sidebar's button or the control that
  // switched it, and never on nothing.
  const CHANGES = [
    ['the sidebar, from the keyboard', 'Queue', async (page) => {
      await page.focus('.nav-button[data-view="queue"]');
      await page.keyboard.press('Enter');
    }],
    ['the sidebar, clicked', 'Activity', (page) => page.click('.nav-button[data-view="activity"]')],
    ['the address fragment', 'Connections', (page) => page.evaluate(() => { location.hash = 'connections'; })],
    ['the browser\'s Back', 'Queue', async (page) => {
      await page.click('.nav-button[data-view="queue"]');
      await page.click('.nav-button[data-view="schedule"]');
      await page.goBack();
    }],
    ['"New transfer" in the Queue', 'Transfer', async (page) => {
      await page.click('.nav-button[data-view="queue"]');
      await page.focus('#queue-view .header-actions [data-go-transfer]');
      await page.keyboard.press('Enter');
    }],
  ];
  for (const [way, title, change] of CHANGES) {
    test(`a view shown by ${way} starts with the keyboard on its title`, async () => {
      const page = await bench.open();
      await change(page);
      await page.waitForFunction((t) => document.getElementById('view-title').textContent === t, title);
      assert.equal(await focusedId(page), 'view-title');
      await closePage(page);
    });
  }

  test('a fragment change to #settings rebuilds the Settings page; to the current view does nothing', async () => {
    const page = await bench.open();
    await page.evaluate(() => { location.hash = 'settings'; });
    await page.waitForSelector('#save-settings');
    await page.selectOption('#conflict-setting', 'Skip identical files');
    await page.evaluate(() => { location.hash = 'settings'; });
    assert.equal(await page.inputValue('#conflict-setting'), 'Skip identical files');
    await page.evaluate(() => { location.hash = 'activity'; });
    await page.waitForFunction(() => document.querySelector('.view.active').id === 'activity-view');
    await page.evaluate(() => { location.hash = 'settings'; });
    await page.waitForFunction(() => document.querySelector('#conflict-setting')?.value === 'Keep both files');
    await closePage(page);
  });
});

describe('the modal host', () => {
  test('focus moves to the heading, Tab wraps both ways, Escape closes and leaves the keyboard beside its opener', async () => {
    const page = await bench.open();
    await page.focus('#network-toggle');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#modal-title');
    assert.equal(await focusedId(page), 'modal-title');
    assert.equal(await page.getAttribute('#modal-dialog', 'aria-labelledby'), 'modal-title');
    assert.equal(await page.evaluate(() => document.getElementById('app-frame').inert), true);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedId(page), 'sharing-enable'.replace('sharing-enable', await page.evaluate(() => {
      const buttons = [...document.querySelectorAll('#modal-dialog button:not([disabled])')];
      return buttons[buttons.length - 1].id || buttons[buttons.length - 1].textContent.trim();
    })));
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'modal-close');
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.getElementById('modal-dialog').contains(document.activeElement)), true);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    assert.equal(await focusedId(page), 'network-safety', 'the box around its opener, not the opener, which a key held on the dialog would press');
    assert.equal(await page.evaluate(() => document.getElementById('app-frame').inert), false);
    await closePage(page);
  });

  test('a backdrop click closes, a click inside does not; a dialog without a heading starts on itself', async () => {
    const page = await bench.open();
    await page.click('#network-toggle');
    await page.click('#modal-content p');
    assert.equal(await page.isVisible('#modal-backdrop'), true);
    await page.mouse.click(5, 5);
    assert.equal(await page.isHidden('#modal-backdrop'), true);

    await page.focus('#network-toggle');
    await page.keyboard.press('Enter');
    await page.evaluate(async () => (await import('/js/dialog-host.js')).openModal('<p>No heading here</p><button type="button">Only</button>'));
    assert.equal(await focusedId(page), 'modal-dialog', 'without a heading, the dialog itself, not its closing button');
    assert.equal(await page.getAttribute('#modal-dialog', 'aria-labelledby'), null);
    await page.click('#modal-close');
    assert.equal(await focusedId(page), 'network-safety', 'beside the opener of the dialog it replaced');
    await page.evaluate(async () => (await import('/js/dialog-host.js')).closeModal());
    await closePage(page);
  });
});

describe('toasts', () => {
  test('appear with escaped text and leave after four seconds', async () => {
    const page = await bench.open({ desktop: false, clock: Date.parse('2026-05-01T10:00:00Z') });
    await page.evaluate(async () => (await import('/js/notices.js')).toast('<b>Title</b>', 'detail & more'));
    assert.equal(await page.locator('.toast').count(), 1);
    assert.equal(await page.textContent('.toast strong'), '<b>Title</b>');
    assert.equal(await page.locator('.toast b').count(), 0);
    await page.clock.runFor(3900);
    assert.equal(await page.locator('.toast').count(), 1);
    await page.clock.runFor(400);
    assert.equal(await page.locator('.toast').count(), 0);
    await closePage(page);
  });

  test('a failure carries the alert icon, is announced assertively and stays until dismissed', async () => {
    const page = await bench.open({ desktop: false, clock: Date.parse('2026-05-01T10:00:00Z') });
    const show = (title, detail) => page.evaluate(async ([t, d]) => (await import('/js/notices.js')).toast(t, d), [title, detail]);
    const iconOf = (notice) => notice.locator('svg.icon path').first().getAttribute('d');
    await show('Transfer failed', 'The other computer stopped answering.');
    await show('Settings saved', '');
    const failures = page.locator('#toast-alerts .toast');
    const others = page.locator('#toast-stack .toast');
    assert.equal(await page.getAttribute('#toast-alerts', 'role'), 'alert');
    assert.equal(await page.getAttribute('#toast-stack', 'aria-live'), 'polite');
    assert.deepEqual([await failures.count(), await others.count()], [1, 1]);
    assert.equal(await iconOf(failures), 'M12 4l9 16H3z', 'the alert icon');
    assert.equal(await iconOf(others), 'M5 12.5l4.5 4.5L19 7.5', 'the check icon');
    await page.clock.runFor(30 * 60 * 1000);
    assert.deepEqual([await failures.count(), await others.count()], [1, 0]);
    await show('Transfer failed', 'The other computer stopped answering.');
    assert.equal(await failures.count(), 1, 'the same failure again is shown once');
    await page.click('#toast-alerts .toast [aria-label="Dismiss"]');
    await page.mouse.move(5, 5); // its place, kept under the pointer, goes with it
    await page.clock.runFor(200);
    assert.equal(await failures.count(), 0);
    await closePage(page);
  });

  // The room decides what shows, not a count: a failure leaves only when dismissed, however many
  // notices come after it; failures beyond the room scroll in their list, the newest in view and
  // each reachable by the keyboard; an info notice that finds the room full sends older info
  // notices away early.
  test('a failure leaves only when dismissed; failures beyond the room scroll, each within reach', async () => {
    const page = await bench.open({ viewport: { width: 980, height: 680 }, clock: Date.parse('2026-05-01T10:00:00Z') });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const show = (title, detail = 'The other computer stopped answering while the last file was written.') =>
      page.evaluate(async ([t, d]) => (await import('/js/notices.js')).toast(t, d), [title, detail]);
    const titles = () => page.locator('.toast:not(.leaving) strong').allTextContents();
    for (const title of ['Transfer 1 failed', 'Settings saved', 'Transfer 3 failed', 'Source selected']) await show(title, '');
    await page.clock.runFor(200);
    assert.deepEqual(await titles(), ['Transfer 1 failed', 'Transfer 3 failed', 'Settings saved', 'Source selected'], 'a fourth notice sends no failure away');
    await page.clock.runFor(4200);
    assert.deepEqual(await titles(), ['Transfer 1 failed', 'Transfer 3 failed'], 'the info notices left, the failures stay');

    for (const n of [4, 5, 6, 7]) await show(`Transfer ${n} failed`);
    for (const n of [1, 2, 3]) await show(`Destination ${n} selected`);
    await page.clock.runFor(200);
    const failures = ['Transfer 1 failed', 'Transfer 3 failed', 'Transfer 4 failed', 'Transfer 5 failed', 'Transfer 6 failed', 'Transfer 7 failed'];
    assert.deepEqual(await titles(), [...failures, 'Destination 3 selected'], 'older info notices made room for the newest');
    // What each notice shows: whether its middle is drawn on top, and whether the column keeps
    // within its room.
    const layout = () => page.evaluate(() => {
      const onTop = (element) => {
        const box = element.getBoundingClientRect();
        return element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
      };
      const column = document.querySelector('.toasts').getBoundingClientRect();
      return {
        onTop: [...document.querySelectorAll('.toast:not(.leaving)')].map((notice) => onTop(notice.querySelector('strong'))),
        withinRoom: column.top >= innerHeight * 0.55 - 21 && column.bottom <= innerHeight,
        scrolls: document.getElementById('notice-list').scrollHeight > document.getElementById('notice-list').clientHeight,
      };
    });
    const seen = await layout();
    assert.equal(seen.withinRoom, true);
    assert.equal(seen.scrolls, true, 'the notices scroll in their list');
    assert.equal(seen.onTop.at(-2), true, 'the newest failure is in view');
    assert.equal(seen.onTop.at(-1), true, 'the info notice is in view');
    assert.ok(seen.onTop.includes(false), 'some failures are scrolled out of view');
    // The keyboard reaches every failure's Dismiss, which comes into view as it does.
    await page.focus('#toast-alerts .toast:first-child .toast-dismiss');
    for (const title of failures) {
      const focused = await page.evaluate(() => {
        const button = document.activeElement;
        const box = button.getBoundingClientRect();
        return [button.closest('.toast')?.querySelector('strong').textContent, button.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2))];
      });
      assert.deepEqual(focused, [title, true], title);
      await page.keyboard.press('Tab');
      if (await page.evaluate(() => document.activeElement.tagName === 'P')) await page.keyboard.press('Tab');
    }
    await page.clock.runFor(30 * 60 * 1000);
    assert.deepEqual(await titles(), failures, 'failures wait to be dismissed');
    await closePage(page);
  });

  test('an info notice waits while the pointer rests on it or the keyboard is in it, then leaves after the rest of its time', async () => {
    const page = await bench.open({ clock: Date.parse('2026-05-01T10:00:00Z') });
    const show = () => page.evaluate(async () => (await import('/js/notices.js')).toast('Source selected', `/home/user/${'Archive-2024/'.repeat(12)}report.pdf`));
    const count = () => page.locator('.toast').count();
    await show();
    await page.clock.runFor(1000);
    await pointAt(page, '.toast');
    await page.clock.runFor(10_000);
    assert.equal(await count(), 1, 'held under the pointer');
    await page.mouse.move(5, 5);
    await page.clock.runFor(2800);
    assert.equal(await count(), 1, 'three seconds were left');
    await page.clock.runFor(400);
    assert.equal(await count(), 0);

    await show();
    await page.clock.runFor(1000);
    await page.focus('#network-toggle');
    await page.focus('.toast p');
    await page.clock.runFor(10_000);
    assert.equal(await count(), 1, 'held while the keyboard is in it');
    await page.focus('#network-toggle');
    await page.clock.runFor(2800);
    assert.equal(await count(), 1);
    await page.clock.runFor(400);
    assert.equal(await count(), 0);
    await closePage(page);
  });

  test('with notifications off nothing shows, not even a failure', async () => {
    const page = await bench.open({
      storage: { keelwayCourierSettings: { notifications: false } },
      responses: { get_device_info: { error: 'Identity lock poisoned' } },
    });
    assert.equal(await page.locator('.toast').count(), 0);
    await closePage(page);
  });
});

describe('at 980×680 no notice covers a dialog\'s buttons', () => {
  const sharingOn = { get_network_status: { value: { enabled: true, expiresAt: 4102444800, reason: '' } } };
  const pairing = { paired: false, device: { id: 'new', displayName: 'Laptop', os: 'linux' }, message: '', pendingId: 'pend-1', sas: 'K7 Q2 9X' };
  const pairWith = async (page) => {
    await page.click('#connect-device');
    await page.fill('#pair-address', '192.168.1.7:50432');
    await page.fill('#pair-code', '123456');
    await page.click('#pair-submit');
  };
  // Each dialog with the notice its own action raises, as a user meets them.
  const cases = [
    ['Network safety', 'Sharing remains off', { set_network_sharing: { error: 'No IPv4 address is available.' } }, async (page) => {
      await page.click('#network-toggle');
      await page.check('#sharing-consent');
      await page.click('#sharing-enable');
    }],
    ['Pair or reconnect a device', 'Pairing failed', { ...sharingOn, pair_with_device: { error: 'The code has expired.' } }, pairWith],
    ['Do these codes match?', 'New connection request', { ...sharingOn, pair_with_device: { value: pairing } }, async (page) => {
      await pairWith(page);
      await page.click('#request-list [data-pending-id="pend-1"]');
    }],
  ];
  // The dialog's buttons that cannot be seen, each brought into the dialog's view first: at the
  // centre of each the topmost thing drawn must be the button.
  const hiddenButtons = async (page) => {
    await afterLayout(page);
    return page.evaluate(() => {
    const hidden = [];
    for (const button of document.querySelectorAll('#modal-dialog button')) {
      button.scrollIntoView({ block: 'nearest' });
      const box = button.getBoundingClientRect();
      if (!button.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2))) {
        hidden.push(button.textContent.trim() || button.getAttribute('aria-label'));
      }
    }
    return hidden;
    });
  };

  for (const [dialog, notice, responses, act] of cases) {
    test(`"${dialog}" under "${notice}", with two notices shown before`, async () => {
      const page = await bench.open({ hash: '#connections', viewport: { width: 980, height: 680 }, responses, clock: Date.parse('2026-05-01T10:00:00Z') });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      // The most notices shown at once, the dialog's own the newest.
      for (const title of ['Transfer failed', 'Local copy failed']) {
        await page.evaluate(async (t) => (await import('/js/notices.js')).toast(t, 'The other computer stopped answering while the last file was written.'), title);
      }
      await act(page);
      await until(async () => (await lastToast(page))?.startsWith(notice));
      await page.clock.runFor(100); // the notice has appeared
      assert.equal(await page.textContent('#modal-title'), dialog);
      assert.equal(await page.locator('.toast.visible').count(), 3);
      assert.deepEqual(await hiddenButtons(page), []);
      await closePage(page);
    });
  }

  // Notices raised while the approval dialog is open, longer than any room they could be given.
  const request = (n, sourceName) => ({
    id: `req-${n}`, jobId: `job-${n}`, peerId: 'lap', peerName: 'Laptop', sourceName, fileCount: 1, totalBytes: 4,
    destinationName: 'Received', destinationId: null, destinationPath: null, requestedAt: 1_777_000_000, status: 'Pending',
  });
  const longName = (n) => `${n}${'x'.repeat(250)}.jpg`; // 255 bytes
  const longPath = (n) => `/home/user/${'Archive-2024/'.repeat(12)}report-${n}.pdf`; // 173 characters
  const failure = (page, n) => page.evaluate(async (path) => (await import('/js/notices.js')).toast('Could not open file location', `${path} is not there any more.`), longPath(n));
  const openApproval = async (responses = {}) => {
    const page = await bench.open({ viewport: { width: 980, height: 680 }, clock: Date.parse('2026-05-01T10:00:00Z'), responses });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await emit(page, 'incoming-transfer-requested', request(1, 'holiday.jpg'));
    await until(() => page.isVisible('#incoming-request'));
    return page;
  };
  // Where each notice, its icon, its detail and its Dismiss are drawn, and whether the window
  // shows them: a detail that does not show whole scrolls and takes the pointer and the keyboard.
  const noticeLayout = async (page) => {
    await afterLayout(page);
    return page.evaluate(() => {
    const inWindow = (box) => box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
    const onTop = (element) => {
      const box = element.getBoundingClientRect();
      return element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
    };
    const notices = document.querySelector('.toasts').getBoundingClientRect();
    return {
      part: notices.height / innerHeight,
      notices: [...document.querySelectorAll('.toast.visible')].map((notice) => {
        const icon = notice.querySelector('.icon').getBoundingClientRect();
        const detail = notice.querySelector('p');
        const dismiss = notice.querySelector('.toast-dismiss');
        return {
          shown: inWindow(notice.getBoundingClientRect()),
          icon: [icon.width, icon.height],
          detail: detail.scrollHeight <= detail.clientHeight || (detail.tabIndex === 0 && onTop(detail)),
          dismiss: !dismiss || (inWindow(dismiss.getBoundingClientRect()) && onTop(dismiss)),
        };
      }),
      dialog: document.getElementById('modal-dialog').getBoundingClientRect().height / innerHeight,
    };
    });
  };

  const longNotices = [
    ['three notices naming names of 255 bytes', (page) => [2, 3, 4].reduce((done, n) => done.then(() => page.evaluate(async (name) => (await import('/js/notices.js')).toast('Destination selected', name), longName(n))), Promise.resolve())],
    ['three failures naming paths of 173 characters', (page) => [2, 3, 4].reduce((done, n) => done.then(() => failure(page, n)), Promise.resolve())],
  ];
  for (const [label, raise] of longNotices) {
    test(`the approval dialog keeps its room under ${label}`, async () => {
      const page = await openApproval();
      await raise(page);
      await page.clock.runFor(100); // the notices have appeared
      assert.equal(await page.locator('.toast.visible').count(), 3);
      const layout = await noticeLayout(page);
      const whole = { shown: true, icon: [20, 20], detail: true, dismiss: true };
      assert.deepEqual(layout.notices, [whole, whole, whole]);
      assert.ok(layout.part <= 0.5, `the notices take ${layout.part} of the window`);
      assert.ok(layout.dialog >= 0.4, `the dialog keeps ${layout.dialog} of the window`);
      assert.deepEqual(await hiddenButtons(page), []);
      await closePage(page);
    });
  }

  // With a dialog open, Tab goes on from it through the notices. Dismissed from the keyboard, a
  // notice hands the keyboard to the notices' list, where a second press meant for the Dismiss that
  // went reaches no other notice, and from where Tab goes on in the notices; the last one, over a
  // dialog to the list still (Escape there closes no dialog), else to the view's title.
  const fromKeyboard = [
    ['over the approval dialog', true, ['Notices', 'Notices']],
    ['without a dialog', false, ['Notices', 'Transfer']],
  ];
  for (const [label, withDialog, landed] of fromKeyboard) {
    test(`failures are dismissed from the keyboard ${label}`, async () => {
      const page = withDialog ? await openApproval() : await bench.open({ clock: Date.parse('2026-05-01T10:00:00Z') });
      for (const n of [1, 2]) await failure(page, n);
      await page.clock.runFor(100);
      await afterLayout(page);
      const focused = () => page.evaluate(() => {
        const active = document.activeElement;
        const notice = active.closest('.toast');
        if (!notice) return active.getAttribute('aria-label') ?? active.textContent.trim();
        const n = [...document.querySelectorAll('.toast')].indexOf(notice) + 1;
        return `${active.tagName === 'P' ? 'detail' : 'Dismiss'} ${n}`;
      });
      const start = withDialog ? '[data-incoming-action="accept-once"]' : '#network-toggle';
      const tabs = async (count) => {
        const order = [];
        for (let i = 0; i < count; i += 1) {
          await page.keyboard.press('Tab');
          order.push(await focused());
        }
        return order;
      };
      if (withDialog) {
        await page.focus(start);
        assert.deepEqual(await tabs(5), ['detail 1', 'Dismiss 1', 'detail 2', 'Dismiss 2', 'Close'], 'on round to the dialog');
      }
      await page.focus(start);
      await page.focus('.toast p');
      await tabs(1);
      await page.keyboard.press('Enter');
      assert.equal(await focused(), landed[0]);
      await page.keyboard.press('Enter');
      await page.clock.runFor(200);
      assert.equal(await page.locator('.toast').count(), 1, 'a second Enter dismissed nothing more');
      assert.deepEqual(await tabs(2), ['detail 1', 'Dismiss 1'], 'on from the notices\' list');
      await page.keyboard.press('Enter');
      assert.equal(await focused(), landed[1]);
      await page.clock.runFor(200);
      assert.equal(await page.locator('.toast').count(), 0);
      assert.equal(await page.isVisible('#incoming-request'), withDialog);
      await closePage(page);
    });
  }

  // A click anywhere on the notices (their padding and the gaps between them too) never reaches
  // the backdrop under them: the dialog stays, with what was typed in it. Nor does a selection
  // dragged out of the dialog onto the backdrop close it; a click on the backdrop itself does.
  const underNotices = [
    ['Pair or reconnect a device', { ...sharingOn, pair_with_device: { error: 'The code has expired.' } }, pairWith],
    ['Allow this incoming transfer?', {}, (page) => emit(page, 'incoming-transfer-requested', request(1, 'holiday.jpg'))],
  ];
  for (const [dialog, responses, act] of underNotices) {
    test(`a click on the notices leaves "${dialog}" open as it was`, async () => {
      const page = await bench.open({ hash: '#connections', viewport: { width: 980, height: 680 }, responses, clock: Date.parse('2026-05-01T10:00:00Z') });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.evaluate(async () => (await import('/js/notices.js')).toast('Settings saved', 'Your choices apply to new transfers.'));
      await failure(page, 1);
      await act(page);
      await page.waitForSelector('#modal-title');
      if (dialog.startsWith('Pair')) await until(async () => (await lastToast(page))?.startsWith('Pairing failed'));
      else await failure(page, 2);
      await page.clock.runFor(100);
      await afterLayout(page);
      const typed = () => page.evaluate(() => [...document.querySelectorAll('#modal-content input')].map((input) => input.value));
      const before = await typed();
      // Each notice's padding, title and detail, and the middle of each gap between two notices.
      const points = await page.evaluate(() => {
        const boxes = [...document.querySelectorAll('.toast')].map((notice) => notice.getBoundingClientRect()).sort((a, b) => a.top - b.top);
        const inNotices = boxes.flatMap((box, i) => {
          const notice = [...document.querySelectorAll('.toast')].find((each) => each.getBoundingClientRect().top === box.top);
          const title = notice.querySelector('strong').getBoundingClientRect();
          const detail = notice.querySelector('p').getBoundingClientRect();
          return [[box.left + 4, box.top + 4], [title.left + 10, title.top + title.height / 2], [detail.left + detail.width / 2, detail.top + detail.height / 2]];
        });
        const gaps = boxes.slice(1).map((box, i) => [box.left + box.width / 2, (boxes[i].bottom + box.top) / 2]);
        return [...inNotices, ...gaps];
      });
      assert.equal(points.length, 3 * 3 + 2);
      for (const [x, y] of points) {
        await page.mouse.click(x, y);
        assert.equal(await page.isVisible('#modal-backdrop'), true, `a click at ${x}, ${y}`);
      }
      assert.equal(await page.textContent('#modal-title'), dialog);
      assert.deepEqual(await typed(), before);
      if (dialog.startsWith('Pair')) assert.deepEqual(before, ['192.168.1.7:50432', '123456']);
      const text = await page.locator('#modal-content p').first().boundingBox();
      await page.mouse.move(text.x + 4, text.y + text.height / 2);
      await page.mouse.down();
      await page.mouse.move(970, 8, { steps: 4 });
      await page.mouse.up();
      assert.equal(await page.isVisible('#modal-backdrop'), true, 'a selection dragged onto the backdrop');
      // A click on the backdrop itself closes a dialog the user changed nothing in; one with the
      // user's typing stays, with it, until Cancel, × or Escape.
      await page.mouse.click(970, 8);
      const changed = dialog.startsWith('Pair');
      assert.equal(await page.isVisible('#modal-backdrop'), changed, 'a click on the backdrop itself');
      if (changed) {
        assert.deepEqual(await typed(), before);
        await page.click('#modal-close');
        assert.equal(await page.isHidden('#modal-backdrop'), true, 'the close button');
      }
      await closePage(page);
    });
  }

  // Escape in a notice (on a failure's Dismiss, in a detail) dismisses that notice alone; the
  // keyboard lands on the notices' list, where Escape, pressed again or held, dismisses no other
  // notice and closes no dialog; Tab goes on in the notices, and on into the dialog.
  test('Escape in a notice dismisses that notice, and nothing else', async () => {
    const page = await openApproval();
    for (const n of [1, 2]) await failure(page, n);
    await page.evaluate(async (path) => (await import('/js/notices.js')).toast('Source selected', path), longPath(3));
    await page.clock.runFor(100);
    await afterLayout(page);
    const titles = () => page.locator('.toast:not(.leaving) strong').allTextContents();
    const focused = () => page.evaluate(() => {
      const active = document.activeElement;
      const notice = active.closest('.toast');
      if (notice) return `${active.tagName === 'P' ? 'detail' : 'Dismiss'} of ${notice.querySelector('strong').textContent}`;
      return active.getAttribute('aria-label') ?? active.textContent.trim();
    });
    const escapeAgainAndHeld = async () => {
      await page.keyboard.press('Escape');
      for (let repeat = 0; repeat < 4; repeat += 1) await page.keyboard.down('Escape');
      await page.keyboard.up('Escape');
    };
    await page.focus('[data-incoming-action="accept-once"]');
    await page.focus('#toast-alerts .toast:first-child .toast-dismiss');
    // The same failure again takes the place of the one shown, and of its keyboard focus.
    await failure(page, 1);
    await page.clock.runFor(100);
    assert.equal(await focused(), 'Dismiss of Could not open file location');
    assert.equal(await page.locator('#toast-alerts .toast:last-child .toast-dismiss').evaluate((button) => button === document.activeElement), true);
    await page.keyboard.press('Escape');
    assert.deepEqual(await titles(), ['Could not open file location', 'Source selected']);
    assert.equal(await focused(), 'Notices', 'the notices\' list');
    await escapeAgainAndHeld();
    assert.deepEqual(await titles(), ['Could not open file location', 'Source selected'], 'no other notice');
    assert.equal(await page.isVisible('#incoming-request'), true, 'nor the dialog');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'detail of Could not open file location', 'on in the notices');
    await page.keyboard.press('Escape');
    assert.deepEqual(await titles(), ['Source selected']);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'detail of Source selected');
    await page.keyboard.press('Escape');
    assert.deepEqual(await titles(), []);
    assert.equal(await focused(), 'Notices');
    await escapeAgainAndHeld();
    assert.equal(await page.isVisible('#incoming-request'), true, 'the dialog stays when the last notice went');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'Accept once', 'back into the dialog');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    await closePage(page);
  });

  // Three failures whose long paths differ only at their ends: each shows its end (the path
  // shortened in the middle), keeps its whole text for assistive technology and for the pointer
  // and the keyboard, and shows that the whole text scrolls.
  test('failures naming long paths show where they differ, and their whole text scrolls visibly', async () => {
    const page = await openApproval();
    for (const n of [1, 2, 3]) await failure(page, n);
    await page.clock.runFor(100);
    await afterLayout(page);
    // Whether `ending` is drawn whole inside the n-th detail's box (text clipped away, as in a
    // visually hidden copy, does not count).
    const drawn = (n, ending) => page.evaluate(([index, words]) => {
      const told = document.querySelectorAll('.toast p')[index];
      const room = told.getBoundingClientRect();
      const texts = document.createTreeWalker(told, NodeFilter.SHOW_TEXT);
      for (let node = texts.nextNode(); node; node = texts.nextNode()) {
        const at = node.data.indexOf(words);
        const clipped = (element) => element !== told && (element.getBoundingClientRect().width <= 1 || clipped(element.parentElement));
        if (at < 0 || clipped(node.parentElement)) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + words.length);
        const rects = [...range.getClientRects()].filter((rect) => rect.width > 0);
        if (rects.every((rect) => rect.top >= room.top - 0.5 && rect.bottom <= room.bottom + 0.5 && rect.left >= room.left - 0.5 && rect.right <= room.right + 0.5)) return true;
      }
      return false;
    }, [n - 1, ending]);
    for (const n of [1, 2, 3]) assert.equal(await drawn(n, `report-${n}.pdf is not there any more.`), true, `failure ${n} shows its end`);
    const spoken = await page.locator('#toast-alerts').ariaSnapshot();
    for (const n of [1, 2, 3]) assert.ok(spoken.includes(`${longPath(n)} is not there any more.`), `failure ${n} is read whole`);
    // Under the pointer, and with the keyboard in it, a detail shows its whole text, which scrolls.
    const scrolling = (n) => page.evaluate((index) => {
      const told = document.querySelectorAll('.toast p')[index];
      return { scrolls: told.scrollHeight > told.clientHeight, keyboard: told.tabIndex === 0, sign: getComputedStyle(told).backgroundImage.includes('gradient') };
    }, n - 1);
    await pointAt(page, '#toast-alerts .toast:nth-child(1) p');
    await afterLayout(page);
    assert.equal(await drawn(1, '/home/user/Archive-2024/Archive-2024/'), true);
    assert.deepEqual(await scrolling(1), { scrolls: true, keyboard: true, sign: true });
    await page.mouse.move(5, 5);
    await page.focus('#toast-alerts .toast:nth-child(2) p');
    await afterLayout(page);
    assert.equal(await drawn(2, '/home/user/Archive-2024/Archive-2024/'), true);
    assert.deepEqual(await scrolling(2), { scrolls: true, keyboard: true, sign: true });
    await closePage(page);
  });
});

// Details longer than their room, shortened in the middle, never read alike at rest where they
// differ: wherever the difference lies (a folder in the middle, the start, the end, two places),
// with a mark in the path; in a word that marks part into many short runs, the difference after
// the marks or among them; and sentences of short words that differ only near their end, with an
// emoji sequence and a mark in them. At rest each shows all it shows without scrolling, and no
// character as the reader sees it, nor any mark, is cut: a mark shows whole or not at all.
describe('notices whose texts differ never look alike at rest', () => {
  const path = (folder, file = 'contract-final.pdf', user = 'user') =>
    `/home/${user}/Documents/Clients/${folder}/Correspondence-2026/Contracts-and-agreements/Signed-originals/${file} could not be read: Permission denied.`;
  const said = (time, end = ' with the same settings as before.') =>
    `Sending the notes to the Laptop \u{1F468}\u200D\u{1F469}\u200D\u{1F467} stopped because the other computer did not answer in time while the last part of the file was being written to its disk, so the transfer was set aside and it will be tried again at ${time}${end}`;
  const cases = [
    ['a folder in the middle', [path('ACME'), path('Globex'), path('Initech')]],
    ['the start and the end', [path('ACME', 'a.pdf', 'alice'), path('ACME', 'b.pdf', 'alice'), path('ACME', 'a.pdf', 'bob')]],
    ['a mark in the middle', [path('AC\u200BME'), path('ACME'), path('AC\u2060ME')]],
    ['a run of marked characters before the difference', ['A', 'B'].map((end) => `${'Photo\u200B'.repeat(12)}${end}.jpg`)],
    ['a difference among marked characters', ['A', 'B', '\u2060'].map((middle) => `${'Photo\u200B'.repeat(6)}${middle}${'\u200BPhoto'.repeat(6)}.jpg`)],
    ['short words differing near the end', [said('10:15'), said('10:30'), said('11:00')]],
    ['short words differing in the last word, with a mark', [said('ten', '\u200B.'), said('noon', '\u200B.'), said('nine', '\u200B.')]],
  ];
  for (const [width, height] of [[980, 680], [1280, 800]]) {
    for (const [label, details] of cases) {
      test(`${label} at ${width}×${height}`, async () => {
        const page = await bench.open({ viewport: { width, height }, clock: Date.parse('2026-05-01T10:00:00Z') });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        for (const detail of details) {
          await page.evaluate(async (d) => (await import('/js/notices.js')).toast('Could not read file', d), detail);
        }
        await page.clock.runFor(200);
        await page.mouse.move(5, 5);
        // What each detail shows at rest, with each mark as [its text], and whether it was shortened.
        // Whether it shows all that without scrolling, and whether each character it shows, as the
        // reader sees it, is one of the whole detail's.
        const atRest = await page.evaluate(() => [...document.querySelectorAll('.toast p.told')].map((told) => {
          const shown = told.querySelector(told.classList.contains('shortened') ? '.told-short' : '.told-whole').cloneNode(true);
          for (const mark of shown.querySelectorAll('.char-mark')) mark.textContent = `[${mark.textContent}]`;
          const characters = (text) => [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map(({ segment }) => segment);
          const whole = new Set(characters(told.querySelector('.told-whole').textContent));
          const wholeMarks = [...told.querySelectorAll('.told-whole .char-mark')].map((mark) => `[${mark.textContent}]`);
          return {
            text: shown.textContent,
            shortened: told.classList.contains('shortened'),
            marks: [...shown.querySelectorAll('.char-mark')].every((mark) => wholeMarks.includes(mark.textContent)) && !/U\+[0-9A-F]/.test(shown.textContent.replace(/\[U\+[0-9A-F]+\]/g, '')),
            still: told.scrollHeight <= told.clientHeight + 1,
            cut: characters(shown.textContent.replace(/\[(U\+[0-9A-F]+)\]/g, '$1')).filter((character) => character !== '…' && !whole.has(character)),
          };
        }));
        assert.ok(atRest.every(({ shortened }) => shortened), 'the details are shortened');
        assert.ok(atRest.every(({ marks }) => marks), 'every mark shown is whole');
        assert.deepEqual(atRest.map(({ still }) => still), details.map(() => true), 'each shows without scrolling');
        assert.deepEqual(atRest.flatMap(({ cut }) => cut), [], 'no character is cut');
        assert.equal(new Set(atRest.map(({ text }) => text)).size, details.length, JSON.stringify(atRest.map(({ text }) => text)));
        await closePage(page);
      });
    }
  }
});

// Setting up a new connection while a background transfer ends: the notice it raises moves
// nothing, so the click aimed at "Send only" lands there, and a click on the backdrop after the
// user changed something keeps the dialog and its choices; Finish saves them.
describe('a notice never moves the dialog under the pointer', () => {
  for (const [width, height] of [[980, 680], [1280, 800], [1920, 1080]]) {
    test(`"Set up this connection" at ${width}×${height}`, async () => {
      const laptop = { id: 'new', displayName: 'Laptop', os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: false };
      const page = await bench.open({ viewport: { width, height }, clock: Date.parse('2026-05-01T10:00:00Z'), responses: { get_paired_devices: { value: [laptop] } } });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.evaluate(async () => (await import('/js/connections.js')).openConnectionConfiguration({ id: 'new' }, true));
      await page.waitForSelector('#connection-save');
      await page.check('#allow-folder-access');
      const dialogBox = () => page.locator('#modal-dialog').boundingBox();
      const opened = await dialogBox();
      const sendOnly = await page.locator('label:has(input[value="send-only"])').boundingBox();
      const aim = [sendOnly.x + sendOnly.width * 0.75, sendOnly.y + sendOnly.height / 2];
      await page.mouse.move(...aim);
      await page.evaluate(async () => (await import('/js/notices.js')).toast('Transfer completed', 'Holiday photos · 40 files · Laptop'));
      await page.clock.runFor(200);
      assert.deepEqual(await dialogBox(), opened, 'the notice came');
      await page.mouse.click(...aim);
      assert.equal(await page.isVisible('#modal-backdrop'), true);
      assert.equal(await page.isChecked('input[value="send-only"]'), true, 'the click landed where it was aimed');
      await page.clock.runFor(4200);
      assert.equal(await page.locator('.toast').count(), 0);
      assert.deepEqual(await dialogBox(), opened, 'the notice left');
      await page.mouse.click(5, 5);
      assert.equal(await page.isVisible('#modal-backdrop'), true, 'a backdrop click keeps what the user changed');
      await page.check('input[value="both"]');
      await page.click('#connection-save');
      await flush(page);
      assert.deepEqual(await lastCall(page, 'configure_device_connection'), {
        id: 'new', connectionMode: 'both', incomingPolicy: 'ask-every-time', receiveDestinationId: null, allowFolderAccess: true,
      });
      await closePage(page);
    });
  }
});

// Scrolled to the very end of a long view, with the pointer and the keyboard on its last control:
// notices coming and going (an info notice that leaves by itself while the user is at the end,
// failures dismissed) never move the page, whose end is the same with notices or without, and
// lies clear of the notices' column at its fullest.
describe('a notice never moves the page under the pointer or the keyboard', () => {
  for (const [width, height] of [[980, 680], [1280, 800], [1920, 1080]]) {
    test(`Activity's last control at ${width}×${height}`, async () => {
      const storage = { keelwayCourierActivity: Array.from({ length: 40 }, (_, n) => record(`r${n}`, { localPath: `/home/user/Backup/Source r${n}` })) };
      const page = await bench.open({ hash: '#activity', storage, viewport: { width, height }, clock: Date.parse('2026-05-01T10:00:00Z') });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const toEnd = async () => {
        await afterLayout(page);
        await page.evaluate(() => window.scrollTo({ top: document.documentElement.scrollHeight, behavior: 'instant' }));
      };
      const raise = (title, detail) => page.evaluate(async ([t, d]) => (await import('/js/notices.js')).toast(t, d), [title, detail]);
      const path = (n) => `/home/user/${'Archive-2024/'.repeat(12)}report-${n}.pdf is not there any more.`;
      await toEnd();
      const last = page.locator('#activity-view button:enabled:visible').last();
      const box = async () => {
        await afterLayout(page);
        return last.boundingBox();
      };
      const opened = await box();
      await page.mouse.move(opened.x + opened.width / 2, opened.y + opened.height / 2);
      await last.focus();
      await raise('Transfer completed', 'Holiday photos · 40 files · Laptop');
      await page.clock.runFor(200);
      assert.deepEqual(await box(), opened, 'an info notice came');
      // The user goes to the end again while the notice shows: it left nothing to go to.
      await toEnd();
      const atEnd = await box();
      assert.deepEqual(atEnd, opened, 'the end is where it was');
      await page.clock.runFor(4200);
      assert.equal(await page.locator('.toast').count(), 0);
      assert.deepEqual(await box(), atEnd, 'the info notice left');
      for (const n of [1, 2, 3, 4]) await raise('Could not open file location', path(n));
      await page.clock.runFor(200);
      await toEnd();
      assert.deepEqual(await box(), opened, 'failures came');
      const clear = await page.evaluate(() => {
        const column = document.querySelector('.toasts').getBoundingClientRect();
        return [document.querySelector('#activity-view').getBoundingClientRect().bottom <= column.top, column.height > innerHeight * 0.4];
      });
      assert.deepEqual(clear, [true, true], 'the view ends above the notices at their fullest');
      await page.evaluate(() => {
        for (const button of document.querySelectorAll('.toast-dismiss')) button.click();
      });
      await page.clock.runFor(400);
      assert.equal(await page.locator('.toast').count(), 0);
      assert.deepEqual(await box(), opened, 'the failures were dismissed');
      assert.equal(await last.evaluate((button) => button === document.activeElement), true);
      await closePage(page);
    });
  }
});

// A control that goes away with the keyboard on it hands the keyboard to where it stood (the row
// that took its place), never to another row's control; a control disabled while its command runs
// gets it back if it comes back as the same control.
test('the keyboard stays on the page when its control goes: answered, cancelled, or never focused', async () => {
  const now = Math.floor(Date.now() / 1000);
  const entry = (id, extra = {}) => ({
    id, kind: 'Queued', status: 'Waiting', direction: 'Outgoing', peerId: 'lap', peerName: 'Laptop', sourceName: `Source ${id}`, destinationName: 'Laptop',
    fileCount: 1, totalBytes: 4, transferredBytes: 0, transferredFiles: 0, dueAt: now + 60, createdAt: now - 60, detail: '', attempts: 1, nextAttemptAt: now + 60,
    paths: ['/p'], ...extra,
  });
  const asks = (n) => ({
    id: `req-${n}`, jobId: `i${n}`, peerId: 'lap', peerName: 'Laptop', sourceName: `Source i${n}`, fileCount: 1, totalBytes: 4,
    destinationName: 'Received', destinationId: null, destinationPath: null, requestedAt: now, status: 'Pending',
  });
  const incoming = (n) => entry(`i${n}`, { direction: 'Incoming', dueAt: now + n });
  const queue = (...rest) => ({ get_scheduled_transfers: { value: [incoming(1), incoming(2), ...rest] } });
  const scheduled = (id) => entry(id, { kind: 'Scheduled', status: 'Scheduled', dueAt: now + 3600 });
  const page = await bench.open({
    responses: {
      ...queue(entry('q1'), entry('q2'), scheduled('s1'), scheduled('s2')),
      get_pending_incoming_transfers: { value: [asks(1), asks(2)] },
      respond_to_incoming_transfer: { value: null },
      cancel_scheduled_transfer: { value: null },
    },
  });
  const focused = () => keyboardAt(page);
  // Does something and waits for its notice, its last step: by then the lists are drawn again.
  const andTold = async (action, notice) => {
    const since = (await toasts(page)).length;
    await action();
    await until(async () => (await toasts(page)).slice(since).some((text) => text.startsWith(notice)));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  };
  const press = (key) => () => page.keyboard.press(key);
  // The review of the first request opened by itself, while nothing had the keyboard; the second
  // waited behind it and opens once it is answered, on its heading; closed, it leaves the keyboard
  // on the view's title.
  await page.waitForSelector('#incoming-request');
  await respond(page, { get_pending_incoming_transfers: { value: [asks(2)] } });
  await andTold(() => page.click('[data-incoming-action="accept-once"]'), 'Transfer approved');
  await until(() => page.isVisible('#incoming-request'));
  assert.equal(await focused(), 'modal-title');
  assert.match(await page.textContent('#modal-content'), /Source i2/);
  await page.keyboard.press('Escape');
  assert.equal(await focused(), 'view-title');

  // Queue: the request's row stays, without a control; the next rows offer only their Cancel, which
  // a press meant for the control that went must never reach: the row, where the control was,
  // takes the keyboard.
  await page.evaluate(async () => (await import('/js/views.js')).setView('queue'));
  await page.focus('[data-key="review:i2"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#incoming-request');
  await respond(page, { get_pending_incoming_transfers: { value: [] } });
  await page.focus('[data-incoming-action="accept-once"]');
  await andTold(press('Enter'), 'Transfer approved');
  assert.equal(await page.locator('[data-key="review:i2"]').count(), 0);
  assert.equal(await focused(), 'before cancel:q1');

  // A report's Dismiss goes with the report: its row takes the keyboard, not the row's own Cancel.
  await emit(page, 'preflight-result', {
    jobId: 'q1', destination: 'Received', files: 1, bytes: 4, availableBytes: 10, requiredBytes: 5, existingFiles: 0, issues: ['The disk is full.'],
    renamedFileCount: 0, renamedFiles: [],
  });
  await page.focus('[data-key="dismiss-checks:q1"]');
  await page.keyboard.press('Enter');
  await until(async () => (await page.locator('[data-key="dismiss-checks:q1"]').count()) === 0);
  assert.equal(await focused(), 'before cancel:q1');

  // A refused cancel gives the keyboard back to its button; a cancel done, to the row that took its
  // place, never to that row's Cancel, else to the row before it.
  await page.focus('[data-key="cancel:q1"]');
  await respond(page, { cancel_scheduled_transfer: { error: 'Schedule lock poisoned' } });
  await andTold(press('Enter'), 'Could not cancel queued transfer');
  assert.equal(await focused(), 'cancel:q1');
  await respond(page, { cancel_scheduled_transfer: { value: null }, ...queue(entry('q2'), scheduled('s1'), scheduled('s2')) });
  await andTold(press('Enter'), 'Queued transfer cancelled');
  assert.equal(await focused(), 'before cancel:q2');
  await page.focus('[data-key="cancel:q2"]');
  await respond(page, queue(scheduled('s1'), scheduled('s2')));
  await andTold(press('Enter'), 'Queued transfer cancelled');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.entryId), 'i2', 'the row before it, the request\'s');

  // Schedule: the next card, not its Cancel; the view's title once no card is left.
  await page.evaluate(async () => (await import('/js/views.js')).setView('schedule'));
  await page.focus('[data-key="cancel-schedule:s1"]');
  await respond(page, queue(scheduled('s2')));
  await andTold(press('Enter'), 'Schedule cancelled');
  assert.equal(await focused(), 'before cancel-schedule:s2');
  await page.focus('[data-key="cancel-schedule:s2"]');
  await respond(page, queue());
  await andTold(press('Enter'), 'Schedule cancelled');
  assert.equal(await focused(), 'view-title');
  await closePage(page);
});

test('a file dragged onto the page never navigates, and a key press turns motion off', async () => {
  const page = await bench.open({ desktop: false });
  const prevented = await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'x.txt'));
    const over = new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true });
    const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
    document.querySelector('#activity-view').dispatchEvent(over);
    document.body.dispatchEvent(drop);
    return [over.defaultPrevented, drop.defaultPrevented];
  });
  assert.deepEqual(prevented, [true, true]);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('keyboard-input')), true);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('keyboard-input')), false);
  await closePage(page);
});

test('the desktop\'s own interface font comes first', async () => {
  const page = await bench.open({ desktop: false });
  const fonts = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
  assert.match(fonts, /^system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif$/);
  await closePage(page);
});
