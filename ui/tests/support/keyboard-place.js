// Where the keyboard is, as the page tests name it: the notices' list "notices", an element with an
// id (a landing place such as the view's title, or a control) by its id, a control by its key or
// text, and a place beside the controls by the control one Tab reaches from it ("before cancel:q2").

export const keyboardAt = (page) => page.evaluate(() => {
  const active = document.activeElement;
  if (active === document.querySelector('.toasts')) return 'notices';
  const name = (element) => element.getAttribute('data-key') || element.id || element.getAttribute('aria-label') || element.textContent.trim();
  if (active.id || active.matches('button, input, select, textarea, a[href]')) return name(active);
  const next = [...document.querySelectorAll('button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href]')]
    .find((element) => active.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING && element.getClientRects().length > 0 && !element.closest('[inert]'));
  return `before ${next ? name(next) : 'nothing'}`;
});
