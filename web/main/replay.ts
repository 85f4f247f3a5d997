// Events the back end may raise before the main page listens: listen first, then take what the
// back end held, so an event raised between the two steps still reaches the handler.

import { invoke } from "../core/index";
import { listen, type UnlistenFn } from "../event/index";

export async function listenWithReplay<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (e) => handler(e.payload));
  const held = await invoke<unknown>("early_take", { event });
  if (Array.isArray(held)) for (const payload of held) handler(payload as T);
  return unlisten;
}
