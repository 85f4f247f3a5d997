// The account tokens the page holds must never leave it in a usage event, a report, a
// diagnostic or a console line. Nothing puts them there on purpose; this is the last guard:
// whatever text goes out through those roads has every held token written over first.

let source: () => Iterable<string> = () => [];

/** The session store hands in the tokens it holds (the current one and every other account's). */
export function setSecretSource(tokens: () => Iterable<string>): void {
  source = tokens;
}

// Shorter texts are not tokens and would only blot out ordinary words.
const SHORTEST = 8;
const MASK = "[token]";

/** Secrets the page shows for a while (a new API key, until its box is emptied). */
const held = new Set<string>();

/** Holds a shown secret under the same guard as the tokens; answers the release. */
export function holdSecret(secret: string): () => void {
  held.add(secret);
  return () => void held.delete(secret);
}

export function redact(text: string): string {
  let out = text;
  let tokens: Iterable<string>;
  try {
    tokens = [...source(), ...held];
  } catch {
    tokens = [...held];
  }
  for (const token of tokens) {
    if (typeof token !== "string" || token.length < SHORTEST) continue;
    out = out.split(token).join(MASK);
    // The same token as it stands inside a JSON text.
    const quoted = JSON.stringify(token).slice(1, -1);
    if (quoted !== token) out = out.split(quoted).join(MASK);
  }
  return out;
}
