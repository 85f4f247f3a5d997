// Avatars: a person's initials in a circle.

import { el } from "./dom";

/** The first letters of the name's first two words; else the e-mail's first letter; else "?". */
export function initials(name?: string | null, email?: string | null): string {
  const first = (word: string): string => ([...word][0] ?? "").toUpperCase();
  const words = (name ?? "").trim().split(/\s+/).filter((w) => w !== "").slice(0, 2);
  if (words.length > 0) return words.map(first).join("");
  const mail = (email ?? "").trim();
  return mail !== "" ? first(mail) : "?";
}

export function avatar(name?: string | null, email?: string | null, size = 38): HTMLDivElement {
  const node = el("div", "avatar", initials(name, email));
  node.style.width = `${size}px`;
  node.style.height = `${size}px`;
  node.style.fontSize = `${Math.round(size * 0.36)}px`;
  return node;
}

export function avatarButton(name?: string | null, email?: string | null): HTMLButtonElement {
  const button = el("button", "avatar", initials(name, email));
  button.type = "button";
  return button;
}
