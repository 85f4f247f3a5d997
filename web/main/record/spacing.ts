// The notes box's spacing on the recording screens: the dock stays at the window's foot, and
// the box's bottom margin lets the notes scroll to end 12 px above it.

const SPACING_PX = 12;

/** Follows the dock wrapper's place and the window's size; answers the means to stop. */
export function watchNotesSpacing(doc: Document, dockWrap: HTMLElement, notesBox: HTMLElement): () => void {
  const win = doc.defaultView;
  if (!win || typeof win.requestAnimationFrame !== "function") return () => {};
  let frame = 0;
  const apply = () => {
    frame = 0;
    const top = dockWrap.getBoundingClientRect().top;
    if (top <= 0) return;
    const style = win.getComputedStyle(notesBox);
    const current = parseFloat(style.marginBottom) || 0;
    const wanted = Math.max(0, win.innerHeight - top + SPACING_PX);
    if (Math.abs(wanted - current) < 1) return;
    const minHeight = parseFloat(style.minHeight) || 0;
    if (wanted < current && notesBox.getBoundingClientRect().height <= minHeight + 1) return;
    notesBox.style.marginBottom = `${wanted}px`;
  };
  const schedule = () => {
    if (frame === 0) frame = win.requestAnimationFrame(apply);
  };
  const observer = typeof win.ResizeObserver === "function" ? new win.ResizeObserver(schedule) : null;
  observer?.observe(dockWrap);
  win.addEventListener("resize", schedule);
  schedule();
  return () => {
    observer?.disconnect();
    win.removeEventListener("resize", schedule);
    if (frame !== 0) win.cancelAnimationFrame(frame);
  };
}
