// The Windows side of the permissions screen. Windows guards the microphone with privacy
// switches in its Settings app, and a microphone can also be muted, missing or silent behind a
// mute key or a privacy shutter; this turns the back end's microphone answers into guidance
// that names the Settings pages in the words the user's Windows shows.

import { interpolate, t, type StringKey } from "../../core/index";
import { isObject } from "./facts";

export const MIC_MARK_KEY = "vesk.desktop.permission.mic";
export const SYSTEM_MARK_KEY = "vesk.desktop.permission.system";
export const MIC_SWITCH_KEY = "vesk.desktop.permission.micSwitch";

/** The privacy switches, from the whole device down to this program. */
export const MIC_SWITCHES = ["device", "user", "desktopApps", "thisApp"] as const;
export type MicSwitch = (typeof MIC_SWITCHES)[number];
export const isMicSwitch = (value: unknown): value is MicSwitch => typeof value === "string" && (MIC_SWITCHES as readonly string[]).includes(value);

export interface SettingsLabels {
  settings: string;
  privacy: string;
  microphone: string;
  access: string;
  apps: string;
  desktop: string;
  system: string;
  sound: string;
  allow: string;
}

/** The words each switch has on the Microphone page; this program's own is listed by its name. */
const SWITCH_LABELS: Record<Exclude<MicSwitch, "thisApp">, keyof SettingsLabels> = { device: "access", user: "apps", desktopApps: "desktop" };

const LABEL_FIELDS = ["settings", "privacy", "microphone", "access", "apps", "desktop", "system", "sound", "allow"] as const;

// One row per Windows display language: the words Windows Settings shows, in the order of
// LABEL_FIELDS. The path the page prints must match what the user sees on screen.
const LABEL_ROWS: Record<string, readonly string[]> = {
  en: ["Settings", "Privacy & security", "Microphone", "Microphone access", "Let apps access your microphone", "Let desktop apps access your microphone", "System", "Sound", "Allow"],
  bg: ["Настройки", "Поверителност и защита", "Микрофон", "Достъп до микрофона", "Разрешаване на приложенията да осъществяват достъп до вашия микрофон", "Разрешаване на настолните приложения да осъществяват достъп до вашия микрофон", "Система", "Звук", "Разреши"],
  de: ["Einstellungen", "Datenschutz und Sicherheit", "Mikrofon", "Mikrofonzugriff", "Zugriff von Apps auf Ihr Mikrofon zulassen", "Desktop-Apps Zugriff auf Ihr Mikrofon gewähren", "System", "Sound", "Zulassen"],
  fr: ["Paramètres", "Confidentialité et sécurité", "Microphone", "Accès au microphone", "Autoriser les applications à accéder à votre microphone", "Autoriser les applications de bureau à accéder à votre microphone", "Système", "Son", "Autoriser"],
  es: ["Configuración", "Privacidad y seguridad", "Micrófono", "Acceso al micrófono", "Permitir que las aplicaciones accedan al micrófono", "Permitir que las aplicaciones de escritorio accedan al micrófono", "Sistema", "Sonido", "Permitir"],
  it: ["Impostazioni", "Privacy e sicurezza", "Microfono", "Accesso al microfono", "Consenti alle app di accedere al microfono", "Consenti alle app desktop di accedere al microfono", "Sistema", "Audio", "Consenti"],
  hu: ["Gépház", "Adatvédelem és biztonság", "Mikrofon", "Mikrofonhozzáférés", "Az alkalmazások hozzáférhetnek a mikrofonhoz", "Az asztali alkalmazások hozzáférhetnek a mikrofonhoz", "Rendszer", "Hang", "Engedélyezés"],
  pl: ["Ustawienia", "Prywatność i zabezpieczenia", "Mikrofon", "Dostęp do mikrofonu", "Zezwalaj aplikacjom na dostęp do mikrofonu", "Zezwalaj aplikacjom klasycznym na dostęp do mikrofonu", "System", "Dźwięk", "Zezwalaj"],
  ro: ["Setări", "Confidențialitate și securitate", "Microfon", "Acces la microfon", "Permiteți aplicațiilor să vă acceseze microfonul", "Permiteți aplicațiilor desktop să vă acceseze microfonul", "Sistem", "Sunet", "Permiteți"],
  nl: ["Instellingen", "Privacy en beveiliging", "Microfoon", "Microfoontoegang", "Apps toegang geven tot je microfoon", "Desktop-apps toegang geven tot je microfoon", "Systeem", "Geluid", "Toestaan"],
  pt: ["Definições", "Privacidade e segurança", "Microfone", "Acesso ao microfone", "Permitir que as aplicações acedam ao microfone", "Permitir que as aplicações de ambiente de trabalho acedam ao microfone", "Sistema", "Som", "Permitir"],
  "pt-br": ["Configurações", "Privacidade e segurança", "Microfone", "Acesso ao microfone", "Permitir que aplicativos acessem seu microfone", "Permitir que aplicativos da área de trabalho acessem seu microfone", "Sistema", "Som", "Permitir"],
  cs: ["Nastavení", "Ochrana osobních údajů a zabezpečení", "Mikrofon", "Přístup k mikrofonu", "Povolit aplikacím přístup k mikrofonu", "Povolit desktopovým aplikacím přístup k mikrofonu", "Systém", "Zvuk", "Povolit"],
  sk: ["Nastavenie", "Ochrana osobných údajov a zabezpečenie", "Mikrofón", "Prístup k mikrofónu", "Povoliť aplikáciám prístup k mikrofónu", "Povoliť počítačovým aplikáciám prístup k mikrofónu", "Systém", "Zvuk", "Povoliť"],
  hr: ["Postavke", "Privatnost i sigurnost", "Mikrofon", "Pristup mikrofonu", "Dopusti aplikacijama pristup mikrofonu", "Dopusti aplikacijama za stolna računala pristup mikrofonu", "Sustav", "Zvuk", "Dopusti"],
  sr: ["Postavke", "Privatnost i bezbednost", "Mikrofon", "Pristup mikrofonu", "Dozvoli aplikacijama da pristupaju mikrofonu", "Dozvoli aplikacijama za radnu površinu da pristupaju mikrofonu", "Sistem", "Zvuk", "Dozvoli"],
  el: ["Ρυθμίσεις", "Προστασία προσωπικών δεδομένων και ασφάλεια", "Μικρόφωνο", "Πρόσβαση στο μικρόφωνο", "Να επιτρέπεται στις εφαρμογές η πρόσβαση στο μικρόφωνο", "Να επιτρέπεται στις εφαρμογές επιφάνειας εργασίας η πρόσβαση στο μικρόφωνο", "Σύστημα", "Ήχος", "Να επιτρέπεται"],
  ru: ["Параметры", "Конфиденциальность и защита", "Микрофон", "Доступ к микрофону", "Разрешить приложениям доступ к микрофону", "Разрешить классическим приложениям доступ к микрофону", "Система", "Звук", "Разрешить"],
  tr: ["Ayarlar", "Gizlilik ve güvenlik", "Mikrofon", "Mikrofon erişimi", "Uygulamaların mikrofonunuza erişmesine izin verin", "Masaüstü uygulamalarının mikrofonunuza erişmesine izin verin", "Sistem", "Ses", "İzin ver"],
};

/** The language tags the table has a row for. */
export const LABEL_LANGUAGES = Object.keys(LABEL_ROWS);

function row(tag: string): SettingsLabels {
  const words = LABEL_ROWS[tag] ?? LABEL_ROWS.en!;
  return Object.fromEntries(LABEL_FIELDS.map((field, i) => [field, words[i]!])) as unknown as SettingsLabels;
}

/** The row for the first preferred language the table knows: the exact tag, else its primary subtag; else English. */
export function labelsTag(languages: readonly string[]): string {
  for (const given of languages) {
    if (typeof given !== "string") continue;
    const tag = given.toLowerCase();
    if (tag in LABEL_ROWS) return tag;
    const primary = tag.split("-")[0]!;
    if (primary in LABEL_ROWS) return primary;
  }
  return "en";
}

export const settingsLabels = (languages: readonly string[]): SettingsLabels => row(labelsTag(languages));

export interface MissingStep {
  name: string;
  off: boolean;
}

export interface MissingItem {
  key: string;
  where: string[];
  steps?: MissingStep[];
  note?: string;
  lastRecording?: boolean;
  ask?: boolean;
  canReset?: boolean;
}

export interface PermissionsRead {
  missing: MissingItem[];
  checked: string[];
  otherCopy?: boolean;
  copy?: string;
}

export interface CheckAnswer {
  result: string;
  say: string;
  cause: string | null;
}

type Finding = "muted" | "noMic" | null;

/** What the guidance says of each thing a check found. */
const FINDING_NOTES: Record<NonNullable<Finding>, StringKey> = { muted: "permWinMuted", noMic: "permWinNoMic" };

export interface GuidanceSurroundings {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  storage(): Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  /** The web view's preferred languages, most wanted first. */
  languages(): readonly string[];
}

export interface WindowsPermissions {
  read(): Promise<PermissionsRead>;
  open(key: string): Promise<unknown>;
  check(): Promise<CheckAnswer>;
  restart(): Promise<unknown>;
  restartAfter: string[];
  /** Takes the marks of a capture or all-day start answer. */
  takeMarks(answer: unknown): void;
}

/** Builds the `permissions` member of the desktop platform. */
export function createWindowsPermissions(around: GuidanceSurroundings): WindowsPermissions {
  let finding: Finding = null;

  const get = (key: string): string | null => {
    try {
      return around.storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  // The marks are hints for the guidance; a storage that refuses them leaves it on what it can see.
  const set = (key: string, value: string | null): void => {
    try {
      const storage = around.storage();
      if (value === null) storage?.removeItem(key);
      else storage?.setItem(key, value);
    } catch {
      // Nothing to do: the next start answer or check writes them again.
    }
  };

  const rememberedSwitch = (): MicSwitch | null => {
    const stored = get(MIC_SWITCH_KEY);
    return isMicSwitch(stored) ? stored : null;
  };
  const remember = (value: unknown): MicSwitch | null => {
    if (!isMicSwitch(value)) return null;
    set(MIC_SWITCH_KEY, value);
    return value;
  };
  const askSwitch = async (): Promise<MicSwitch | null> => remember(await around.invoke("permissions_mic_switch"));

  const labels = () => settingsLabels(around.languages());
  const privacyPath = (l: SettingsLabels) => [l.settings, l.privacy, l.microphone];
  const soundPath = (l: SettingsLabels) => [l.settings, l.system, l.sound];
  const joined = (path: string[]) => path.join(" › ");

  const switchLabel = (name: MicSwitch, l: SettingsLabels): string => (name === "thisApp" ? "Vesk" : l[SWITCH_LABELS[name]]);
  // A note that points at the Sound page, in the words of the user's Windows.
  const soundNote = (key: StringKey, l: SettingsLabels): string => interpolate(t(key), { path: joined(soundPath(l)), allow: l.allow });

  async function read(): Promise<PermissionsRead> {
    const off = await askSwitch();
    const l = labels();
    const sound = soundPath(l);
    let item: MissingItem | null = null;
    if (off) {
      // This program's own switch is a step only while it is the one that is off.
      const shown = MIC_SWITCHES.filter((name) => name !== "thisApp" || off === "thisApp");
      const steps: MissingStep[] = shown.map((name) => ({ name: switchLabel(name, l), off: off === name }));
      item = { key: "mic", where: privacyPath(l), steps, note: t("permWinNotListed") };
    } else if (finding !== null) {
      item = { key: "mic", where: sound, note: soundNote(FINDING_NOTES[finding], l) };
    } else if (rememberedSwitch() === null && get(MIC_MARK_KEY) === "denied") {
      // A remembered switch means the refusal was that switch's; only without one does a
      // denied start point at something the switches do not show.
      item = { key: "mic", where: sound, note: soundNote("permWinQuiet", l), lastRecording: true };
    }
    return { missing: item ? [item] : [], checked: ["mic"] };
  }

  async function open(key: string): Promise<unknown> {
    let sent = key;
    if (key === "mic") {
      const off = await askSwitch().catch(() => null);
      if (off === null && (finding !== null || get(MIC_MARK_KEY) === "denied")) sent = "sound";
    }
    return around.invoke("permissions_open", { key: sent });
  }

  async function check(): Promise<CheckAnswer> {
    const answer = await around.invoke("permissions_mic_check").catch(() => null);
    if (!isObject(answer)) return { result: "failed", say: t("permCheckFailed"), cause: null };
    const cause = rememberedSwitch();
    const l = labels();
    const off = remember(answer.switch);
    if (off) {
      return { result: "switch", say: interpolate(t("permCheckStillOff"), { name: switchLabel(off, l) }), cause: off };
    }
    if (answer.listened !== true) return { result: "recording", say: t("permCheckRecording"), cause };
    finding = answer.device !== true ? "noMic" : answer.muted === true ? "muted" : null;
    if (finding) return { result: finding, say: t("permCheckNoSound"), cause };
    if (answer.sound !== true) {
      return { result: "noSound", say: soundNote("permWinQuiet", l), cause };
    }
    set(MIC_MARK_KEY, "granted");
    set(MIC_SWITCH_KEY, null);
    return { result: "works", say: t("permCheckWorks"), cause };
  }

  function takeMarks(answer: unknown): void {
    if (!isObject(answer)) return;
    const devices = isObject(answer.devices) ? answer.devices : {};
    if (devices.outputMissing === "denied") set(SYSTEM_MARK_KEY, "denied");
    else if (answer.system === true) set(SYSTEM_MARK_KEY, "granted");
    if (devices.micMissing === "denied") set(MIC_MARK_KEY, "denied");
    else if (answer.microphone === true) {
      set(MIC_MARK_KEY, "granted");
      // The microphone recorded, so what the last check found no longer holds.
      if (!devices.micMissing) finding = null;
    }
  }

  return {
    read,
    open,
    check,
    restart: () => around.invoke("request_restart"),
    restartAfter: [],
    takeMarks,
  };
}
