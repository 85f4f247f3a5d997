// The core chunk: every page loads it first. Importing it stamps the UI language on the page.
export { lang, t, chooseLanguage, isLanguageCode, LANGUAGE_CODES } from "./strings/index";
export type { LanguageCode, StringKey } from "./strings/index";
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
