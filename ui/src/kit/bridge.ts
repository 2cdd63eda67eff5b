// The native side, as the shell offers it to our pages: commands by name with named arguments, events,
// and a few operations on the page's own window.
export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

interface Bridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (message: NativeEvent) => void): () => void;
  window: {
    hide(): Promise<unknown>;
    show(): Promise<unknown>;
    close(): Promise<unknown>;
    minimize(): Promise<unknown>;
    setFocus(): Promise<unknown>;
    startDragging(): Promise<unknown>;
  };
}

declare global {
  interface Window {
    __DUVUZAV__?: Bridge;
  }
}

function bridge(): Bridge {
  const native = window.__DUVUZAV__;
  if (!native) throw new Error('the native bridge is missing');
  return native;
}

// A rejection carries the command's display text; it arrives here as an Error with that message.
export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await bridge().invoke(name, args)) as T;
  } catch (reason) {
    throw new Error(reason instanceof Error ? reason.message : String(reason));
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  return bridge().listen(event, (message) => handler(message.payload as T));
}

export function currentWindow(): Bridge['window'] {
  return bridge().window;
}

// The text a failure shows: a rejection's display text or an error's message.
export function errorText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}
