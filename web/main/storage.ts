// The page's local storage as every store reaches it.

/** `localStorage`, or null where the page has none or where touching it throws (storage turned off). */
export function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
