// The outside assistants screen: how to connect Vesk to Didire, ChatGPT or Grok through the
// maker's MCP server, three example questions to copy, and, once the account says an assistant is
// connected, the connected view. The account is read again whenever the user may have come back
// from connecting one elsewhere.

import { interpolate, lang, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { copyIcon } from "../../trigger-key/elements";
import { already, refreshAccountState, watchAccountState } from "../account/state";
import { lockedBy } from "../account/summary";
import { track as pageTrack, type Properties } from "../analytics";
import { platform } from "../platform/index";
import { ADDRESSES, assistantLink, type AssistantKey } from "../promises/hand-off";
import { reportFailure as pageReport } from "../reports";
import type { Screen } from "../screens";
import { backButton, type BackNavigation } from "../shared/back";

interface Row {
  key: AssistantKey;
  label: string;
  opens(): string;
  action: StringKey;
  needs: StringKey;
  steps: StringKey[];
  pictures: boolean;
}

const QUESTIONS: readonly StringKey[] = ["askQ1", "askQ2", "askQ3"];

/** The assistants in the order the picker shows them; the first is chosen when the screen opens. */
export const ASSISTANT_ROWS: readonly Row[] = [
  { key: "claude", label: "Didire", opens: () => ADDRESSES.didireDirectory, action: "askDidireDo", needs: "askDidireNeeds", steps: ["askDidireStep1", "askDidireStep2", "askDidireAfter"], pictures: false },
  {
    key: "chatgpt",
    label: "ChatGPT",
    opens: () => assistantLink("chatgpt", t("askQ1"), null)?.url ?? ADDRESSES.chatgptPlugins,
    action: "askGptDo",
    needs: "askGptNeeds",
    steps: ["askGptStep1", "askGptStep2", "askGptStep3", "askGptStep4", "askGptStep5", "askGptStep6", "askGptAfter"],
    pictures: true,
  },
  { key: "grok", label: "Grok", opens: () => ADDRESSES.grokSite, action: "askGrokDo", needs: "askGrokNeeds", steps: ["askGrokStep1", "askGrokStep2", "askGrokStep3", "askGrokStep4", "askGrokAfter"], pictures: true },
];

/** The maker's picture guide of an assistant, in the UI language. */
export const guidePage = (key: AssistantKey, language: string = lang): string => `${ADDRESSES.guide.replace("{key}", key)}?lang=${encodeURIComponent(language)}`;

export interface AssistantsSurroundings {
  connected(): boolean;
  /** The organisation that forbids assistants on company accounts, or null. */
  lockedBy(): string | null;
  refresh(): Promise<unknown>;
  watch(watcher: () => void): () => void;
  openExternal(url: string): Promise<unknown>;
  copy(text: string): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
}

const around: AssistantsSurroundings = {
  connected: () => already().assistant === true,
  lockedBy: () => lockedBy("assistants"),
  refresh: () => refreshAccountState(),
  watch: (watcher) => watchAccountState(watcher),
  openExternal: (url) => platform().openExternal(url),
  copy: (text) => platform().copy(text),
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
};

export function configureAssistants(given: Partial<AssistantsSurroundings>): void {
  Object.assign(around, given);
}

function statusLine(cls: string): HTMLElement {
  const line = el("p", cls);
  line.setAttribute("role", "status");
  line.setAttribute("aria-live", "polite");
  return line;
}

function copyButton(cls: string, label: string): HTMLButtonElement {
  const button = el("button", `icon-btn ${cls}`);
  button.type = "button";
  button.title = label;
  button.setAttribute("aria-label", label);
  button.append(copyIcon());
  return button;
}

export function assistantsScreen(nav: BackNavigation): Screen {
  const node = el("section", "screen assistants");
  node.dataset.screen = "assistant";
  const bar = node.appendChild(el("div", "bar"));
  bar.append(backButton(nav, null));
  node.append(el("h1", "title ask-title", t("askTitle")));
  const note = node.appendChild(el("p", "set-note"));
  const body = node.appendChild(el("div", "ask-body"));

  let chosen: Row = ASSISTANT_ROWS[0]!;
  let connected = around.connected();
  const seen = new Set<string>();
  let stopped = false;

  function drawNote(): void {
    const org = around.lockedBy();
    note.hidden = org === null;
    note.textContent = org === null ? "" : interpolate(t("assistantsLockedHint"), { org });
  }

  function questions(): HTMLElement {
    const list = el("div", "ask-qs");
    QUESTIONS.forEach((key, i) => {
      const said = t(key);
      const q = list.appendChild(el("div", "ask-q"));
      q.append(el("p", "ask-q-said", said));
      const button = q.appendChild(copyButton("ask-q-copy", `${said} — ${t("copyText")}`));
      const line = q.appendChild(statusLine("ask-q-status"));
      button.addEventListener("click", () => {
        const base = { assistant: chosen.key, connected, nth: i + 1 };
        around.copy(said).then(
          () => {
            around.track("assistant_question_copied", { ...base, did: "copied" });
            line.textContent = t("copiedText");
          },
          (error: unknown) => {
            around.track("assistant_question_copied", { ...base, did: "failed" });
            around.reportFailure("assistant_question_copy", error, { assistant: chosen.key });
          },
        );
      });
    });
    return list;
  }

  function opener(button: HTMLButtonElement, line: HTMLElement, url: () => string, event: string, report: string): void {
    button.addEventListener("click", () => {
      const row = chosen;
      around.openExternal(url()).then(
        () => {
          around.track(event, { assistant: row.key, did: "opened" });
          if (chosen === row) line.textContent = "";
        },
        (error: unknown) => {
          around.track(event, { assistant: row.key, did: "failed" });
          around.reportFailure(report, error, { assistant: row.key });
          // The hint belongs to the assistant it was pressed for.
          if (chosen === row && !stopped) line.textContent = t("planOpenFailed");
        },
      );
    });
  }

  function connectPanel(): HTMLElement {
    const panel = el("div", "ask-connect");
    const who = panel.appendChild(el("div", "ask-who"));
    who.setAttribute("role", "group");
    who.setAttribute("aria-label", t("askWhich"));
    for (const row of ASSISTANT_ROWS) {
      const pick = who.appendChild(el("button", row === chosen ? "ask-pick on" : "ask-pick", row.label));
      pick.type = "button";
      pick.setAttribute("aria-pressed", String(row === chosen));
      pick.addEventListener("click", () => {
        if (row === chosen) return;
        chosen = row;
        around.track("assistant_switched", { to: row.key });
        drawBody();
      });
    }
    const actions = panel.appendChild(el("div", "ask-actions"));
    const act = actions.appendChild(el("button", "btn ask-do", t(chosen.action)));
    act.type = "button";
    const actLine = actions.appendChild(statusLine("ask-do-status"));
    const row = chosen;
    opener(act, actLine, () => row.opens(), "assistant_pressed", "assistant_open");
    panel.append(el("p", "ask-cost", t(chosen.needs)));
    const steps = panel.appendChild(el("ol", "ask-steps"));
    for (const step of chosen.steps) steps.append(el("li", "", t(step)));
    const addr = panel.appendChild(el("div", "ask-addr"));
    addr.append(el("h3", "ask-addr-head", t("askAddr")), el("code", "ask-url", ADDRESSES.mcp));
    const copy = addr.appendChild(copyButton("ask-copy", `${t("askAddr")} — ${t("copyText")}`));
    const copyLine = addr.appendChild(statusLine("ask-copy-status"));
    copy.addEventListener("click", () => {
      around.copy(ADDRESSES.mcp).then(
        () => {
          around.track("assistant_copied", { assistant: row.key, did: "copied" });
          copyLine.textContent = t("copiedText");
        },
        (error: unknown) => {
          around.track("assistant_copied", { assistant: row.key, did: "failed" });
          around.reportFailure("assistant_copy", error, { assistant: row.key });
        },
      );
    });
    if (chosen.pictures) {
      const shots = panel.appendChild(el("button", "btn ghost ask-shots", t("askShots")));
      shots.type = "button";
      const shotsLine = panel.appendChild(statusLine("ask-shots-status"));
      opener(shots, shotsLine, () => guidePage(row.key), "assistant_shots", "assistant_shots_open");
    }
    return panel;
  }

  function drawBody(): void {
    const parts: HTMLElement[] = [];
    if (connected) parts.push(el("p", "ask-done", t("askDone")), el("p", "ask-then", t("askDoneAsk")));
    else parts.push(el("p", "ask-lede", t("askLede")));
    parts.push(questions());
    if (!connected) parts.push(connectPanel());
    body.replaceChildren(...parts);
    const pair = `${chosen.key}:${connected}`;
    if (!seen.has(pair)) {
      seen.add(pair);
      around.track("assistant_seen", { assistant: chosen.key, hand_off: assistantLink(chosen.key, "", null) !== null, connected });
    }
  }

  const followed = around.watch(() => {
    drawNote();
    const now = around.connected();
    if (now === connected) return;
    connected = now;
    drawBody();
  });
  const again = () => void around.refresh().catch(() => {});
  const visible = () => {
    if (document.visibilityState === "visible") again();
  };
  document.addEventListener("visibilitychange", visible);
  window.addEventListener("focus", again);

  drawNote();
  drawBody();
  again();
  return {
    name: "assistant",
    node,
    stop() {
      stopped = true;
      followed();
      document.removeEventListener("visibilitychange", visible);
      window.removeEventListener("focus", again);
    },
  };
}
