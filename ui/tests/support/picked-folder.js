// A folder "picked" in the test: the browser's folder picker answers with a fresh folder of the
// page's private file system, which the test can fill beforehand and read afterwards.

export async function usePickedFolder(page, name, files = {}) {
  await page.evaluate(async ([folderName, contents]) => {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry(folderName, { recursive: true }).catch(() => {});
    const folder = await root.getDirectoryHandle(folderName, { create: true });
    await Promise.all(
      Object.entries(contents).map(async ([path, text]) => {
        const parts = path.split('/');
        let dir = folder;
        for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, { create: true });
        const writable = await (await dir.getFileHandle(parts.at(-1), { create: true })).createWritable();
        await writable.write(text);
        await writable.close();
      }),
    );
    window.showDirectoryPicker = async () => folder;
  }, [name, files]);
}

// Every file below the folder as {path: text}, and every folder as {path/: null}.
export function readPickedFolder(page, name) {
  return page.evaluate(async (folderName) => {
    const root = await navigator.storage.getDirectory();
    const out = {};
    const walk = async (dir, prefix) => {
      for await (const [entry, handle] of dir.entries()) {
        const path = `${prefix}${entry}`;
        if (handle.kind === 'directory') {
          out[`${path}/`] = null;
          await walk(handle, `${path}/`);
        } else {
          out[path] = await (await handle.getFile()).text();
        }
      }
    };
    await walk(await root.getDirectoryHandle(folderName), '');
    return Object.fromEntries(Object.entries(out).sort(([a], [b]) => a.localeCompare(b)));
  }, name);
}
