// The label's pill, and the form that makes or changes a label. Names and descriptions come from
// the server or the user and only ever go into text nodes.

import { interpolate, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { accountAround } from "../account/around";
import { inCompany } from "../account/state";
import { ApiError } from "../api-error";
import { labelSheet, type LabelSheet } from "./sheet";
import { changeLabel, COLOURS, createLabel, DESCRIPTION_MAX, labelById, loadLabels, NAME_MAX, type Colour, type Label } from "./store";

export const COLOUR_NAMES: Readonly<Record<Colour, StringKey>> = {
  blue: "lblBlue",
  teal: "lblTeal",
  violet: "lblViolet",
  green: "lblGreen",
  pink: "lblPink",
};

export function labelPill(label: Pick<Label, "name" | "colour">): HTMLElement {
  const pill = el("span", "label-pill", label.name);
  pill.dataset.colour = label.colour;
  return pill;
}

export const meetingCount = (n: number): string => (n === 1 ? t("lblMeetingsOne") : interpolate(t("lblMeetingsMany"), { n: String(n) }));

export interface LabelFormOptions {
  /** The label to change; none makes a new one. */
  label?: Label;
  /** The new label's starting name. */
  name?: string;
  onDone?(label: Label): void;
}

type Change = Partial<Pick<Label, "name" | "description" | "colour">>;

/** The fields that differ from the label (a missing description counts as ""). */
export function changedFields(label: Label, name: string, description: string, colour: Colour): Change {
  const change: Change = {};
  if (name !== label.name) change.name = name;
  if (description !== (label.description ?? "")) change.description = description;
  if (colour !== label.colour) change.colour = colour;
  return change;
}

export function labelForm(options: LabelFormOptions = {}): LabelSheet {
  let base = options.label ?? null;
  const making = base === null;
  const title = t(making ? "lblNew" : "lblChange");
  return labelSheet(
    title,
    (card, close) => {
      const form = card.appendChild(el("form", "lbl-form"));
      form.noValidate = true;
      const head = form.appendChild(el("div", "lbl-head"));
      const cancel = el("button", "link lbl-cancel", t("lblCancel"));
      cancel.type = "button";
      cancel.addEventListener("click", () => close());
      head.append(el("h2", "lbl-title", title), cancel);

      const nameField = el("input", "lbl-name");
      nameField.type = "text";
      nameField.maxLength = NAME_MAX;
      nameField.value = (base?.name ?? options.name ?? "").slice(0, NAME_MAX);
      const nameRow = form.appendChild(el("label", "lbl-field"));
      nameRow.append(el("span", "lbl-field-name", t("lblName")), nameField);

      const forField = el("textarea", "lbl-for");
      forField.maxLength = DESCRIPTION_MAX;
      forField.rows = 3;
      forField.value = (base?.description ?? "").slice(0, DESCRIPTION_MAX);
      const forRow = form.appendChild(el("label", "lbl-field"));
      forRow.append(el("span", "lbl-field-name", t("lblFor")), forField, el("span", "lbl-hint", t("lblForHint")));

      let colour: Colour = base?.colour ?? "blue";
      const colourRow = form.appendChild(el("div", "lbl-colours"));
      colourRow.setAttribute("role", "radiogroup");
      colourRow.setAttribute("aria-label", t("lblColour"));
      colourRow.append(el("span", "lbl-field-name", t("lblColour")));
      const swatches = COLOURS.map((c) => {
        const swatch = el("button", "lbl-swatch");
        swatch.type = "button";
        swatch.dataset.colour = c;
        swatch.setAttribute("role", "radio");
        swatch.setAttribute("aria-label", t(COLOUR_NAMES[c]));
        swatch.addEventListener("click", () => {
          colour = c;
          redraw();
        });
        colourRow.append(swatch);
        return swatch;
      });
      const preview = form.appendChild(el("div", "lbl-looks"));
      preview.append(el("span", "lbl-field-name", t("lblLooks")));
      let pill = preview.appendChild(labelPill({ name: t("lblName"), colour }));

      if (inCompany()) {
        const note = form.appendChild(el("div", "lbl-team"));
        note.append(el("strong", "", t("lblTeamSees")), el("span", "", t("lblTeamSeesWhy")));
      }
      const error = form.appendChild(el("p", "lbl-error"));
      error.setAttribute("role", "alert");
      error.hidden = true;
      const save = form.appendChild(el("button", "btn go lbl-save", t(making ? "lblCreate" : "lblSave")));
      save.type = "submit";

      const say = (key: StringKey | null) => {
        error.textContent = key ? t(key) : "";
        error.hidden = key === null;
      };
      function redraw(): void {
        for (const s of swatches) s.setAttribute("aria-checked", String(s.dataset.colour === colour));
        const next = labelPill({ name: nameField.value.trim() || t("lblName"), colour });
        pill.replaceWith(next);
        pill = next;
      }
      function fill(label: Label): void {
        nameField.value = label.name.slice(0, NAME_MAX);
        forField.value = (label.description ?? "").slice(0, DESCRIPTION_MAX);
        colour = label.colour;
        redraw();
      }
      nameField.addEventListener("input", redraw);
      redraw();

      let running = false;
      form.addEventListener("submit", (event) => {
        event.preventDefault();
        void submit();
      });

      async function submit(): Promise<void> {
        if (running) return;
        const name = nameField.value.trim();
        const description = forField.value.trim();
        if (!name) {
          say("lblNeedName");
          nameField.focus();
          return;
        }
        if (!description) {
          say("lblNeedFor");
          forField.focus();
          return;
        }
        running = true;
        save.disabled = true;
        say(null);
        try {
          const done = base === null ? await createLabel({ name, description, colour }) : await changeLabel(base.id, changedFields(base, name, description, colour));
          close();
          if (done) options.onDone?.(done);
        } catch (failure) {
          await failed(failure);
        } finally {
          running = false;
          save.disabled = false;
        }
      }

      async function failed(failure: unknown): Promise<void> {
        const status = failure instanceof ApiError ? failure.status : null;
        if (status === 412 && base !== null) {
          // Somebody else changed the label: show it as it is now, so the change is made on that.
          try {
            await loadLabels(true);
          } catch {
            say("lblFailed");
            return;
          }
          const now = labelById(base.id);
          if (!now) {
            close();
            return;
          }
          base = now;
          fill(now);
          say("lblChanged");
          return;
        }
        if (status === 409) {
          say("lblTaken");
          return;
        }
        accountAround.reportFailure("label_save", failure, { change: base !== null });
        say("lblFailed");
      }

      const first = nameField.value ? forField : nameField;
      // Once the sheet is in the page; a field focused meanwhile (a refused save) keeps the focus.
      setTimeout(() => first.isConnected && !card.contains(document.activeElement) && first.focus(), 0);
    },
    "lbl-form-sheet",
  );
}
