// Scroll fades: an element's ends fade while there is more to scroll that way, and the art
// class names of the offer cards.

export const FADE_CAP = 24;

export interface ScrollFadeOptions {
  axis?: "x" | "y";
  /** The element that carries the properties (the scroller itself by default). */
  onto?: HTMLElement;
  props?: readonly [string, string];
  fade?: number;
  endSlack?: number;
  watchSize?: boolean;
}

type Measure = () => void;

const watched = new Map<Element, Measure>();
let observer: ResizeObserver | null = null;

function sizeObserver(): ResizeObserver | null {
  if (observer || typeof ResizeObserver === "undefined") return observer;
  observer = new ResizeObserver((entries) => {
    for (const entry of entries) {
      const element = entry.target;
      // An element seen on the page that has since left it is dropped.
      if (!element.isConnected) {
        observer?.unobserve(element);
        watched.delete(element);
        continue;
      }
      watched.get(element)?.();
    }
  });
  return observer;
}

export function scrollFade(element: HTMLElement, options: ScrollFadeOptions = {}): { measure: Measure; stop: () => void } {
  const axis = options.axis ?? "x";
  const onto = options.onto ?? element;
  const [startProp, endProp] = options.props ?? ["--fade-start", "--fade-end"];
  const cap = options.fade ?? FADE_CAP;
  const slack = options.endSlack ?? 0;
  const measure = () => {
    const at = axis === "x" ? element.scrollLeft : element.scrollTop;
    const size = axis === "x" ? element.scrollWidth - element.clientWidth : element.scrollHeight - element.clientHeight;
    const start = Math.max(0, Math.min(cap, at));
    const end = Math.max(0, Math.min(cap, size - at - slack));
    onto.style.setProperty(startProp, `${start}px`);
    onto.style.setProperty(endProp, `${end}px`);
  };
  element.addEventListener("scroll", measure, { passive: true });
  if (options.watchSize !== false) {
    watched.set(element, measure);
    sizeObserver()?.observe(element);
  }
  measure();
  return {
    measure,
    stop() {
      element.removeEventListener("scroll", measure);
      if (watched.delete(element)) observer?.unobserve(element);
    },
  };
}

export const OFFER_ARTS = ["cal", "sum", "desk", "mcp", "dict-mac", "dict-windows", "dict-iphone", "dict-android"] as const;
export type OfferArt = (typeof OFFER_ARTS)[number];

/** The class names of an offer card's art. */
export const offerArtClass = (art: OfferArt): string => `offer-art offer-art-${art}`;
export const OFFER_EYEBROW = "offer-eyebrow";
export const OFFER_GLYPH_PX = 22;
