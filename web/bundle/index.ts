// The calling kit, loaded only when the main page's calls first need it.
export { TelnyxRTC } from "@telnyx/webrtc";
