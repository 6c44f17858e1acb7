import { useCallback, useRef, useState } from "preact/hooks";

export type Update<T> = T | ((previous: T) => T);

/**
 * State whose latest value is readable at once through the ref, so event
 * handlers and flows waiting on replies never act on a value one render old.
 */
export function useLiveState<T>(initial: T | (() => T)): [T, (next: Update<T>) => void, { readonly current: T }] {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const set = useCallback((next: Update<T>) => {
    const resolved = typeof next === "function" ? (next as (previous: T) => T)(ref.current) : next;
    ref.current = resolved;
    setValue(resolved);
  }, []);
  return [value, set, ref];
}
