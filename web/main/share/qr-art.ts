// The QR code as a scalable picture: a light square with a quiet zone of four modules on every
// side and one dark path holding a rectangle for every horizontal run of dark modules.

import { t } from "../../core/index";
import { encodeQr, type Matrix } from "./qr";

const SVG = "http://www.w3.org/2000/svg";
/** Light modules around the symbol, on every side. */
export const QUIET_ZONE = 4;

export const QR_NOT_ENCODED = "address will not encode";

/** The path of the dark modules: per row, one rectangle per run. */
export function darkPath(modules: Matrix): string {
  const parts: string[] = [];
  modules.forEach((row, y) => {
    let x = 0;
    while (x < row.length) {
      if (!row[x]) {
        x++;
        continue;
      }
      const start = x;
      while (x < row.length && row[x]) x++;
      const length = x - start;
      parts.push(`M${start + QUIET_ZONE} ${y + QUIET_ZONE}h${length}v1h-${length}z`);
    }
  });
  return parts.join("");
}

/** The picture of the text's code; null (reported as "qr_encode") when the text does not encode. */
export function qrArt(text: string, reportFailure: (kind: string, error: unknown, properties?: Record<string, unknown>) => unknown): SVGSVGElement | null {
  const modules = encodeQr(text);
  if (!modules) {
    reportFailure("qr_encode", new Error(QR_NOT_ENCODED), { chars: text.length });
    return null;
  }
  const side = modules.length + 2 * QUIET_ZONE;
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "qr-art");
  svg.setAttribute("viewBox", `0 0 ${side} ${side}`);
  svg.setAttribute("role", "img");
  svg.setAttribute("aria-label", t("shareQrAlt"));
  svg.setAttribute("shape-rendering", "crispEdges");
  const paper = svg.appendChild(document.createElementNS(SVG, "rect"));
  paper.setAttribute("width", String(side));
  paper.setAttribute("height", String(side));
  // Filled through the style: a presentation attribute does not read style variables.
  paper.style.setProperty("fill", "var(--qr-paper)");
  const ink = svg.appendChild(document.createElementNS(SVG, "path"));
  ink.setAttribute("d", darkPath(modules));
  ink.style.setProperty("fill", "var(--qr-ink)");
  return svg;
}
