import type { Channel, EventCallback, ListenerHandle } from "../bridge/channel";
import { createBridge, type KelvantoBridge } from "../bridge/bridge";

export type Responder = (args: Record<string, unknown>) => unknown;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

interface PendingRegistration {
  handle: ListenerHandle;
  event: string;
  callback: EventCallback;
  complete(): void;
  fail(): void;
}

/**
 * A shell channel under the test's control: records every command, answers
 * from `responders`, and delivers events only to listeners whose
 * registration has completed.
 */
export class FakeChannel implements Channel {
  shell = true;
  calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  responders: Record<string, Responder> = {};
  /** When false, registrations wait for completeRegistrations(). */
  autoRegister = true;
  pending: PendingRegistration[] = [];
  released: ListenerHandle[] = [];
  private active = new Map<ListenerHandle, { event: string; callback: EventCallback }>();
  private nextHandle = 1;

  inShell() {
    return this.shell;
  }

  invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args });
    const responder = this.responders[name];
    if (!responder) return Promise.reject(`Command ${name} not found`);
    try {
      return Promise.resolve(responder(args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  listen(event: string, callback: EventCallback): Promise<ListenerHandle> {
    const handle = this.nextHandle++;
    return new Promise((resolve, reject) => {
      const registration: PendingRegistration = {
        handle,
        event,
        callback,
        complete: () => {
          this.active.set(handle, { event, callback });
          resolve(handle);
        },
        fail: () => reject("listen refused"),
      };
      if (this.autoRegister) registration.complete();
      else this.pending.push(registration);
    });
  }

  unlisten(handle: ListenerHandle) {
    this.released.push(handle);
    this.active.delete(handle);
  }

  completeRegistrations() {
    for (const registration of this.pending.splice(0)) registration.complete();
  }

  failRegistrations() {
    for (const registration of this.pending.splice(0)) registration.fail();
  }

  emit(event: string, payload?: unknown) {
    for (const { event: name, callback } of [...this.active.values()]) if (name === event) callback(payload ?? null);
  }

  listenerCount(event?: string) {
    return [...this.active.values()].filter((l) => event === undefined || l.event === event).length;
  }

  callsOf(name: string) {
    return this.calls.filter((call) => call.name === name);
  }
}

export function installBridge(channel: FakeChannel): KelvantoBridge {
  window.kelvanto = createBridge(channel);
  return window.kelvanto;
}
