// Small action menus (a connection's and a folder's): placement inside the window, keyboard
// movement between items, and the rules that close them. One menu is open at a time.

import { $$ } from './dom.js';
import { escapeHtml } from './format.js';
import { landBeside } from './focus-place.js';

export const MENU_WIDTH = 220;
const MARGIN = 8;

const clamp = (value, low, high) => Math.max(low, Math.min(value, high));

// Under a trigger, right edges aligned, 4 px below it; kept inside the window.
export function placeBelow(trigger, view, height) {
  return {
    left: clamp(trigger.right - MENU_WIDTH, MARGIN, view.width - MARGIN - MENU_WIDTH),
    top: Math.max(MARGIN, Math.min(trigger.bottom + 4, view.height - MARGIN - height)),
  };
}

// At a point (a right click, a row's corner); kept 8 px inside the window on every side.
export function placeAt(x, y, view, height) {
  return {
    left: clamp(x, MARGIN, view.width - MARGIN - MENU_WIDTH),
    top: Math.max(MARGIN, Math.min(y, view.height - MARGIN - height)),
  };
}

let open = null; // { menu, trigger, triggers }

// Where the open menu sits, as a rule of its own rather than an inline style.
let placement = null;
function placeMenu(menu, left, top) {
  if (!placement) {
    placement = new CSSStyleSheet();
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, placement];
  }
  placement.replaceSync(`#${menu.id} { left: ${Math.round(left)}px; top: ${Math.round(top)}px; }`);
}

export function closeMenu({ restoreFocus = false } = {}) {
  if (!open) return;
  const { menu, trigger } = open;
  open = null;
  menu.hidden = true;
  menu.innerHTML = '';
  if (restoreFocus && trigger?.isConnected) trigger.focus({ preventScroll: true });
}

export const isMenuOpen = (menu) => open?.menu === menu;

const items = (menu) => $$('[role="menuitem"]:not([disabled])', menu);

function move(menu, step) {
  const list = items(menu);
  if (!list.length) return;
  const at = list.indexOf(document.activeElement);
  const next = step === 'first' ? 0 : step === 'last' ? list.length - 1 : (at + step + list.length) % list.length;
  list[next].focus();
}

// Opens `menu` with entries ({label, action, danger, disabled} or "separator"); `place` gets
// the menu's height and answers {left, top}. `triggers` selects every button that opens a menu
// of this kind: pressing one of them is not "outside".
export function openMenu(menu, entries, { place, trigger, triggers, onChoose }) {
  closeMenu();
  menu.innerHTML = entries
    .map((entry) =>
      entry === 'separator'
        ? '<div class="menu-separator" role="separator"></div>'
        : `<button type="button" role="menuitem" tabindex="-1" class="menu-item${entry.danger ? ' danger' : ''}" data-menu-action="${escapeHtml(entry.action)}"${entry.disabled ? ' disabled' : ''}>${escapeHtml(entry.label)}</button>`,
    )
    .join('');
  menu.hidden = false;
  const { left, top } = place(menu.offsetHeight, { width: window.innerWidth, height: window.innerHeight });
  placeMenu(menu, left, top);
  open = { menu, trigger, triggers, onChoose };
  items(menu)[0]?.focus({ preventScroll: true });
}

function wire() {
  document.addEventListener(
    'pointerdown',
    (event) => {
      if (!open) return;
      if (open.menu.contains(event.target) || event.target.closest?.(open.triggers)) return;
      closeMenu();
    },
    true,
  );
  document.addEventListener('keydown', (event) => {
    if (!open) return;
    const { menu } = open;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      closeMenu({ restoreFocus: true });
    } else if (menu.contains(document.activeElement)) {
      const steps = { ArrowDown: 1, ArrowUp: -1, Home: 'first', End: 'last' };
      if (event.key in steps) {
        event.preventDefault();
        move(menu, steps[event.key]);
      } else if (event.key === 'Tab') {
        closeMenu({ restoreFocus: true });
        event.preventDefault();
      }
    }
  }, true);
  window.addEventListener('resize', () => closeMenu());
  document.addEventListener('click', (event) => {
    const item = event.target.closest?.('[data-menu-action]');
    if (!open || !item || !open.menu.contains(item) || item.disabled) return;
    const { onChoose, trigger } = open;
    const action = item.dataset.menuAction;
    // The chosen item goes with the menu: the keyboard lands beside the trigger, where a key held
    // on the item acts on nothing (focus-place.js), not on the trigger, which would open the menu
    // again under it.
    closeMenu();
    if (trigger) landBeside(trigger);
    onChoose(action);
  });
}
if (globalThis.document) wire();
