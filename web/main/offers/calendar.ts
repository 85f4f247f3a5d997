// Which calendar to suggest connecting: a guess from the identities the user signs in with,
// then a plain "connect" per provider; and the words the calendar screens share.

/** Only these providers' calendars can be connected, in the order they are suggested. */
export const CALENDAR_PROVIDERS = ["google", "microsoft"] as const;
export type CalendarProvider = (typeof CALENDAR_PROVIDERS)[number];

const PROVIDER_NAMES: Record<string, string> = { microsoft: "Outlook", google: "Google Calendar" };

/** A provider's name as the user knows it; other providers show their word. */
export const providerName = (provider: string): string => PROVIDER_NAMES[provider] ?? provider;

export interface Identity {
  provider: string;
  email?: string | null;
  last_used_at?: string | number | null;
}

export interface ConnectedCalendar {
  provider: string;
  account?: string | null;
}

export interface Suggestion {
  provider: CalendarProvider;
  hint: string | null;
  kind: "guess" | "other" | "first";
}

const usedAt = (identity: Identity): number => {
  const value = identity.last_used_at;
  const at = typeof value === "number" ? value : typeof value === "string" ? Date.parse(value) : NaN;
  return Number.isFinite(at) ? at : -Infinity;
};

export function calendarSuggestions(providers: readonly string[], identities: readonly Identity[], calendars: readonly ConnectedCalendar[]): Suggestion[] {
  const suggestions: Suggestion[] = [];
  for (const provider of CALENDAR_PROVIDERS) {
    if (!providers.includes(provider)) continue;
    const connected = calendars.filter((c) => c.provider === provider);
    const taken = new Set(connected.map((c) => (c.account ?? "").toLowerCase()));
    const guess = identities
      .filter((i) => i.provider === provider && typeof i.email === "string" && i.email !== "" && !taken.has(i.email.toLowerCase()))
      .sort((a, b) => usedAt(b) - usedAt(a))[0];
    if (guess) suggestions.push({ provider, hint: guess.email!, kind: "guess" });
    suggestions.push({ provider, hint: null, kind: guess || connected.length > 0 ? "other" : "first" });
  }
  return suggestions;
}

/** The providers with a guess come first; otherwise the order stays. */
export function guessesFirst(suggestions: readonly Suggestion[]): Suggestion[] {
  const guessed = new Set(suggestions.filter((s) => s.kind === "guess").map((s) => s.provider));
  return [...suggestions.filter((s) => guessed.has(s.provider)), ...suggestions.filter((s) => !guessed.has(s.provider))];
}

export function calendarStep(_suggestions: readonly Suggestion[], calendars: readonly ConnectedCalendar[]): "connected" | "ask" {
  return calendars.length > 0 ? "connected" : "ask";
}

export function refusalKind(word: unknown): "admin" | "declined" | "other" {
  return word === "admin" || word === "declined" ? word : "other";
}
