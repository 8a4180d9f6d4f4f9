// The stand-in for the desktop shell's bridge, built from the backend's command table. Runs in
// the page before its module (as a browser init script): it checks every call against the table
// exactly as the shell's decoder would, records it, answers from the test's canned responses and
// lets the test emit events. Calls that the real backend would refuse are also noted as drift, so
// a test fails even when the page swallows the error.

export function installFakeBridge({ table, responses }) {
  const ENUMS = {
    ConflictPolicy: ['keep-both', 'skip-identical'],
    IncomingPolicy: ['always-allow', 'ask-every-time', 'block'],
    ConnectionMode: ['receive-only', 'send-only', 'both'],
  };
  const fill = (template, ...values) => values.reduce((text, value) => text.replace('{}', value), template);
  const commands = new Map(table.commands.map((command) => [command.name, command]));
  const eventNames = new Set(table.events.map((event) => event.name));

  function typeProblem(type, value) {
    switch (type) {
      case 'text': return typeof value === 'string' ? null : 'expected a string';
      case 'texts': return Array.isArray(value) && value.every((item) => typeof item === 'string') ? null : 'expected an array of strings';
      case 'bool': return typeof value === 'boolean' ? null : 'expected a boolean';
      case 'u16': return Number.isInteger(value) && value >= 0 && value <= 65535 ? null : 'expected an integer from 0 to 65535';
      case 'i64': return Number.isSafeInteger(value) ? null : 'expected an integer';
      case 'u64': return Number.isSafeInteger(value) && value >= 0 ? null : 'expected a non-negative integer';
      default:
        if (ENUMS[type]) return ENUMS[type].includes(value) ? null : `expected one of ${ENUMS[type].join(', ')}`;
        return `unknown type ${type}`;
    }
  }

  // The shell's decoding: the first failing argument decides the error.
  function decodeError(name, args) {
    const command = commands.get(name);
    if (!command) return fill(table.texts.notFound, name);
    if (args === null || typeof args !== 'object' || Array.isArray(args)) {
      return fill(table.texts.invalidArgs, JSON.stringify(args), name, 'expected an object');
    }
    for (const arg of command.args) {
      const value = args[arg.key];
      if (value === undefined || value === null) {
        if (!arg.optional) return fill(table.texts.missingKey, name, arg.key);
        continue;
      }
      const problem = typeProblem(arg.type, value);
      if (problem) return fill(table.texts.invalidArgs, arg.key, name, problem);
    }
    return null;
  }

  const bench = {
    calls: [],
    drift: [],
    responses: { ...(responses ?? {}) },
    listeners: new Map(),
    subscriptions: [],
    held: [],
    set(more) {
      Object.assign(bench.responses, more);
    },
    names() {
      return bench.calls.map((call) => call.command);
    },
    count(name) {
      return bench.calls.filter((call) => call.command === name).length;
    },
    clearCalls() {
      bench.calls.length = 0;
    },
    emit(event, payload) {
      if (!eventNames.has(event)) bench.drift.push(`emitted unknown event ${event}`);
      const handlers = bench.listeners.get(event) ?? [];
      for (const handler of handlers) handler({ event, payload });
      return handlers.length;
    },
    // Answers every held call of one command (or all) with its current response.
    release(name) {
      const ready = bench.held.filter((held) => !name || held.command === name);
      bench.held = bench.held.filter((held) => !ready.includes(held));
      for (const held of ready) held.settle();
      return ready.length;
    },
  };

  function answer(name) {
    let canned = bench.responses[name];
    if (Array.isArray(canned)) canned = canned.length > 1 ? canned.shift() : canned[0];
    return canned ?? { value: null };
  }

  window.__bench = bench;
  window.__HALCYONBAY__ = {
    invoke(command, args) {
      const copy = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
      bench.calls.push({ command, args: copy });
      const problem = decodeError(command, copy);
      if (problem) {
        bench.drift.push(problem);
        return Promise.reject(problem);
      }
      const known = new Set(commands.get(command).args.map((arg) => arg.key));
      for (const key of Object.keys(copy)) {
        if (!known.has(key)) bench.drift.push(`command ${command} got an unknown key ${key}`);
      }
      return new Promise((resolve, reject) => {
        const settle = () => {
          const canned = answer(command);
          if ('error' in canned) reject(canned.error);
          else resolve(canned.value === undefined ? null : JSON.parse(JSON.stringify(canned.value)));
        };
        const canned = bench.responses[command];
        const first = Array.isArray(canned) ? canned[0] : canned;
        if (first?.hold) {
          if (Array.isArray(canned) && canned.length > 1) canned.shift();
          bench.held.push({ command, settle });
        } else {
          queueMicrotask(settle);
        }
      });
    },
    listen(event, handler) {
      if (!eventNames.has(event)) bench.drift.push(`listened to unknown event ${event}`);
      bench.subscriptions.push(event);
      const handlers = bench.listeners.get(event) ?? [];
      handlers.push(handler);
      bench.listeners.set(event, handlers);
      return Promise.resolve();
    },
  };
}
