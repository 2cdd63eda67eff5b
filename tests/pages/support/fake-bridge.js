// Runs in the page before its scripts: a stand-in for the native bridge that answers every command from
// the contract files (the same examples the native dispatcher's tests check) and records the calls.
// Tests steer it through window.__fake: answer (a value, or a function of the arguments), reject,
// hold/release, emit.
(({ contracts, answers }) => {
  const calls = [];
  const listeners = new Map();
  const set = new Map(Object.entries(answers ?? {}).map(([name, value]) => [name, { value }]));
  const held = new Map();
  const clone = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const checkArgs = (name, args) => {
    const contract = contracts[name];
    if (!contract) return 'unknown command';
    const keys = Object.keys(contract.args);
    const required = keys.filter((key) => !key.endsWith('?'));
    const allowed = new Set(keys.map((key) => key.replace(/\?$/, '')));
    for (const key of required) if (!(key in args)) return `command ${name} missing required key ${key}`;
    for (const key of Object.keys(args)) if (!allowed.has(key)) return `command ${name} has no argument ${key}`;
    return null;
  };
  const fake = {
    calls,
    names: () => calls.map((call) => call.name),
    answer(name, value) {
      set.set(name, { value });
    },
    reject(name, text) {
      set.set(name, { reject: text });
    },
    // Calls of `name` wait until `release(name)` settles them.
    hold(name) {
      held.set(name, []);
    },
    release(name) {
      const waiting = held.get(name) ?? [];
      held.delete(name);
      for (const settle of waiting) settle();
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload: payload === undefined ? null : payload });
    },
    listening: (event) => (listeners.get(event)?.size ?? 0) > 0,
  };
  const invoke = (name, args = {}) => {
    calls.push({ name, args: clone(args) });
    const settle = () => {
      const problem = checkArgs(name, args);
      if (problem) return Promise.reject(problem);
      const steer = set.get(name);
      if (steer && 'reject' in steer) return Promise.reject(steer.reject);
      // An answer may be a function of the arguments (made in the page): it answers (a value or a
      // promise of one, handed over as it is) or throws.
      if (steer && typeof steer.value === 'function') {
        return new Promise((resolve) => resolve(steer.value(clone(args)))).catch((error) =>
          Promise.reject(error instanceof Error ? error.message : String(error)),
        );
      }
      return Promise.resolve(clone(steer ? steer.value : contracts[name].result));
    };
    if (held.has(name)) return new Promise((resolve) => held.get(name).push(resolve)).then(settle);
    return settle();
  };
  const windowCall = (name) => () => {
    calls.push({ name: `window.${name}`, args: {} });
    return Promise.resolve(null);
  };
  window.__fake = fake;
  window.__DUVUZAV__ = Object.freeze({
    invoke,
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    window: Object.freeze({
      hide: windowCall('hide'),
      show: windowCall('show'),
      close: windowCall('close'),
      minimize: windowCall('minimize'),
      setFocus: windowCall('setFocus'),
      startDragging: windowCall('startDragging'),
    }),
  });
})
