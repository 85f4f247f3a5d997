// Showing a screen: the current one is stopped and the application root is emptied before the
// new screen's node goes in. Only #app is touched, so the title-bar strip beside it stays.

export interface Screen {
  name: string;
  node: Node;
  stop?: () => void;
}

let current: Screen | null = null;

export function currentScreen(): Screen | null {
  return current;
}

export function showScreen(root: Element, screen: Screen): void {
  const leaving = current;
  current = screen;
  if (leaving && leaving !== screen) leaving.stop?.();
  root.replaceChildren(screen.node);
  if (typeof window !== "undefined" && typeof window.scrollTo === "function") {
    try {
      window.scrollTo(0, 0);
    } catch {
      // jsdom and some hosts do not scroll; the screen is shown all the same.
    }
  }
}

function line(className: string, text: string): HTMLElement {
  const el = document.createElement("div");
  el.className = className;
  el.textContent = text;
  return el;
}

/** The screen shown when the page cannot go on: a title and a hint. */
export function fatalScreen(title: string, hint: string): Screen {
  const section = document.createElement("section");
  section.className = "screen";
  const box = document.createElement("div");
  box.className = "errbox";
  box.append(line("bad", title), line("hint", hint));
  section.append(box);
  return { name: "fatal", node: section };
}

/** Stands where the sign-in screen goes until that screen exists. */
export function signInScreen(): Screen {
  const section = document.createElement("section");
  section.className = "screen";
  section.dataset.screen = "signin";
  return { name: "signin", node: section };
}
