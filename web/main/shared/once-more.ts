// A pass that runs one at a time: asked for while it runs, it runs once more after it, however
// many times it was asked meanwhile, and every caller waits for the passes to end.

export function onceMore(pass: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  return () => {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      do {
        again = false;
        await pass();
      } while (again);
    })().finally(() => {
      running = null;
    });
    return running;
  };
}
