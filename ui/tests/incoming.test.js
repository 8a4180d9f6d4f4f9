// The incoming request dialog follows the request it shows: a renewed request (a new id for a
// new summary) turns it to the new summary with the change made plain, a request withdrawn or
// answered elsewhere closes it with a notice, and an answer always names what is shown.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  Bench, closePage, emit, lastCall, lastToast, respond, toasts, until,
} from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

const NOW_S = 1_777_000_000;
const shown = {
  id: 'req-1', jobId: 'job-1', peerId: 'lap', peerName: 'Laptop', sourceName: 'holiday.jpg', fileCount: 1, totalBytes: 4,
  destinationName: 'Received', destinationId: null, destinationPath: null, requestedAt: NOW_S, status: 'Pending',
};
const renewed = { ...shown, id: 'req-2', previousId: 'req-1', sourceName: 'Trip', fileCount: 20, totalBytes: 81920, requestedAt: NOW_S + 5 };
const CHANGED = 'That incoming transfer request changed before your answer arrived. Review it again.';

const dialogShown = (page) => page.isVisible('#incoming-request');
const summary = (page) => page.locator('.summary > div').allTextContents();
const pending = (page) => page.evaluate(async () => (await import('/js/state.js')).page.pendingIncomingRequests.map((r) => r.id));

async function openWith(request, responses = {}) {
  const page = await bench.open({ responses });
  await emit(page, 'incoming-transfer-requested', request);
  await until(() => dialogShown(page));
  return page;
}

describe('the dialog follows its request', () => {
  test('a renewed request turns the open dialog to it, says what changed, and is what the answer names', async () => {
    const page = await openWith(shown);
    assert.deepEqual(await summary(page), ['FromLaptop', 'Transfer1 file · 4 bytes', 'DestinationReceived']);
    assert.equal(await page.locator('#incoming-changed').count(), 0);

    await emit(page, 'incoming-transfer-requested', renewed);
    await until(async () => (await summary(page))[1] === 'Transfer20 files · 80 KB');
    assert.match(await page.textContent('#modal-content'), /Laptop wants to send Trip to this device/);
    assert.equal(await page.textContent('#incoming-changed strong'), 'Laptop changed this request');
    assert.deepEqual(await page.locator('#incoming-changed li').allTextContents(), [
      'Source: holiday.jpg → Trip', 'Transfer: 1 file · 4 bytes → 20 files · 80 KB',
    ]);
    assert.deepEqual(await pending(page), ['req-2'], 'the renewed request takes the place of the one it renews');
    assert.equal(await page.textContent('#dialog-waiting'), '', 'the dialog in front is still the request\'s: nothing waits');

    await page.click('text="Accept once"');
    await until(async () => !(await dialogShown(page)));
    assert.deepEqual(await lastCall(page, 'respond_to_incoming_transfer'), { requestId: 'req-2', action: 'accept-once' });
    assert.equal(await lastToast(page), 'Transfer approvedThe sender will reconnect and begin automatically.');
    await closePage(page);
  });

  // Drawn again as its request changes, saying what changed, taller or shorter, it keeps its place:
  // its × and waiting control, and its actions, stay where the pointer may rest on them, and what
  // changed is in view. It first asks with a long name, which the second change no longer says.
  const first = { ...shown, sourceName: 'Photos of the whole summer at the lake, sorted by day '.repeat(8) };
  const RENEWALS = [
    ['says what changed', renewed],
    ['says less changed', { ...renewed, id: 'req-3', peerName: 'Tower' }],
    ['says more changed', { ...shown, id: 'req-4', peerName: 'Laptop', sourceName: 'A much longer name for the folder of the whole trip', fileCount: 3, destinationName: 'Received from the trip' }],
  ];
  for (const [width, height] of [[980, 680], [1280, 800], [1920, 1080]]) {
    for (const zoom of [1, 1.5, 2]) {
      test(`renewed, it keeps its place at ${width}×${height} at ${zoom * 100} %`, async () => {
        const page = await bench.open({ viewport: { width, height }, zoom });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        await emit(page, 'incoming-transfer-requested', first);
        await until(() => dialogShown(page));
        await emit(page, 'incoming-transfer-requested', { ...shown, id: 'req-9', jobId: 'job-9', sourceName: 'Notes' });
        await until(async () => (await page.textContent('#dialog-waiting')) === '1 request waiting');
        const controls = ['#modal-close', '#dialog-waiting button', ...['decline', 'always-allow', 'accept-once'].map((action) => `[data-incoming-action="${action}"]`)];
        const boxes = () => Promise.all(controls.map((selector) => page.locator(selector).boundingBox()));
        await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'));
        const was = await boxes();
        for (const [what, request] of RENEWALS) {
          await emit(page, 'incoming-transfer-requested', request);
          await until(async () => (await summary(page))[0] === `From${request.peerName}` && (await page.isVisible('#incoming-changed')));
          assert.deepEqual(await boxes(), was, `${what}: nothing the pointer may rest on moved`);
          const [dialog, note] = await Promise.all(['#modal-dialog', '#incoming-changed strong'].map((selector) => page.locator(selector).boundingBox()));
          assert.ok(note.y >= dialog.y && note.y + note.height <= dialog.y + dialog.height, `${what}: and it is in view`);
          assert.ok(dialog.y + dialog.height <= height / zoom, `${what}: within the window`);
        }
        await page.click('#modal-close');
        await emit(page, 'incoming-transfer-requested', { ...renewed, id: 'req-5' });
        await until(() => dialogShown(page));
        const centred = await page.locator('#modal-dialog').boundingBox();
        const room = await page.locator('#modal-backdrop').boundingBox();
        assert.ok(centred.y > room.y + 24 || centred.height >= room.height - 100, 'a dialog opened anew is centred again');
        await closePage(page);
      });
    }
  }

  test('a sender renamed between two requests is named in what changed, with what else changed', async () => {
    const page = await openWith(shown);
    const cases = [
      [{ ...shown, id: 'req-2', peerName: 'Laptop (work)' }, ['From: Laptop → Laptop (work)']],
      [{ ...renewed, id: 'req-3', peerName: 'Tower' }, ['From: Laptop (work) → Tower', 'Source: holiday.jpg → Trip', 'Transfer: 1 file · 4 bytes → 20 files · 80 KB']],
    ];
    for (const [request, told] of cases) {
      await emit(page, 'incoming-transfer-requested', request);
      await until(async () => (await summary(page))[0] === `From${request.peerName}`);
      assert.equal(await page.textContent('#incoming-changed strong'), `${request.peerName} changed this request`);
      assert.deepEqual(await page.locator('#incoming-changed li').allTextContents(), told);
    }
    await closePage(page);
  });

  test('an answer to a summary that changed meanwhile is refused, and the request is shown again', async () => {
    const page = await openWith(shown, {
      respond_to_incoming_transfer: [{ error: CHANGED }, { value: null }],
      get_pending_incoming_transfers: { value: [renewed] },
    });
    await page.click('text="Accept once"');
    await until(async () => (await summary(page))[1] === 'Transfer20 files · 80 KB');
    assert.equal(await lastToast(page), `Could not update permission${CHANGED}`);
    assert.equal(await page.isEnabled('text="Accept once"'), true);
    assert.equal(await page.locator('#incoming-changed li').count(), 2);

    await page.click('text="Accept once"');
    await until(async () => !(await dialogShown(page)));
    assert.deepEqual(await lastCall(page, 'respond_to_incoming_transfer'), { requestId: 'req-2', action: 'accept-once' });
    await closePage(page);
  });

  const withdrawn = 'Incoming transfer withdrawnLaptop no longer asks to send holiday.jpg. No file payload was received.';
  test('withdrawn by the sender, it closes with a notice', async () => {
    const page = await openWith(shown);
    await respond(page, { get_pending_incoming_transfers: { value: [] } });
    await emit(page, 'schedules-changed');
    await until(async () => !(await dialogShown(page)));
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    assert.equal(await lastToast(page), withdrawn);
    await closePage(page);
  });

  test('"Accept once" on a request that went closes the dialog with that notice, not an error', async () => {
    const page = await openWith(shown, {
      respond_to_incoming_transfer: { error: 'That incoming transfer request is no longer pending' },
    });
    await respond(page, { get_pending_incoming_transfers: { value: [] } });
    await page.click('text="Accept once"');
    await until(async () => !(await dialogShown(page)));
    assert.equal(await page.isHidden('#modal-backdrop'), true);
    assert.equal(await lastToast(page), withdrawn);
    assert.equal((await toasts(page)).some((notice) => notice.startsWith('Could not update permission')), false);
    await closePage(page);
  });

  test('answered elsewhere, it closes and says so', async () => {
    const page = await openWith(shown);
    await respond(page, { get_pending_incoming_transfers: { value: [] } });
    await emit(page, 'incoming-transfer-decided', 'req-1');
    await until(async () => !(await dialogShown(page)));
    assert.equal(await lastToast(page), 'Incoming transfer already answeredThe request to send holiday.jpg from Laptop was answered elsewhere.');
    assert.equal((await toasts(page)).includes(withdrawn), false);
    await closePage(page);
  });

  test('a dialog set aside behind another request and brought back answers for its own request', async () => {
    const notes = { ...shown, id: 'req-9', jobId: 'job-9', sourceName: 'Notes' };
    const page = await openWith(shown, { respond_to_incoming_transfer: { value: null } });
    await emit(page, 'incoming-transfer-requested', notes);
    for (const sent of ['Notes', 'holiday.jpg']) {
      await page.focus('#dialog-waiting button');
      await page.keyboard.press('Enter');
      assert.match(await page.textContent('#modal-content'), new RegExp(`Laptop wants to send ${sent}`));
    }
    await page.click('text="Accept once"');
    assert.deepEqual(await lastCall(page, 'respond_to_incoming_transfer'), { requestId: 'req-1', action: 'accept-once' });
    await until(async () => /Laptop wants to send Notes/.test(await page.textContent('#modal-content')));
    await page.click('text="Decline"');
    await until(async () => !(await dialogShown(page)));
    assert.deepEqual(await lastCall(page, 'respond_to_incoming_transfer'), { requestId: 'req-9', action: 'decline' });
    await closePage(page);
  });

  test('another request meanwhile leaves the dialog as it is, waits behind it, and opens once it is answered', async () => {
    const notes = { ...shown, id: 'req-9', jobId: 'job-9', sourceName: 'Notes' };
    const page = await openWith(shown, { respond_to_incoming_transfer: { value: null } });
    const told = (await toasts(page)).length;
    await emit(page, 'incoming-transfer-requested', notes);
    assert.deepEqual(await summary(page), ['FromLaptop', 'Transfer1 file · 4 bytes', 'DestinationReceived']);
    assert.equal(await page.textContent('#dialog-waiting'), '1 request waiting');
    assert.equal((await toasts(page)).length, told, 'the count says it, not a notice');
    assert.deepEqual(await pending(page), ['req-9', 'req-1']);
    await respond(page, { get_pending_incoming_transfers: { value: [notes] } });
    await page.click('text="Accept once"');
    await until(async () => /Laptop wants to send Notes/.test(await page.textContent('#modal-content')));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'modal-title');
    await closePage(page);
  });
});
