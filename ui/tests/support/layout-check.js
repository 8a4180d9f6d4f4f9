// Runs inside the page, in Chromium (the page tests) and in WebKit (the window tests, which read
// this file): how the shown view breaks its intended layout, as sentences; none when it holds.
// Checked: the top bar and the view's header keep their buttons on the title's line; in the
// Activity list no cell is narrower than its longest word or overflows, the time stays on one
// line, and no row is taller than its lines need. Self-contained: it is sent to the page as is.

export function layoutProblems() {
  const problems = [];
  const measure = document.createElement('canvas').getContext('2d');
  const box = (element) => element.getBoundingClientRect();
  const px = (value) => Number.parseFloat(value) || 0;
  const words = (element) => element.textContent.split(/\s+/).filter(Boolean);
  const shownText = (element) => element.textContent.replace(/\s+/g, ' ').trim();
  const sameLine = (a, b) => box(a).top < box(b).bottom && box(b).top < box(a).bottom;
  const lineHeight = (element) => {
    const style = getComputedStyle(element);
    return style.lineHeight === 'normal' ? px(style.fontSize) * 1.2 : px(style.lineHeight);
  };
  const widestWord = (element) => {
    const style = getComputedStyle(element);
    measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const spacing = px(style.letterSpacing);
    return Math.max(0, ...words(element).map((word) => measure.measureText(word).width + spacing * word.length));
  };
  const fits = (element, where) => {
    const style = getComputedStyle(element);
    const width = element.clientWidth - px(style.paddingLeft) - px(style.paddingRight);
    const need = widestWord(element);
    if (need > width + 1) {
      problems.push(`${where}: "${shownText(element)}" needs ${Math.ceil(need)} px for its longest word, has ${Math.floor(width)}`);
    } else if (element.scrollWidth > element.clientWidth + 1) {
      problems.push(`${where}: "${shownText(element)}" overflows its ${element.clientWidth} px`);
    }
  };

  const topbar = document.querySelector('.topbar');
  if (!sameLine(topbar.querySelector('.topbar-title'), topbar.querySelector('.topbar-tools'))) {
    problems.push("top bar: its buttons are not on the title's line");
  }
  const header = document.querySelector('.view.active > .view-header');
  const actions = header?.querySelector('.header-actions');
  if (actions && actions.getClientRects().length > 0 && !sameLine(header.firstElementChild, actions)) {
    problems.push("view header: its buttons are not beside the heading");
  }

  const list = document.querySelector('.view.active #activity-list');
  if (!list) return problems;
  // Rows far off screen skip their layout; for the check every row is laid out.
  const laidOut = document.createElement('style');
  laidOut.textContent = '.activity-row { content-visibility: visible !important; }';
  document.head.append(laidOut);
  try {
    const head = document.querySelector('.activity-head');
    const folded = getComputedStyle(head).display === 'none';
    for (const row of list.children) {
      const where = `Activity row ${row.dataset.recordId}`;
      const icon = row.querySelector('.row-icon');
      const main = row.querySelector('.row-main');
      const facts = row.querySelector('.row-facts');
      const time = row.querySelector('.row-time');
      const result = row.querySelector('.result-label');
      const buttons = row.querySelector('.row-actions');
      for (const cell of [...facts.children, result, ...buttons.children]) fits(cell, where);
      if (box(time).height > lineHeight(time) * 1.5) problems.push(`${where}: its time takes more than one line`);
      const style = getComputedStyle(row);
      let lines;
      if (folded) {
        if (Math.abs(box(result).top - box(main).top) > 2) problems.push(`${where}: the result is not beside the transfer`);
        if (!sameLine(facts, buttons)) problems.push(`${where}: the actions are not beside the time, size and direction`);
        if (box(facts).height > 2 * lineHeight(row) + 1) problems.push(`${where}: time, size and direction take more than two lines`);
        lines = box(main).height + px(style.rowGap) + Math.max(box(facts).height, box(buttons).height);
      } else {
        const cells = [icon, main, time, facts.children[1], facts.children[2], result, buttons];
        for (const cell of cells) {
          if (Math.abs(box(cell).top - box(main).top) > 2) problems.push(`${where}: ${cell.className} is not on the row's first line`);
        }
        [...head.children].forEach((title, index) => {
          if (Math.abs(box(title).left - box(cells[index]).left) > 1) problems.push(`${where}: ${cells[index].className} is not under its column head`);
        });
        lines = box(main).height;
      }
      const height = box(row).height - px(style.paddingTop) - px(style.paddingBottom) - px(style.borderBottomWidth);
      if (height > lines + 1) problems.push(`${where}: ${Math.round(height)} px tall where its lines need ${Math.round(lines)}`);
    }
  } finally {
    laidOut.remove();
  }
  return problems;
}
