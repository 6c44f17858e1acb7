// The page side of the shell's message channel.
//
// Commands go out through the script message handler `kelvanto` that the
// shell registers on the web view; its postMessage answers with a promise of
// the reply's JSON text. Events come in when the shell calls
// window.__kelvantoEmit(name, payload) with the payload as a plain value.

export type ListenerHandle = number;
export type EventCallback = (payload: unknown) => void;

export interface Channel {
  /** Whether the shell's page-side object is present right now. */
  inShell(): boolean;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: EventCallback): Promise<ListenerHandle>;
  unlisten(handle: ListenerHandle): void | Promise<void>;
}

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown> | unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kelvanto?: ScriptMessageHandler } };
    __kelvantoEmit?: (event: string, payload: unknown) => void;
  }
}

export const OUTSIDE_SHELL = "Kelvanto shell is not available";

function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  return String(reason);
}

function messageHandler(): ScriptMessageHandler | undefined {
  return window.webkit?.messageHandlers?.kelvanto;
}

export function createWebkitChannel(): Channel {
  const listeners = new Map<ListenerHandle, { event: string; callback: EventCallback }>();
  let nextHandle = 1;

  window.__kelvantoEmit = (event: string, payload: unknown) => {
    for (const { event: name, callback } of [...listeners.values()]) {
      if (name !== event) continue;
      try {
        callback(payload);
      } catch (err) {
        // One broken listener must not keep the event from the others.
        console.error(err);
      }
    }
  };

  return {
    inShell: () => messageHandler() !== undefined,

    invoke(name, args) {
      const handler = messageHandler();
      if (!handler) return Promise.reject(OUTSIDE_SHELL);
      let pending: Promise<unknown>;
      try {
        pending = Promise.resolve(handler.postMessage({ cmd: name, args }));
      } catch (err) {
        return Promise.reject(errorText(err));
      }
      return pending.then(
        (reply) => {
          if (typeof reply !== "string") return reply;
          try {
            return JSON.parse(reply) as unknown;
          } catch {
            throw `invalid reply to ${name}`;
          }
        },
        (reason) => {
          throw errorText(reason);
        },
      );
    },

    listen(event, callback) {
      const handle = nextHandle++;
      listeners.set(handle, { event, callback });
      return Promise.resolve(handle);
    },

    unlisten(handle) {
      listeners.delete(handle);
    },
  };
}
