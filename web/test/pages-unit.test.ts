// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { chooseLanguage } from "../core/index";
import { flavourOf } from "../distribution/index";
import { fatalScreen, showScreen, type Screen } from "../main/screens";

describe("the distribution flavour", () => {
  it.each([
    [undefined, "direct"],
    ["direct", "direct"],
    ["store", "store"],
    ["STORE", "direct"],
    [" store", "direct"],
    [true, "direct"],
  ])("%j gives %s", (given, flavour) => {
    expect(flavourOf(given)).toBe(flavour);
  });
});

describe("the page's language", () => {
  it.each([
    ["de", ["fr"], "de"],
    ["xx", ["sr-Latn-RS"], "sr-latn"],
    [null, ["pt-BR"], "pt-br"],
    [null, ["pt-PT"], "pt"],
    [null, ["sr-RS"], "sr"],
    [null, [" en_US "], "en"],
    [null, ["zh-CN", "it"], "it"],
    [null, [], "en"],
    [null, [""], "en"],
    ["xx", ["sr-Latn-BA", "en"], "sr-latn"],
    [null, ["fr-CA"], "fr"],
    [null, ["tlh-QO"], "en"],
  ] as const)("stored %j with preferences %j gives %s", (stored, preferred, lang) => {
    expect(chooseLanguage(stored, preferred)).toBe(lang);
  });
});

describe("showing a screen", () => {
  it("stops the screen it replaces, empties #app and leaves the title-bar strip", () => {
    const page = readFileSync(join(import.meta.dirname, "..", "index.html"), "utf8");
    document.body.innerHTML = /<body>([\s\S]*)<\/body>/.exec(page)?.[1] ?? "";
    window.scrollTo = () => {};
    const root = document.getElementById("app")!;
    const stops: string[] = [];
    const screen = (name: string): Screen => {
      const node = document.createElement("section");
      node.append(document.createElement("p"), document.createElement("p"));
      return { name, node, stop: () => stops.push(name) };
    };
    const first = screen("meetings");
    showScreen(root, first);
    showScreen(root, screen("settings"));
    expect(stops).toEqual(["meetings"]);
    expect(root.children).toHaveLength(1);
    expect(first.node.isConnected).toBe(false);
    const body = [...document.body.children].map((el) => `${el.tagName.toLowerCase()}.${el.className}#${el.id}`);
    expect(body).toEqual(["div.titlebar#", "main.#app"]);
    expect(document.querySelector(".titlebar")!.hasAttribute("data-vesk-drag-region")).toBe(true);

    showScreen(root, fatalScreen("App is not configured", "Missing server address. Rebuild with VESK_API."));
    expect(root.querySelector(".errbox .bad")?.textContent).toBe("App is not configured");
    expect(stops).toEqual(["meetings", "settings"]);
  });
});
