// The theme: the user's preference (system, light or dark) resolved into the light or dark
// theme, stamped on the root element before any page code runs, kept in step with the system
// while the preference is "system", and changed live by the settings.

export const THEME_PREFERENCES = ["system", "light", "dark"] as const;
export type ThemePreference = (typeof THEME_PREFERENCES)[number];
export type Theme = "light" | "dark";
export type ThemeListener = (theme: Theme) => void;

const THEME_KEY = "theme";
const LIGHT_QUERY = "(prefers-color-scheme: light)";

export function isThemePreference(value: unknown): value is ThemePreference {
  return typeof value === "string" && (THEME_PREFERENCES as readonly string[]).includes(value);
}

/** What the theme reads and writes; the page's own storage, media queries and root by default. */
export interface ThemeSurroundings {
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  matchMedia: ((query: string) => MediaQueryList) | null;
  root: HTMLElement | null;
}

export interface ThemeControl {
  preference(): ThemePreference;
  resolved(): Theme;
  /** The system's theme now, or null when the page cannot evaluate media queries. */
  system(): Theme | null;
  subscribe(listener: ThemeListener): () => void;
  /** Stores and applies a preference; false when it is not one or storage refused it. */
  setPreference(preference: ThemePreference): boolean;
}

export function createTheme(around: ThemeSurroundings): ThemeControl {
  const listeners = new Set<ThemeListener>();

  const query = (): MediaQueryList | null => {
    try {
      return around.matchMedia?.(LIGHT_QUERY) ?? null;
    } catch {
      return null;
    }
  };
  const system = (): Theme | null => {
    const list = query();
    return list ? (list.matches ? "light" : "dark") : null;
  };
  const resolve = (p: ThemePreference): Theme => (p === "system" ? (system() ?? "dark") : p);

  let preference: ThemePreference = "system";
  try {
    const stored = around.storage?.getItem(THEME_KEY);
    if (isThemePreference(stored)) preference = stored;
  } catch {
    // unreadable storage counts as no choice
  }
  let resolved = resolve(preference);

  const apply = (theme: Theme) => {
    if (around.root) {
      around.root.setAttribute("data-theme", theme);
      around.root.style.setProperty("color-scheme", theme);
    }
    for (const listener of [...listeners]) listener(theme);
  };
  apply(resolved);

  const onSystemChange = () => {
    if (preference !== "system") return;
    const next = resolve(preference);
    if (next === resolved) return;
    resolved = next;
    apply(resolved);
  };
  const list = query();
  if (list) {
    if (typeof list.addEventListener === "function") list.addEventListener("change", onSystemChange);
    else list.addListener?.(onSystemChange);
  }

  return {
    preference: () => preference,
    resolved: () => resolved,
    system,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    setPreference(next) {
      if (!isThemePreference(next)) return false;
      try {
        if (!around.storage) return false;
        around.storage.setItem(THEME_KEY, next);
      } catch {
        return false;
      }
      const before = { preference, resolved };
      preference = next;
      resolved = resolve(next);
      // A change of preference is news even when the colours stay (system to dark on a dark
      // system): the settings show the preference, not the colours.
      if (preference !== before.preference || resolved !== before.resolved) apply(resolved);
      return true;
    },
  };
}

function pageSurroundings(): ThemeSurroundings {
  let storage: Storage | null = null;
  try {
    storage = globalThis.localStorage ?? null;
  } catch {
    storage = null;
  }
  const matchMedia = typeof globalThis.matchMedia === "function" ? globalThis.matchMedia.bind(globalThis) : null;
  const root = typeof document !== "undefined" ? document.documentElement : null;
  return { storage, matchMedia, root };
}

/** The page's theme, applied once when this module loads. */
export const theme: ThemeControl = createTheme(pageSurroundings());
