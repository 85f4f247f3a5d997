// The ask screen open now, as the navigator reads it to carry its conversation into the side panel.

/** The open ask screen: its conversation and a focus call. */
export interface OpenAsk {
  conversationId(): string | null;
  focus(): void;
}

let shown: OpenAsk | null = null;

export function openAskScreen(): OpenAsk | null {
  return shown;
}

/** The ask screen opened (or, with null, closed); a screen closes only its own record. */
export function keepAskScreen(open: OpenAsk | null, closing: OpenAsk | null = null): void {
  if (open) shown = open;
  else if (closing === null || shown === closing) shown = null;
}
