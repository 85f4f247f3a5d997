// The distribution flavour, fixed once when the chunk loads. The shell defines
// `__VESK_DISTRIBUTION__` before page scripts run; anything but "store" is the direct build.

export type Flavour = "store" | "direct";

declare global {
  interface Window {
    __VESK_DISTRIBUTION__?: unknown;
  }
}

export function flavourOf(value: unknown): Flavour {
  return value === "store" ? "store" : "direct";
}

export const flavour: Flavour = flavourOf(
  typeof window === "undefined" ? undefined : window.__VESK_DISTRIBUTION__,
);

export const isStore: boolean = flavour === "store";
