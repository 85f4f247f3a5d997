// The page's addresses: which screens have one, how a screen is written as a path, and how a
// path (typed, reloaded or popped) is read back into a screen.

import type { Address } from "../slots";

const enc = encodeURIComponent;

/** The path of a screen, or null for the screens without an address. */
export function addressOf(address: Address): string | null {
  switch (address.screen) {
    case "meetings":
      return "/app";
    case "meeting":
      return address.id ? `/meetings/${enc(address.id)}` : null;
    case "record":
      return "/record";
    case "people":
      return "/people";
    case "person":
      return address.id ? `/people/${enc(address.id)}` : null;
    case "assistant":
      return "/assistant";
    case "ask":
      return "/ask";
    case "settings": {
      if (!address.door) return "/settings";
      const sub = address.door === "spaces" ? address.space : address.door === "dictation" ? address.dict : undefined;
      return sub ? `/settings/${enc(address.door)}/${enc(sub)}` : `/settings/${enc(address.door)}`;
    }
    default:
      return null;
  }
}

const ALONE = new Set(["app", "record", "assistant", "ask"]);
const DICTATION_PAGES = new Set(["history", "words"]);

/** The screen a path stands for, or null when it names none. */
export function parseAddress(path: string): Address | null {
  const trimmed = path.replace(/\/+$/, "");
  if (trimmed === "" || !trimmed.startsWith("/")) return null;
  const raw = trimmed.slice(1).split("/");
  let parts: string[];
  try {
    parts = raw.map((part) => decodeURIComponent(part));
  } catch {
    return null;
  }
  if (parts.length > 3 || parts.some((part) => part === "")) return null;
  const [first, second, third] = parts;
  if (parts.length === 3 && first !== "settings") return null;
  if (ALONE.has(first!)) {
    if (second !== undefined) return null;
    return { screen: first === "app" ? "meetings" : first! };
  }
  switch (first) {
    // "/meetings" alone (a trailing slash dropped) is the list itself.
    case "meetings":
      return second === undefined ? { screen: "meetings" } : { screen: "meeting", id: second };
    case "people":
      return second === undefined ? { screen: "people" } : { screen: "person", id: second };
    case "settings": {
      if (second === undefined) return { screen: "settings" };
      const address: Address = { screen: "settings", door: second };
      if (third !== undefined) {
        if (second === "spaces") address.space = third;
        else if (second === "dictation" && DICTATION_PAGES.has(third)) address.dict = third;
      }
      return address;
    }
    default:
      return null;
  }
}
