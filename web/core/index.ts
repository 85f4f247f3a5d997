// The core chunk: every page loads it first. Importing it stamps the UI language and then the
// theme on the page, before any page code runs; then it waits for the language's table, so the
// page's first text is in its language.
import "./strings/chosen";
import "./theme";
export {
  lang,
  t,
  interpolate,
  count,
  pair,
  dayMonth,
  monthLong,
  languageName,
  appearanceLabel,
  meetingStatusLabel,
  captureStatusLabel,
  setLanguage,
  switchLanguage,
  chooseLanguage,
  isLanguageCode,
  FALLBACK_LANGUAGE,
  loadTable,
  transliterate,
  transliterateTable,
  LANGUAGE_CODES,
  promptRow,
} from "./strings/index";
export type { LanguageCode, LanguageTable, PromptRow, StringKey, Strings, SwitchSurroundings } from "./strings/index";
export { theme, createTheme, isThemePreference, THEME_PREFERENCES } from "./theme";
export type { Theme, ThemeControl, ThemeListener, ThemePreference, ThemeSurroundings } from "./theme";
export {
  BRIDGE_FORM,
  Channel,
  Resource,
  invoke,
  registerCallback,
  unregisterCallback,
  isCallbackRegistered,
} from "./bridge";
export type { ChannelMessage, HasBridgeForm } from "./bridge";
export type { VeskTransport } from "./transport";
