// Making the stored interface settings take effect, and the conflict rule's desktop form.

import { $ } from './dom.js';
import { isDesktopApp, page } from './state.js';

export const CONFLICT_RULES = ['Ask me what to do', 'Keep both files', 'Skip identical files'];

// The backend knows two policies; "Ask me what to do" runs as "keep-both".
export const nativeConflictPolicy = (rule) => (rule === 'Skip identical files' ? 'skip-identical' : 'keep-both');
export const nativeConflictLabel = (rule) =>
  rule === 'Skip identical files' ? 'Skip identical files' : 'Keep both files';

// The rule as this mode shows it.
export const shownConflictRule = (rule) => (isDesktopApp ? nativeConflictLabel(rule) : rule);

export function applySettings() {
  page.conflictRule = page.settings.conflictRule;
  const button = $('#conflict-rule-button');
  if (button) button.textContent = shownConflictRule(page.conflictRule);
  document.documentElement.classList.toggle('force-reduced-motion', page.settings.reducedMotion === 'reduce');
}
