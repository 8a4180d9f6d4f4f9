// A stand-in for the outside local copy service, answered inside the browser's network layer:
// a receive folder held in memory, with the conflict rules a service would apply. Records every
// request; PUT answers can be held until the test releases them, or scripted by status.

import { Buffer } from 'node:buffer';

export async function installLocalCopyService(page, { name = 'Received files', failStatus = false, puts = [], canReveal = true, revealStatus = 200 } = {}) {
  const files = new Map();
  const requests = [];
  const held = [];
  let holding = false;
  const scripted = puts.slice(); // statuses (with optional bodies) to answer PUTs with, in order

  const numbered = (path, n) => {
    const slash = path.lastIndexOf('/');
    const folder = path.slice(0, slash + 1);
    const leaf = path.slice(slash + 1);
    const dot = leaf.lastIndexOf('.');
    return dot <= 0 ? `${folder}${leaf} (${n})` : `${folder}${leaf.slice(0, dot)} (${n})${leaf.slice(dot)}`;
  };
  const free = (path) => {
    for (let n = 2; ; n += 1) if (!files.has(numbered(path, n))) return numbered(path, n);
  };

  async function answerPut(route, url, body) {
    const path = url.searchParams.get('path');
    const conflict = url.searchParams.get('conflict');
    const next = scripted.shift();
    if (next) return route.fulfill({ status: next.status, body: next.body ?? '' });
    let stored = path;
    if (files.has(path)) {
      if (conflict === 'ask') return route.fulfill({ status: 409, body: '' });
      if (conflict === 'skip-identical' && files.get(path).equals(body)) {
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ skipped: true }) });
      }
      if (conflict !== 'replace') stored = free(path);
    }
    files.set(stored, body);
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ path: stored }) });
  }

  await page.route('**/api/local-copy**', async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const body = request.postDataBuffer() ?? Buffer.alloc(0);
    requests.push({ method: request.method(), path: url.pathname, query: Object.fromEntries(url.searchParams), size: body.length, contentType: request.headers()['content-type'] });
    if (failStatus) return route.fulfill({ status: 503, body: '' });
    if (url.pathname.endsWith('/status')) return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ name }) });
    if (url.pathname.endsWith('/list')) {
      const entries = [...files.entries()].map(([path, data]) => ({ path, kind: 'file', size: data.length }));
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ name, entries, canReveal, truncated: false }) });
    }
    if (url.pathname.endsWith('/reveal')) return route.fulfill({ status: revealStatus, body: revealStatus === 200 ? '' : 'No file manager is running.' });
    if (request.method() === 'PUT') {
      if (holding) return new Promise((resolve) => held.push(() => resolve(answerPut(route, url, body))));
      return answerPut(route, url, body);
    }
    return route.fulfill({ status: 404, body: '' });
  });

  return {
    files,
    requests,
    hold() {
      holding = true;
    },
    // Answers the held PUTs; keeps holding new ones unless told to stop.
    release({ stop = false } = {}) {
      if (stop) holding = false;
      const ready = held.splice(0);
      for (const answer of ready) answer();
      return ready.length;
    },
    heldCount: () => held.length,
  };
}
