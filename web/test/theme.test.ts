// The theme module over a fake storage, a fake media query and a real (jsdom) root element.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { createTheme, type Theme, type ThemeSurroundings } from "../core/theme";

class FakeQuery {
  private listeners = new Set<() => void>();
  constructor(public matches: boolean) {}
  addEventListener(_type: "change", listener: () => void) {
    this.listeners.add(listener);
  }
  flip(matches: boolean) {
    this.matches = matches;
    for (const l of this.listeners) l();
  }
}

function page(options: { stored?: string | null; system?: "light" | "dark" | "none"; refuses?: boolean; unreadable?: boolean } = {}) {
  const { stored = null, system = "dark", refuses = false, unreadable = false } = options;
  const values = new Map<string, string>(stored === null ? [] : [["theme", stored]]);
  const storage = {
    getItem: (k: string) => {
      if (unreadable) throw new Error("denied");
      return values.get(k) ?? null;
    },
    setItem: (k: string, v: string) => {
      if (refuses) throw new Error("QuotaExceededError");
      values.set(k, v);
    },
  };
  const query = new FakeQuery(system === "light");
  const root = document.createElement("html");
  const around: ThemeSurroundings = {
    storage,
    matchMedia: system === "none" ? null : () => query as unknown as MediaQueryList,
    root,
  };
  const theme = createTheme(around);
  const heard: Theme[] = [];
  theme.subscribe((t) => heard.push(t));
  const shown = () => ({ attribute: root.getAttribute("data-theme"), scheme: root.style.getPropertyValue("color-scheme") });
  return { theme, query, heard, shown, values };
}

describe("the theme", () => {
  it.each([
    { stored: null, system: "dark", preference: "system", resolved: "dark" },
    { stored: "sepia", system: "light", preference: "system", resolved: "light" },
    { stored: "light", system: "dark", preference: "light", resolved: "light" },
    { stored: "dark", system: "light", preference: "dark", resolved: "dark" },
    { stored: null, system: "none", preference: "system", resolved: "dark" },
  ] as const)("stored $stored on a $system system: $preference, drawn $resolved", ({ stored, system, preference, resolved }) => {
    const { theme, shown } = page({ stored, system });
    expect(theme.preference()).toBe(preference);
    expect(theme.resolved()).toBe(resolved);
    expect(shown()).toEqual({ attribute: resolved, scheme: resolved });
  });

  it("reads unreadable storage as system", () => {
    const { theme } = page({ unreadable: true, system: "light" });
    expect([theme.preference(), theme.resolved()]).toEqual(["system", "light"]);
  });

  it("ignores the system while the preference is dark", () => {
    const { query, heard, shown } = page({ stored: "dark", system: "dark" });
    query.flip(true);
    expect(heard).toEqual([]);
    expect(shown().attribute).toBe("dark");
  });

  it("follows the system while the preference is system, only on a real change", () => {
    const { query, heard, shown } = page({ system: "dark" });
    query.flip(false);
    query.flip(true);
    expect(heard).toEqual(["light"]);
    expect(shown()).toEqual({ attribute: "light", scheme: "light" });
  });

  it("applies light once when it is set twice", () => {
    const { theme, heard, values } = page({ system: "dark" });
    expect(theme.setPreference("light")).toBe(true);
    expect(theme.setPreference("light")).toBe(true);
    expect(heard).toEqual(["light"]);
    expect(values.get("theme")).toBe("light");
  });

  it("tells listeners of system to dark on a dark system, though the colours stay", () => {
    const { theme, heard, shown } = page({ system: "dark" });
    theme.setPreference("dark");
    expect(heard).toEqual(["dark"]);
    expect(shown().attribute).toBe("dark");
  });

  it("changes nothing when storage refuses the preference", () => {
    const { theme, heard, shown } = page({ system: "dark", refuses: true });
    expect(theme.setPreference("light")).toBe(false);
    expect([theme.preference(), theme.resolved(), heard, shown().attribute]).toEqual(["system", "dark", [], "dark"]);
  });

  it("refuses a value that is not a preference", () => {
    const { theme, heard, values } = page({ system: "dark" });
    expect(theme.setPreference("blue" as "dark")).toBe(false);
    expect([heard, values.has("theme")]).toEqual([[], false]);
  });

  it("stops calling a listener that unsubscribed", () => {
    const { theme, query } = page({ system: "dark" });
    const heard: Theme[] = [];
    const stop = theme.subscribe((t) => heard.push(t));
    query.flip(true);
    stop();
    query.flip(false);
    expect(heard).toEqual(["light"]);
  });
});
