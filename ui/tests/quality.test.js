// Markup validity, accessibility of every view, dialog and menu, and hostile strings carried
// through every view and dialog.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { HtmlValidate } from 'html-validate';
import {
  HOSTILE, name, hostileBackend, VIEWS, showView, DIALOGS, hostileProgress, WITHOUT_HOSTILE_TEXT, MENUS, closeMenu, noInjection, validLive, noOverflow,
} from './support/page-fixture.js';
import { Bench, closePage, emit, flush, injectAxe, runAxe, toasts, uiRoot } from './support/bench.js';

const bench = new Bench();
before(() => bench.start());
after(() => bench.stop());

test('the page is valid HTML', async () => {
  const validator = new HtmlValidate({ extends: ['html-validate:recommended'] });
  const report = await validator.validateFile(path.join(uiRoot, 'index.html'));
  const messages = report.results.flatMap((result) => result.messages.map((m) => `${m.line}: ${m.ruleId} ${m.message}`));
  assert.deepEqual(messages, []);
});

describe('hostile strings', () => {
  test('stay text in every view and dialog, with valid markup and no policy violation', async () => {
    const page = await bench.open({ responses: hostileBackend });
    await emit(page, 'pairing-confirmation-required', { pendingId: HOSTILE, sas: HOSTILE, device: { displayName: name('pairing'), os: 'linux' }, message: '' });
    await flush(page);
    assert.equal(await page.textContent('#app-version'), `v.${HOSTILE}`);
    assert.ok((await page.textContent('#this-device-name')).includes(HOSTILE));
    assert.ok((await page.textContent('#paired-device-list')).includes(HOSTILE));
    assert.ok((await page.textContent('#network-detail')).includes(HOSTILE));
    await emit(page, 'preflight-result', { jobId: hostileProgress.jobId, destination: name('preflight'), files: 1, bytes: 1, availableBytes: 1, requiredBytes: 1, existingFiles: 0, issues: [name('issue')], renamedFileCount: 1, renamedFiles: [{ source: name('from'), destination: name('to') }] });
    await emit(page, 'transfer-progress', hostileProgress);
    await flush(page);
    for (const [where, selector, view] of [['queue', '#queue-list', 'queue'], ['live card', '#live-card', 'queue'], ['schedules', '#schedule-list', 'schedule'],
      ['past schedules', '#past-list', 'schedule'], ['connections', '#active-list', 'connections'], ['requests', '#request-list', 'connections'],
      ['locations', '#location-list', 'transfer'], ['destination', '#destination-name', 'transfer'], ['checks', '#live-checks', 'queue']]) {
      await showView(page, view);
      assert.ok((await page.textContent(selector)).includes(HOSTILE), where);
    }
    for (const view of VIEWS) {
      await showView(page, view);
      await noInjection(page, view);
      await validLive(page, view);
    }
    for (const section of ['transfers', 'connections', 'app']) {
      await page.click(`[data-settings-section="${section}"]`);
      await noInjection(page, section);
    }
    assert.ok((await page.textContent('[data-section="connections"]')).includes(HOSTILE));
    for (const [label, open] of Object.entries(DIALOGS)) {
      await open(page);
      await flush(page);
      if (!WITHOUT_HOSTILE_TEXT.includes(label)) {
        assert.ok((await page.textContent('#modal-content')).includes(HOSTILE), label);
      }
      await noInjection(page, label);
      await validLive(page, label);
      await page.click('#modal-close');
    }
    for (const [label, open] of Object.entries(MENUS)) {
      await open(page);
      await noInjection(page, label);
      await validLive(page, label);
      await closeMenu(page);
    }
    await showView(page, 'activity');
    await page.click('#activity-list li:first-child [data-action="open-location"]');
    await page.fill('#activity-search', HOSTILE);
    await page.press('#activity-search', 'Enter');
    await flush(page);
    await noInjection(page, 'toasts and search');
    assert.ok((await toasts(page)).some((text) => text.includes(`Could not open file locationerror ${HOSTILE}`)));
    await closePage(page);
  });
});

describe('accessibility', () => {
  test('every view, settings section and dialog passes axe', async () => {
    const page = await bench.open({ responses: hostileBackend });
    for (const view of VIEWS) {
      await showView(page, view);
      await runAxe(page, `${view} view`);
    }
    for (const section of ['connections', 'app']) {
      await page.click(`[data-settings-section="${section}"]`);
      await runAxe(page, `${section} settings`);
    }
    for (const [label, open] of Object.entries(DIALOGS)) {
      await open(page);
      await flush(page);
      await runAxe(page, `${label} dialog`);
      await page.keyboard.press('Escape');
    }
    for (const [label, open] of Object.entries(MENUS)) {
      await open(page);
      await runAxe(page, label);
      await closeMenu(page);
    }
    await page.evaluate(async () => (await import('/js/notices.js')).toast('Notice', 'Detail'));
    await runAxe(page, 'a toast');
    await closePage(page);
  });

  test('every button of the frame keeps its contrast under the pointer', async () => {
    const page = await bench.open();
    await injectAxe(page);
    await page.emulateMedia({ reducedMotion: 'reduce' }); // colours at rest, not halfway through a change
    const buttons = page.locator('#app-frame button:visible');
    const problems = [];
    for (let i = 0; i < (await buttons.count()); i += 1) {
      const button = buttons.nth(i);
      await button.hover();
      const found = await button.evaluate(async (element) => {
        const result = await window.axe.run(element, { runOnly: ['color-contrast'], resultTypes: ['violations'] });
        return result.violations.flatMap((violation) => violation.nodes.map((node) => node.failureSummary));
      });
      if (found.length > 0) problems.push(`${(await button.textContent()).trim()}: ${found.join(' ')}`);
    }
    assert.deepEqual(problems, []);
    await closePage(page);
  });

  test('outside the shell the views pass axe too', async () => {
    const page = await bench.open({ desktop: false, hash: '#settings' });
    for (const view of VIEWS) {
      await showView(page, view);
      await runAxe(page, `${view} view, browser only`);
    }
    await closePage(page);
  });

  test('outside the shell hostile file names stay text in the plan, its dialogs, the card and the schedules', async () => {
    const page = await bench.open({ desktop: false, storage: { keelwayCourierPastSchedules: [
      { id: HOSTILE, dueAt: new Date().toISOString(), sourceName: name('past'), fileCount: 1, totalBytes: 1, destination: { name: name('dest') }, outcome: HOSTILE, detail: name('detail'), finishedAt: new Date().toISOString() },
    ] } });
    await page.evaluate(async ([first, second]) => {
      const make = (relative) => {
        const file = new File(['x'], relative.split('/').at(-1));
        Object.defineProperty(file, 'webkitRelativePath', { value: relative });
        return file;
      };
      const root = await navigator.storage.getDirectory();
      const folder = await root.getDirectoryHandle('hostile-destination', { create: true });
      window.showDirectoryPicker = async () => folder;
      (await import('/js/transfer.js')).applySourceSelection([make(first), make(second)]);
    }, [`${name('top')}/${name('inner')}/${name('file')}.pem`, `${name('top')}/.env`]);
    await showView(page, 'transfer');
    await page.click('#destination-device-change');
    await page.click('#choose-local-copy');
    await page.click('#destination-any');
    await flush(page);
    const browserDialogs = {
      'source listing': () => page.click('#open-source'),
      'sensitive review': () => page.click('#sensitive-notice'),
      'destination listing': async () => { await page.click('#open-destination'); await page.waitForSelector('.folder-listing, .dialog-actions'); },
      'schedule a copy': () => page.click('#schedule-button'),
      'local folder': async () => { await page.click('#destination-device-change'); await page.click('#choose-local-copy'); },
      pairing: async () => { await showView(page, 'connections'); await page.click('#connect-device'); },
    };
    for (const [label, open] of Object.entries(browserDialogs)) {
      await showView(page, 'transfer');
      await open();
      await flush(page);
      if (['source listing', 'sensitive review'].includes(label)) assert.ok((await page.textContent('#modal-content')).includes(HOSTILE), label);
      await noInjection(page, label);
      await validLive(page, label);
      await runAxe(page, `${label}, browser only`);
      await noOverflow(page, label);
      await page.keyboard.press('Escape');
    }
    await showView(page, 'transfer');
    await page.click('#transfer-button');
    await page.waitForFunction(() => !document.getElementById('live-label').textContent.includes('COPYING'));
    assert.match(await page.textContent('#live-label'), /COMPLETED/);
    for (const view of ['queue', 'schedule', 'activity']) {
      await showView(page, view);
      await noInjection(page, view);
      await validLive(page, view);
    }
    assert.ok((await page.textContent('#live-title')).includes('<img src=x onerror='), 'the folder name, up to its first "/"');
    assert.ok((await page.textContent('#past-list')).includes(HOSTILE));
    await closePage(page);
  });
});
