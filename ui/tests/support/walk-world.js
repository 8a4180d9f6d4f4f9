// The world the page walk (walk.test.js) drives: a backend with paired devices, queued sends,
// history and the requests other devices make, that answers the page's reads and actions from its
// state, and the things it does by itself (notices; incoming transfers and destination requests
// arriving, renewed, asked again, withdrawn, answered elsewhere and expiring; reads refused and recovered;
// devices found and lost; sends joining and leaving the queue; pairing requests). `walkWorld` is
// self-contained: the walk calls it in Node for the start-up answers, and sends it to the page,
// where it answers every call the fake bridge checks and records, and emits the backend's events.

import { longHistory } from './long-history.js';

// The rules find a thing by its name in what the page shows: each name is one of its own.
const device = (id, displayName, extra = {}) => ({
  id, displayName, os: 'linux', enabled: true, connectionMode: 'both', incomingPolicy: 'ask-every-time', allowFolderAccess: true, ...extra,
});

export function initialWorld(nowSeconds) {
  const send = (letter, peer, index) => ({
    id: `send-${letter}`, kind: 'Queued', status: 'Waiting', direction: 'Outgoing', peerId: peer.id, peerName: peer.displayName,
    sourceName: `Photos ${letter}`, destinationName: peer.displayName, remoteDestinationName: null, fileCount: 4, totalBytes: 4096,
    transferredBytes: 0, transferredFiles: 0, dueAt: nowSeconds - 600 + index, createdAt: nowSeconds - 900, finishedAt: null,
    detail: `${peer.displayName} is offline.`, attempts: 1, nextAttemptAt: nowSeconds + 30, paths: [`/home/alex/Photos ${letter}`], destination: null,
  });
  const devices = [device('lap', 'Laptop'), device('tow', 'Tower'), device('atl', 'Atlas'), device('nok', 'Nook', { enabled: false })];
  return {
    devices,
    online: ['lap', 'tow'],
    schedules: ['A', 'B', 'C', 'D', 'E'].map((letter, index) => send(letter, devices[index % 3], index)),
    incoming: [],
    asked: [],
    destinationRequests: [],
    pairingRequests: 0,
    history: longHistory(8, nowSeconds),
    refused: {},
    failures: 0,
    next: 1,
  };
}

// `failureDetail(n)`: a failure's long detail (notice-walk.js's longPath); `clock`: the page's time.
export function walkWorld(initial, failureDetail, clock = () => Date.now()) {
  const world = JSON.parse(JSON.stringify(initial));
  const LETTERS = 'KLMNPQRSTUVWXYZ';
  const nowS = () => Math.floor(clock() / 1000);
  const bench = () => window.__bench;
  const emit = (event, payload) => bench().emit(event, payload ?? null);
  const refusal = (list) => ({ error: `__KEELWAYCOURIER_RETRYABLE__:The ${list} list is busy; try again.` });
  const read = (list, value) => (world.refused[list] ? refusal(list) : { value });
  // A request ends at its expiry whether or not a step said so: the page follows its own clock.
  const lapsed = (request) => request.state === 'pending' && nowS() > request.expiresAt;
  const pendingDestinations = () => world.destinationRequests.filter((request) => request.state === 'pending' && !lapsed(request));
  const pick = (list, r) => list[Math.min(list.length - 1, Math.floor(r * list.length))];
  const notices = () => import('/js/notices.js');

  // The backend's answer to a call, from the world as it is now; undefined: the fake bridge's own.
  function answer(command, args) {
    switch (command) {
      case 'get_network_status': return { value: { enabled: true, expiresAt: nowS() + 36000, reason: '' } };
      case 'get_paired_devices': return read('devices', world.devices);
      case 'get_discovered_devices': return read('nearby', world.devices.filter((d) => world.online.includes(d.id)).map((d) => ({ id: d.id, displayName: d.displayName, os: d.os, address: `192.168.1.${20 + world.devices.indexOf(d)}:50432` })));
      case 'get_connected_devices': return read('connected', world.online.slice());
      case 'get_scheduled_transfers': return read('schedules', world.schedules);
      case 'get_paused_transfers': return { value: [] };
      case 'get_pending_incoming_transfers': return read('incoming', world.incoming);
      case 'get_transfer_history': return read('history', world.history);
      case 'get_remote_destinations': return { value: [{ id: 'default', name: 'Received', isDefault: true, enabled: true, browseEnabled: false, allowedPeerIds: [] }] };
      case 'pick_source_files': return { value: ['/home/alex/Holiday'] };
      case 'inspect_paths': return { value: { sourceName: 'Holiday', fileCount: 3, totalBytes: 3072, sensitiveFiles: [], linkedFileCount: 0, skippedLinks: [] } };
      case 'create_pairing_code': return { value: { code: '482913', expiresAt: nowS() + 600 } };
      case 'get_local_addresses': return { value: ['192.168.1.10:50432'] };
      case 'pair_with_device': return { error: 'No device answered at that address.' };
      case 'send_paths': return { value: { queued: true, completed: false, jobId: `job-${world.next++}`, message: 'Queued.' } };
      case 'respond_to_incoming_transfer': {
        const request = world.incoming.find((item) => item.id === args.requestId);
        if (!request) return { error: 'This request is no longer pending.' };
        world.incoming = world.incoming.filter((item) => item !== request);
        if (args.action === 'decline') world.schedules = world.schedules.filter((entry) => entry.id !== request.jobId);
        return { value: null };
      }
      case 'approve_destination_request':
      case 'deny_destination_request': {
        const request = world.destinationRequests.find((item) => item.requestId === args.requestId);
        if (request && (request.state === 'expired' || lapsed(request))) return { error: 'This request expired.' };
        if (!request || request.state !== 'pending') return { error: 'This request is no longer pending.' };
        request.state = 'answered';
        return { value: command === 'deny_destination_request' ? null : { id: `folder-${world.next++}`, name: 'Shared', browseEnabled: Boolean(args.browseEnabled) } };
      }
      case 'cancel_scheduled_transfer':
      case 'cancel_transfer': {
        const id = args.id ?? args.jobId;
        world.schedules = world.schedules.filter((entry) => entry.id !== id);
        return { value: null };
      }
      // A device forgotten takes its folder request with it.
      case 'forget_device':
        world.devices = world.devices.filter((item) => item.id !== args.id);
        for (const request of pendingDestinations().filter((item) => item.peerId === args.id)) request.state = 'withdrawn';
        return { value: null };
      case 'set_device_enabled':
      case 'configure_device_connection': {
        const found = world.devices.find((item) => item.id === args.id);
        if (found) Object.assign(found, command === 'set_device_enabled' ? { enabled: args.enabled } : { connectionMode: args.connectionMode, incomingPolicy: args.incomingPolicy, allowFolderAccess: args.allowFolderAccess });
        return { value: null };
      }
      default: return undefined;
    }
  }

  // What the world does; `r` holds the walk's numbers for its choices. Returns what it did, in words.
  const steps = {
    async info(r) {
      const [title, detail] = pick([['Source selected', 'Holiday · 3 files'], ['Transfer completed', 'Photos A · 4 files · Laptop'], ['Connection updated', 'Tower · Both ways']], r[0]);
      (await notices()).toast(title, detail);
      return `an info notice "${title}" arrives`;
    },
    async failure() {
      world.failures += 1;
      world.lastFailure = failureDetail(world.failures);
      (await notices()).toast('Could not open file location', world.lastFailure);
      return `a failure "Could not open file location" (report-${world.failures}.pdf) arrives`;
    },
    async 'same failure'() {
      if (!world.lastFailure) return steps.failure();
      (await notices()).toast('Could not open file location', world.lastFailure);
      return `the same failure (report-${world.failures}.pdf) arrives again`;
    },
    async 'lasting notice'() {
      (await notices()).toast('Recovered at start-up', 'Settings were restored from their backup.', { stays: true });
      return 'a notice that stays ("Recovered at start-up") arrives';
    },
    'incoming request'(r) {
      const n = world.next++;
      const peer = pick(world.devices.filter((d) => d.enabled), r[0]) ?? world.devices[0];
      const letter = LETTERS[(n - 1) % LETTERS.length];
      const request = {
        id: `req-${n}`, jobId: `in-${n}`, peerId: peer.id, peerName: peer.displayName, sourceName: `Album ${letter}${n}`, fileCount: 2, totalBytes: 2048,
        destinationName: 'Received', destinationId: null, destinationPath: null, requestedAt: nowS(), status: 'Pending',
      };
      world.incoming.push(request);
      world.asked.push({ ...request, ids: [request.id] });
      world.schedules.push({
        id: request.jobId, kind: 'Queued', status: 'Waiting', direction: 'Incoming', peerId: peer.id, peerName: peer.displayName, sourceName: request.sourceName,
        destinationName: 'Received', fileCount: 2, totalBytes: 2048, transferredBytes: 0, transferredFiles: 0, dueAt: nowS(), createdAt: nowS(),
        detail: `Upcoming transfer from ${peer.displayName}`, attempts: 0, nextAttemptAt: nowS() + 30, paths: [],
      });
      emit('incoming-transfer-requested', request);
      emit('schedules-changed');
      return `${peer.displayName} asks to send ${request.sourceName} (${request.id})`;
    },
    'incoming renewed'(r) {
      const request = pick(world.incoming, r[0]);
      if (!request) return null;
      request.id = `req-${world.next++}`;
      request.fileCount += 1;
      world.asked.find((item) => item.jobId === request.jobId).ids.push(request.id);
      emit('incoming-transfer-requested', { ...request });
      return `${request.peerName} renews its request to send ${request.sourceName} (now ${request.id}, ${request.fileCount} files)`;
    },
    'incoming withdrawn'(r) {
      const request = pick(world.incoming, r[0]);
      if (!request) return null;
      world.incoming = world.incoming.filter((item) => item !== request);
      world.schedules = world.schedules.filter((entry) => entry.id !== request.jobId);
      emit('schedules-changed');
      return `${request.peerName} withdraws its request to send ${request.sourceName}`;
    },
    'incoming decided elsewhere'(r) {
      const request = pick(world.incoming, r[0]);
      if (!request) return null;
      world.incoming = world.incoming.filter((item) => item !== request);
      emit('incoming-transfer-decided', request.id);
      return `the request to send ${request.sourceName} is answered elsewhere`;
    },
    // Run after the walk moved the clock past the request's expiry (`expiry`).
    'incoming expires'() {
      const request = world.incoming[0];
      if (!request) return null;
      world.incoming = world.incoming.slice(1);
      world.schedules = world.schedules.filter((entry) => entry.id !== request.jobId);
      emit('schedules-changed');
      return `the request to send ${request.sourceName} expires`;
    },
    // A device asks for a folder; one whose request still waits asks again, and the backend tells
    // the page again under the request's id and expiry.
    'destination request'(r) {
      const peer = pick(world.devices.filter((d) => d.enabled), r[0]);
      if (!peer) return null;
      const waiting = pendingDestinations().find((request) => request.peerId === peer.id);
      const request = waiting ?? { requestId: `dr-${world.next++}`, peerId: peer.id, peerName: peer.displayName, expiresAt: nowS() + 600, state: 'pending' };
      if (!waiting) world.destinationRequests.push(request);
      emit('destination-approval-requested', { requestId: request.requestId, peerId: request.peerId, peerName: request.peerName, expiresAt: request.expiresAt });
      return waiting ? `${peer.displayName} asks again for a destination (${request.requestId})` : `${peer.displayName} requests a destination (${request.requestId})`;
    },
    // Run after the walk moved the clock past the request's expiry (`expiry`): the page ends it by
    // its own clock.
    'destination expires'() {
      const request = world.destinationRequests.find((item) => lapsed(item));
      if (!request) return null;
      request.state = 'expired';
      return `${request.peerName}'s destination request ${request.requestId} expires`;
    },
    refuse(r) {
      const list = pick(['devices', 'devices', 'schedules', 'schedules', 'incoming', 'history', 'nearby'], r[0]);
      world.refused[list] = true;
      emit(['devices', 'nearby'].includes(list) ? 'devices-changed' : 'schedules-changed');
      return `the ${list} read is refused`;
    },
    recover(r) {
      const list = pick(Object.keys(world.refused), r[0]);
      if (!list) return null;
      delete world.refused[list];
      emit(['devices', 'nearby'].includes(list) ? 'devices-changed' : 'schedules-changed');
      return `the ${list} read works again`;
    },
    // Discovery finds a device, or loses it.
    'devices change'(r) {
      const target = pick(world.devices, r[0]);
      const on = world.online.includes(target.id);
      world.online = on ? world.online.filter((id) => id !== target.id) : [...world.online, target.id];
      emit('devices-changed');
      return `${target.displayName} goes ${on ? 'offline' : 'online'}`;
    },
    'queue changes'(r) {
      const sends = world.schedules.filter((entry) => entry.direction === 'Outgoing');
      const what = pick(['detail', 'finished', 'added'], r[0]);
      const entry = pick(sends, r[1]);
      let told;
      if (what === 'added' || !entry) {
        const n = world.next++;
        const peer = world.devices[0];
        world.schedules.push({
          id: `send-${n}`, kind: 'Queued', status: 'Waiting', direction: 'Outgoing', peerId: peer.id, peerName: peer.displayName, sourceName: `Photos ${n}`,
          destinationName: peer.displayName, fileCount: 1, totalBytes: 1024, transferredBytes: 0, transferredFiles: 0, dueAt: nowS(), createdAt: nowS(),
          detail: `${peer.displayName} is offline.`, attempts: 0, nextAttemptAt: nowS() + 30, paths: [`/home/alex/Photos ${n}`],
        });
        told = `a send of Photos ${n} joins the queue`;
      } else if (what === 'finished') {
        world.schedules = world.schedules.filter((item) => item !== entry);
        told = `${entry.sourceName} finishes elsewhere and leaves the queue`;
      } else {
        entry.detail = entry.detail.endsWith('offline.') ? `Connection attempt ${entry.attempts += 1} failed: ${entry.peerName} did not answer in time.` : `${entry.peerName} is offline.`;
        told = `${entry.sourceName}'s message changes`;
      }
      emit('schedules-changed');
      return told;
    },
    'pairing request'() {
      const n = (world.pairingRequests += 1);
      emit('pairing-confirmation-required', { pendingId: `pend-${n}`, sas: 'K7 Q2 9X', device: { displayName: `Guest ${n}`, os: 'linux' }, message: '' });
      return `Guest ${n} asks to pair`;
    },
  };

  return {
    world,
    answer,
    async step(kind, r) {
      return steps[kind](r);
    },
    // When the oldest request of a kind expires, in the page's seconds.
    expiry(kind) {
      const request = kind === 'incoming' ? world.incoming[0] : pendingDestinations()[0];
      if (!request) return null;
      return kind === 'incoming' ? request.requestedAt + 601 : request.expiresAt + 1;
    },
    // What the rules need to know of the world: each thing by its name, with its ids, and the
    // requests that still wait for an answer.
    things() {
      const thing = (token, ids, extra = {}) => ({ token, ids, ...extra });
      return [
        ...world.devices.map((d) => thing(d.displayName, [d.id])),
        ...world.schedules.map((entry) => thing(entry.sourceName, [entry.id, entry.peerId])),
        ...world.history.map((record) => thing(record.sourceName, [record.jobId, record.recordId])),
        // Requests answered, withdrawn or expired are still what a dialog showing them names.
        ...world.asked.map((request) => thing(request.sourceName, [...request.ids, request.jobId, request.peerId], world.incoming.some((item) => item.jobId === request.jobId) ? { request: 'incoming' } : {})),
        ...world.destinationRequests.map((request) => thing(request.peerName, [request.requestId], pendingDestinations().includes(request) ? { request: 'destination' } : {})),
      ];
    },
    // Every call the page makes is answered from the world; the fake bridge still checks and
    // records it.
    install() {
      const api = window.__HALCYONBAY__;
      const invoke = api.invoke.bind(api);
      api.invoke = (command, args) => {
        const drifted = bench().drift.length;
        const checked = invoke(command, args);
        if (bench().drift.length > drifted) return checked;
        const mine = answer(command, args ?? {});
        if (!mine) return checked;
        const settle = () => {
          if ('error' in mine) throw mine.error;
          return mine.value === undefined ? null : JSON.parse(JSON.stringify(mine.value));
        };
        return checked.then(settle, settle);
      };
    },
  };
}
