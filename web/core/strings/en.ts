// The English table: the fallback language, and the one every other table must match key for key.
export const en = {
  langName: "English",
  appName: "Vesk",
  notConfigured: "App is not configured",
  notConfiguredHint: "Missing server address. Rebuild with VESK_API.",
} as const;

export type StringKey = keyof typeof en;
