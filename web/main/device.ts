// What the usage events say about the device: the fields the native side injects, else what
// the user-agent text gives away, refined once by the browser's client hints.

export interface Device {
  os?: string;
  os_version?: string;
  model?: string;
}

const FIELD_CAP = 60;
const FIELDS = ["os", "os_version", "model"] as const;

/** The injected description: each text field trimmed and cut to 60, empty ones dropped; null when none remains. */
export function injectedDevice(value: unknown): Device | null {
  if (typeof value !== "object" || value === null) return null;
  const given = value as Record<string, unknown>;
  const device: Device = {};
  for (const field of FIELDS) {
    const text = given[field];
    if (typeof text !== "string") continue;
    const kept = text.trim().slice(0, FIELD_CAP);
    if (kept) device[field] = kept;
  }
  return Object.keys(device).length ? device : null;
}

function iosDevice(ua: string, model: string): Device {
  const device: Device = { os: "iOS", model };
  // Since iOS 26 the "OS" part of the agent stands still and only "Version/" moves; an agent
  // without "Version/" (an app's web view) therefore says nothing true about the version.
  const version = /Version\/(\d+)(?:\.(\d+))?/.exec(ua);
  if (!version) return device;
  const major = Number(version[1]);
  if (major >= 26) {
    device.os_version = version[2] === undefined ? String(major) : `${major}.${version[2]}`;
    return device;
  }
  const os = /CPU[^)]*?OS (\d+)_(\d+)(?:_(\d+))?/.exec(ua);
  if (os) device.os_version = os.slice(1).filter((n) => n !== undefined).join(".");
  return device;
}

function androidDevice(ua: string): Device {
  const device: Device = { os: "Android" };
  const found = /Android(?: (\d+(?:\.\d+)*))?;([^;)]*)/.exec(ua);
  if (!found) {
    const version = /Android (\d+(?:\.\d+)*)/.exec(ua);
    if (version?.[1]) device.os_version = version[1];
    return device;
  }
  const version = found[1];
  const model = (found[2] ?? "").replace(/\s*Build\/.*$/, "").trim().slice(0, FIELD_CAP);
  // A reduced agent says "K" in place of the model and a frozen version: neither is true.
  if (model === "K") return device;
  if (version) device.os_version = version;
  if (model && model !== "wv") device.model = model;
  return device;
}

/** The device as the user-agent text describes it. */
export function parseUserAgent(ua: string): Device {
  const apple = /iPhone|iPad|iPod/.exec(ua);
  if (apple) return iosDevice(ua, apple[0]);
  if (/Android/.test(ua)) return androidDevice(ua);
  if (/Mac OS X|Macintosh/.test(ua)) return { os: "macOS" };
  if (/Windows/.test(ua)) return { os: "Windows" };
  if (/CrOS/.test(ua)) return { os: "ChromeOS" };
  if (/Linux/.test(ua)) return { os: "Linux" };
  return {};
}

/** The injected fields win over the parsed ones, field by field. */
export function describeDevice(ua: string, injected: unknown): { device: Device; injected: boolean } {
  const given = injectedDevice(injected);
  return { device: { ...parseUserAgent(ua), ...given }, injected: given !== null };
}

/** The high-entropy client hints refine the version (unless "0.0.0") and the model. */
export function refineDevice(device: Device, hints: unknown): Device {
  if (typeof hints !== "object" || hints === null) return device;
  const { platformVersion, model } = hints as Record<string, unknown>;
  const refined = { ...device };
  if (typeof platformVersion === "string" && platformVersion && platformVersion !== "0.0.0") {
    refined.os_version = platformVersion.slice(0, FIELD_CAP);
  }
  if (typeof model === "string" && model.trim()) refined.model = model.trim().slice(0, FIELD_CAP);
  return refined;
}
