// The rows that open the maker's legal pages and release notes in the user's browser. The
// site's address is a build setting (the platform's `siteHost`).

import { t } from "../../core/index";
import { actionRow } from "../kit/index";
import { settingsAround } from "./around";

export type Say = (text: string, bad: boolean) => void;
export type LegalDoc = "terms" | "privacy" | "licenses";

const siteAddress = (path: string): string => `https://${settingsAround.siteHost}/${path}`;

/** The page of a legal text in the UI language: Bulgarian has its own. */
export function legalAddress(doc: LegalDoc, language: string = settingsAround.lang): string {
  if (doc === "licenses") return siteAddress("licenses");
  return siteAddress(language === "bg" ? `${doc}-bg` : doc);
}

export const releaseNotesAddress = (): string => siteAddress("releases");

async function openDoc(doc: LegalDoc, from: string, say: Say): Promise<void> {
  const around = settingsAround;
  try {
    await around.platform().openExternal(legalAddress(doc));
    around.track("legal_opened", { doc, from, build: around.platform().build, lang: around.lang });
  } catch (error) {
    around.reportFailure("legal_open", error, { doc, from });
    say(t("planOpenFailed"), true);
  }
}

function docRow(doc: LegalDoc, label: string, from: string, say: Say, setting?: string): HTMLElement {
  const row = actionRow({ label, open: () => void openDoc(doc, from, say) });
  row.dataset.doc = doc;
  if (setting) row.dataset.setting = setting;
  return row;
}

/** "Terms of Use" and "Privacy Policy"; `from` names the caller's place in the events. */
export function legalRows(from: string, say: Say): HTMLElement[] {
  return [docRow("terms", t("termsOfUse"), from, say), docRow("privacy", t("privacyPolicy"), from, say)];
}

/** "Open-source licences": always the same page, always counted from the about place. */
export function licencesRow(say: Say): HTMLElement {
  return docRow("licenses", t("openSourceLicences"), "about", say, "licences");
}

/** "What's new": the release notes of the site. */
export function releaseNotesRow(say: Say): HTMLElement {
  const around = settingsAround;
  const row = actionRow({
    label: t("whatsNew"),
    open: () => {
      around
        .platform()
        .openExternal(releaseNotesAddress())
        .then(
          () => around.track("release_notes_opened", { build: around.platform().build }),
          (error: unknown) => {
            around.reportFailure("release_notes_open", error);
            say(t("planOpenFailed"), true);
          },
        );
    },
  });
  row.dataset.setting = "whats-new";
  return row;
}
