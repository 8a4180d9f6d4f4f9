// The sizes and zooms the notices' tests walk, and what they do to the notices. A zoom is emulated
// as Chromium zooms (Bench.open's zoom): the window divided by the zoom, each CSS pixel drawn as
// that many device pixels.

// The window's smallest size, its first and a large one, and the zooms from 100 % to 200 %. A
// dialog and the notices stand side by side from 974 CSS pixels: each window is walked on both
// sides of that width.
export const WINDOWS = [[980, 680], [1280, 800], [1920, 1080]];
export const ZOOMS = [1, 1.25, 1.5, 1.75, 2];
export const at = ([width, height], zoom) => `${width}×${height} at ${Math.round(zoom * 100)} %`;
export const CLOCK = Date.parse('2026-05-01T10:00:00Z');

export const raise = (page, title, detail) => page.evaluate(async ([t, d]) => (await import('/js/notices.js')).toast(t, d), [title, detail]);
export const longPath = (n) => `/home/user/${'Archive-2024/'.repeat(12)}report-${n}.pdf is not there any more.`;
// Frames and timers run on the page's clock.
export const afterFrames = (page) => page.clock.runFor(100);
// Every notice gone, the pointer away from them.
export const dismissAll = async (page) => {
  await page.mouse.move(1, 1);
  await page.evaluate(() => {
    for (const button of document.querySelectorAll('.toast-dismiss')) button.click();
  });
  await page.clock.runFor(5000);
};
