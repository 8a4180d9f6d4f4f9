// Put in front of every script the two-desktop test runs in a page: `ui` works the page as a
// person does, by the words on its controls, only where a person could reach them (the open
// dialog, else the page) and only once they are shown and enabled. Waits poll the page; a wait
// that runs out throws, naming what it waited for and the notices the page showed last.
const ui = (() => {
  const words = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Notices vanish after a few seconds, so every one the page shows (failures and others, each
  // in its own stack) is kept from the first use.
  if (!window.__e2eToasts) {
    window.__e2eToasts = [];
    const observer = new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes) {
          if (node.nodeType === Node.ELEMENT_NODE) window.__e2eToasts.push(words(node.innerText));
        }
    });
    for (const stack of document.querySelectorAll('.toast-stack')) observer.observe(stack, { childList: true });
    // Every animation or transition that starts in the dialog's layer, so that a screenshot can
    // tell whether the dialog moved while it was taken.
    window.__e2eDialogMotion = 0;
    for (const type of ['animationstart', 'transitionrun']) {
      document.addEventListener(type, (event) => {
        if (event.target.closest?.('#modal-backdrop')) window.__e2eDialogMotion += 1;
      }, true);
    }
  }
  const toasts = () => window.__e2eToasts.slice();

  const shown = (element) =>
    Boolean(element) &&
    element.isConnected &&
    element.getClientRects().length > 0 &&
    !element.closest('[hidden], [inert]') &&
    getComputedStyle(element).visibility !== 'hidden';

  const modal = () => {
    const backdrop = document.querySelector('#modal-backdrop');
    return backdrop && !backdrop.hidden ? document.querySelector('#modal-content') : null;
  };
  const dialog = () => wordsIn(modal()?.querySelector('h2'));

  // The open dialog as a person sees it: { heading, motion, unshown }, `unshown` saying why it is
  // not yet fully on screen ("" once it is: nothing in its layer moving, fully opaque, at its own
  // size and inside the window), `motion` the count of animations started in its layer so far.
  function dialogView() {
    const motion = window.__e2eDialogMotion;
    const content = modal();
    if (!content) return { heading: '', motion, unshown: 'no dialog is open' };
    const backdrop = document.querySelector('#modal-backdrop');
    const box = document.querySelector('#modal-dialog');
    const problems = [];
    const moving = backdrop
      .getAnimations({ subtree: true })
      .filter((animation) => animation.pending || animation.playState === 'running');
    if (moving.length > 0) {
      const names = moving.map((animation) => animation.animationName ?? animation.transitionProperty ?? 'motion');
      problems.push(`still moving (${names.join(', ')})`);
    }
    for (const element of [backdrop, box, content]) {
      const opacity = getComputedStyle(element).opacity;
      if (opacity !== '1') problems.push(`#${element.id} at opacity ${opacity}`);
    }
    const transform = getComputedStyle(box).transform;
    if (transform !== 'none') problems.push(`#modal-dialog transformed (${transform})`);
    if (!shown(box)) problems.push('#modal-dialog not rendered');
    const rect = box.getBoundingClientRect();
    if (rect.top < 0 || rect.left < 0 || rect.bottom > innerHeight || rect.right > innerWidth)
      problems.push('#modal-dialog reaches outside the window');
    return { heading: dialog(), motion, unshown: problems.join('; ') };
  }

  // The words a person reads in an element: its text, each element's text apart from the next
  // (a bold title and the line under it are two phrases), without the text inside controls.
  function wordsIn(element) {
    if (!element) return '';
    const parts = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement.closest('input, select, textarea, option, script, style')) parts.push(node.data);
    }
    return words(parts.join(' '));
  }

  function nameOf(element) {
    const label = element.getAttribute('aria-label');
    if (label) return words(label);
    const ids = element.getAttribute('aria-labelledby');
    if (ids) return words(ids.split(/\s+/).map((id) => wordsIn(document.getElementById(id))).join(' '));
    if (element.labels?.length) return words(Array.from(element.labels, wordsIn).join(' '));
    return wordsIn(element) || words(element.getAttribute('placeholder'));
  }

  const KINDS = {
    button: 'button, [role="button"], [role="tab"], [role="menuitem"], [role="option"], a[href]',
    field: 'input, select, textarea',
  };
  const scopeOf = (within) => {
    if (!within) return modal() ?? document;
    return typeof within === 'string' ? document.querySelector(within) : within;
  };

  // The shown control of that kind whose name is `name`, else one whose name starts with it and
  // goes on after a space ("Queue 2" for "Queue").
  function find(kind, name, within) {
    const scope = scopeOf(within);
    if (!scope) return null;
    const candidates = Array.from(scope.querySelectorAll(KINDS[kind])).filter(shown);
    return (
      candidates.find((element) => nameOf(element) === name) ??
      candidates.find((element) => nameOf(element).startsWith(`${name} `)) ??
      null
    );
  }

  async function until(test, what, ms = 20000) {
    const end = Date.now() + ms;
    for (;;) {
      const value = await test();
      if (value) return value;
      if (Date.now() > end) {
        const open = dialog();
        throw new Error(
          `Gave up waiting for ${what}${open ? ` (dialog "${open}" open)` : ''}; last notices: ${JSON.stringify(toasts().slice(-4))}`,
        );
      }
      await sleep(50);
    }
  }

  const usable = (element) => element && !element.disabled && element.getAttribute('aria-disabled') !== 'true';

  async function press(name, within, ms) {
    const button = await until(() => {
      const found = find('button', name, within);
      return usable(found) ? found : null;
    }, `"${name}" to be shown and enabled`, ms);
    button.scrollIntoView({ block: 'nearest' });
    button.click();
    return button;
  }

  const field = (label, within, ms) => until(() => find('field', label, within), `the field "${label}"`, ms);

  async function type(label, value, within) {
    const input = await field(label, within);
    input.focus();
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }

  async function tick(label, on = true, within) {
    const box = await field(label, within);
    if (box.checked !== on) box.click();
  }

  async function choose(label, option, within) {
    const select = await field(label, within);
    const found = Array.from(select.options).find((item) => words(item.textContent) === option);
    if (!found) throw new Error(`"${label}" offers no "${option}"`);
    select.value = found.value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }

  const text = (selector, within = document) => wordsIn(within.querySelector(selector));
  const waitDialog = (heading, ms) => until(() => dialog() === heading, `the dialog "${heading}"`, ms);
  // Notices from the last mark on (a flow marks before it acts).
  const mark = () => {
    window.__e2eMark = window.__e2eToasts.length;
  };
  const waitToast = (title, ms) =>
    until(
      () => window.__e2eToasts.slice(window.__e2eMark ?? 0).find((item) => item.startsWith(title)),
      `the notice "${title}"`,
      ms,
    );
  const go = (view) => press(view, 'nav.sidebar');

  return {
    words, wordsIn, sleep, toasts, shown, modal, dialog, dialogView, nameOf, find, until, press, type, tick,
    choose, text, waitDialog, mark, waitToast, go,
  };
})();
