/** Runs a bridge call whose answer the caller does not need; a failure is silent. */
export function fireAndForget(run: () => Promise<unknown>) {
  Promise.resolve()
    .then(run)
    .catch(() => {});
}
