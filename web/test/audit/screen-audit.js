// The screen audit: looks at the page as a person would and answers what is wrong with it. It
// runs inside the page and drives nothing itself; the Chromium suite and the desktop smoke test
// load this text into the page, and do the pointer's part (hovering a row) between its calls:
//
//   veskScreenAudit.run({ screen, systemLook })      → { findings, hoverRows, unclassed }
//   veskScreenAudit.hovered(index, { screen, ... })  → findings among the controls the row revealed
//   veskScreenAudit.clear()                           → takes the audit's marks off the page
//
// A finding is { rule, screen, element, detail }. The rules:
//   unstyled   a visible enabled control drawn as the browser's own, unless on the system-look list
//   overflow   something sticks out of the window sideways (1 px spared)
//   clipped    text cut off at its box's edge without an ellipsis
//   covered    an enabled control whose centre another element covers
//   contrast   text below 4.5 : 1 against what is behind it (3 : 1 for large text)
// and one report: visible elements none of whose classes any selector names.
(() => {
  const SLACK = 1;

  const tagOf = (el) => el.tagName.toLowerCase();

  /** A short name a person can find the element by: tag, classes, its words. */
  function describe(el) {
    let name = tagOf(el);
    if (el.id) name += `#${el.id}`;
    for (const c of el.classList) if (!c.startsWith("audit-")) name += `.${c}`;
    if (el.type && tagOf(el) === "input") name += `[type=${el.type}]`;
    const said = el.getAttribute("aria-label") || (el.textContent || "").trim() || el.getAttribute("placeholder") || "";
    if (said) name += ` "${said.replace(/\s+/g, " ").slice(0, 40)}"`;
    let path = "";
    for (let up = el.parentElement, n = 0; up && up !== document.body && n < 3; up = up.parentElement) {
      if (up.classList.length || up.dataset.screen) {
        path = `${tagOf(up)}${up.dataset.screen ? `[data-screen=${up.dataset.screen}]` : ""}${up.classList.length ? "." + [...up.classList].join(".") : ""}` + (path ? ` > ${path}` : "");
        n++;
      }
    }
    return path ? `${path} > ${name}` : name;
  }

  // ---- seeing ----

  function composedOpacity(el) {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  }

  /** Laid out, not hidden, not faded to nothing. */
  function visible(el) {
    if (!el.isConnected || el.closest("[hidden], [inert], [aria-hidden=true]")) return false;
    const style = getComputedStyle(el);
    if (style.visibility !== "visible" || style.display === "none" || style.display === "contents") return false;
    const box = el.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return false;
    return composedOpacity(el) > 0.01;
  }

  /** Text that is for assistive technology only: clipped to nothing or a pixel. */
  function visuallyHidden(el) {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const s = getComputedStyle(e);
      const box = e.getBoundingClientRect();
      if ((s.clip && s.clip !== "auto") || /inset\(50%\)|rect\(0/.test(s.clipPath)) return true;
      if (box.width <= 1 && box.height <= 1 && s.overflow !== "visible") return true;
    }
    return false;
  }

  const controls = () => [...document.querySelectorAll("button, input:not([type=hidden]), select, textarea")];
  const enabled = (el) => !el.disabled && el.getAttribute("aria-disabled") !== "true" && !el.closest("fieldset[disabled]");

  // Besides modal dialogs, the layer the settings open in over a wide window: its scrim takes
  // every press outside it.
  const OVER_LAYERS = ".over-layer";

  /** The open modal sheet on top, when there is one: what lies outside it cannot be reached. */
  function topModal() {
    const open = [...document.querySelectorAll(`dialog, [aria-modal=true], ${OVER_LAYERS}`)].filter(
      (d) => visible(d) && (d.getAttribute("aria-modal") === "true" || d.matches(":modal") || d.matches(OVER_LAYERS)),
    );
    return open.length ? open[open.length - 1] : null;
  }

  // ---- rule: unstyled controls ----

  // Properties a sheet changes when it draws a control; inherited ones (colour, font) are left out.
  const LOOK = [
    "appearance", "background-color", "background-image", "border-top-style", "border-top-width",
    "border-top-color", "border-top-left-radius", "padding-top", "padding-left", "box-shadow",
  ];
  let shadowHost = null;
  const lookCache = new Map();

  /** The computed look of a control no sheet reaches, of the same kind, in the page's scheme. */
  function plainLook(el) {
    const kind = `${tagOf(el)}:${el.type || ""}:${document.documentElement.style.colorScheme}:${getComputedStyle(el).colorScheme}`;
    if (lookCache.has(kind)) return lookCache.get(kind);
    if (!shadowHost || !shadowHost.isConnected) {
      shadowHost = document.createElement("div");
      shadowHost.setAttribute("data-audit", "");
      shadowHost.style.cssText = "position:fixed;left:-10000px;top:0;";
      shadowHost.attachShadow({ mode: "open" });
      document.body.append(shadowHost);
    }
    shadowHost.style.colorScheme = getComputedStyle(el).colorScheme;
    const plain = document.createElement(tagOf(el));
    if (tagOf(el) === "input") plain.type = el.type;
    if (tagOf(el) === "button") plain.textContent = "x";
    shadowHost.shadowRoot.append(plain);
    const s = getComputedStyle(plain);
    const look = LOOK.map((p) => s.getPropertyValue(p)).join("|");
    plain.remove();
    lookCache.set(kind, look);
    return look;
  }

  function unstyled(screen, systemLook) {
    const out = [];
    for (const el of controls()) {
      if (!visible(el) || !enabled(el) || el.closest("[data-audit]")) continue;
      if (systemLook.some((sel) => el.matches(sel))) continue;
      const s = getComputedStyle(el);
      const look = LOOK.map((p) => s.getPropertyValue(p)).join("|");
      if (look === plainLook(el)) out.push({ rule: "unstyled", screen, element: describe(el), detail: "drawn as the browser's own control" });
    }
    return out;
  }

  // ---- rule: overflow and clipped text ----

  const scrolls = (s) => s.overflowX === "auto" || s.overflowX === "scroll";
  const clips = (s) => s.overflowX === "hidden" || s.overflowX === "clip";

  /** An element moved out of the window on purpose: a closed panel, a swiped row. */
  function awayOnPurpose(el, box) {
    const outside = box.right <= 0 || box.left >= innerWidth;
    if (!outside) return false;
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.transform !== "none" || s.translate !== "none") return true;
    }
    return false;
  }

  /** The element's box, widened by its own text where the text runs out of the box (and the box lets it). */
  function extent(el) {
    const box = el.getBoundingClientRect();
    if (!ownText(el) || clips(getComputedStyle(el))) return box;
    let left = box.left;
    let right = box.right;
    for (const n of el.childNodes) {
      if (n.nodeType !== 3 || n.textContent.trim() === "") continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const r = range.getBoundingClientRect();
      if (r.width > 0) {
        left = Math.min(left, r.left);
        right = Math.max(right, r.right);
      }
    }
    return { left, right, top: box.top, bottom: box.bottom, width: right - left, height: box.height };
  }

  function overflow(screen) {
    const out = [];
    const seen = new Set();
    for (const el of document.body.querySelectorAll("*")) {
      if (el.closest("[data-audit]") || !visible(el)) continue;
      const box = extent(el);
      if (box.right <= innerWidth + SLACK && box.left >= -SLACK) continue;
      let inside = false;
      for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
        const s = getComputedStyle(up);
        if (scrolls(s)) inside = true;
        // A clipping box within the window keeps its content in: the box itself is judged.
        if (clips(s)) {
          const b = up.getBoundingClientRect();
          if (b.right <= innerWidth + SLACK && b.left >= -SLACK) inside = true;
        }
        if (inside) break;
      }
      if (inside || visuallyHidden(el) || awayOnPurpose(el, box)) continue;
      // One finding for the outermost element that sticks out, not for each of its children.
      if ([...seen].some((s) => s.contains(el))) continue;
      seen.add(el);
      out.push({
        rule: "overflow",
        screen,
        element: describe(el),
        detail: `spans x ${Math.round(box.left)}–${Math.round(box.right)} in a window ${innerWidth} px wide`,
      });
    }
    return out;
  }

  const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== "");

  function clipped(screen) {
    const out = [];
    for (const el of document.body.querySelectorAll("*")) {
      if (el.closest("[data-audit]") || !visible(el)) continue;
      const texts = ownText(el) || ([...el.children].length === 0 && (el.textContent || "").trim() !== "");
      if (!texts) continue;
      if (tagOf(el) === "input" || tagOf(el) === "textarea" || tagOf(el) === "select") continue;
      const s = getComputedStyle(el);
      if (scrolls(s) || visuallyHidden(el)) continue;
      if (!clips(s) && s.overflowY !== "hidden" && s.overflowY !== "clip") continue;
      const wide = el.scrollWidth > el.clientWidth + SLACK;
      const tall = el.scrollHeight > el.clientHeight + SLACK && s.overflowY !== "visible" && s.webkitLineClamp === "none";
      if (wide && s.textOverflow !== "ellipsis") {
        out.push({ rule: "clipped", screen, element: describe(el), detail: `text ${el.scrollWidth} px wide cut at ${el.clientWidth} px without an ellipsis` });
      } else if (tall && (s.whiteSpace === "nowrap" ? false : true) && el.scrollHeight > el.clientHeight + parseFloat(s.lineHeight || "0") / 2) {
        out.push({ rule: "clipped", screen, element: describe(el), detail: `text ${el.scrollHeight} px high cut at ${el.clientHeight} px` });
      }
    }
    return out;
  }

  // ---- rule: covered controls ----

  /** Scrolls `el` to the middle of its scrollers; answers the point at its centre, or null. */
  function centreOf(el) {
    el.scrollIntoView({ block: "center", inline: "nearest" });
    return pointOf(el);
  }

  function pointOf(el) {
    const box = el.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    return x < 0 || y < 0 || x >= innerWidth || y >= innerHeight ? null : { x, y };
  }

  function popUp(node) {
    const up = node.closest("[role=menu], [role=listbox]");
    return up !== null && /^(fixed|absolute)$/.test(getComputedStyle(up).position);
  }

  function coveredAmong(screen, list, scroll = true) {
    const out = [];
    const modal = topModal();
    for (const el of list) {
      if (!visible(el) || !enabled(el) || el.closest("[data-audit]")) continue;
      if (modal && !modal.contains(el)) continue;
      if (visuallyHidden(el)) continue;
      const at = scroll ? centreOf(el) : pointOf(el);
      if (!at) continue;
      const hit = document.elementFromPoint(at.x, at.y);
      if (!hit || hit === el || el.contains(hit) || hit.contains(el)) continue;
      if (hit instanceof HTMLLabelElement && hit.control === el) continue;
      // An open pop-up (a menu, a list of choices) lies over the page on purpose.
      if (popUp(hit)) continue;
      out.push({ rule: "covered", screen, element: describe(el), detail: `its centre (${Math.round(at.x)}, ${Math.round(at.y)}) is covered by ${describe(hit)}` });
    }
    return out;
  }

  /**
   * Rows whose controls show only under the pointer: marked so the driver can hover them. Rows
   * of one kind (the same classes) show the same controls: the first two of each kind stand for all.
   */
  function hoverRows() {
    const rows = [];
    const kinds = new Map();
    const modal = topModal();
    for (const el of controls()) {
      if (visible(el) || !enabled(el) || el.closest("[data-audit], [hidden], [inert]")) continue;
      if (getComputedStyle(el).display === "none" || el.getBoundingClientRect().width < 1) continue;
      let row = el.parentElement;
      while (row && row !== document.body && !visible(row)) row = row.parentElement;
      if (!row || row === document.body || rows.includes(row)) continue;
      if (modal && !modal.contains(row)) continue;
      const kind = `${tagOf(row)}.${[...row.classList].join(".")}`;
      if ((kinds.get(kind) ?? 0) >= 2) continue;
      kinds.set(kind, (kinds.get(kind) ?? 0) + 1);
      rows.push(row);
    }
    return rows.map((row, i) => {
      row.setAttribute("data-audit-hover", String(i));
      return { index: i, selector: `[data-audit-hover="${i}"]`, element: describe(row) };
    });
  }

  // ---- rule: contrast ----

  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return null;
    const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
  };
  const over = (top, under) => {
    const a = top.a + under.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (t, u) => (t * top.a + u * under.a * (1 - top.a)) / a;
    return { r: mix(top.r, under.r), g: mix(top.g, under.g), b: mix(top.b, under.b), a };
  };
  const luminance = ({ r, g, b }) => {
    const ch = (v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const PICTURE = new Set(["img", "video", "canvas", "svg", "picture", "iframe"]);

  /** What is painted behind the point, composed from the window's own colour up; null over a picture. */
  function backdrop(el, x, y) {
    const stack = document.elementsFromPoint(x, y);
    const from = stack.indexOf(el);
    const below = from >= 0 ? stack.slice(from) : [el, ...stack];
    const layers = [];
    for (const e of below) {
      if (e.closest("[data-audit]")) continue;
      if (e !== el && PICTURE.has(tagOf(e))) return null;
      const s = getComputedStyle(e);
      if (s.backgroundImage !== "none" && !/^linear-gradient\(transparent/.test(s.backgroundImage)) return null;
      const bg = parse(s.backgroundColor);
      if (bg && bg.a > 0) {
        layers.push({ ...bg, a: bg.a * composedOpacity(e) });
        if (layers[layers.length - 1].a >= 0.999) break;
      }
    }
    let colour = parse(getComputedStyle(document.documentElement).backgroundColor) || { r: 255, g: 255, b: 255, a: 1 };
    if (colour.a < 1) colour = over(colour, { r: 255, g: 255, b: 255, a: 1 });
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  }

  /** Whether an ancestor that clips its content (a scroller, a clipping box) cuts the point away. */
  function hiddenByClip(el, x, y) {
    for (let up = el.parentElement; up && up !== document.body && up !== document.documentElement; up = up.parentElement) {
      const s = getComputedStyle(up);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const b = up.getBoundingClientRect();
      if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) return true;
    }
    return false;
  }

  function contrast(screen) {
    const out = [];
    const modal = topModal();
    for (const el of document.body.querySelectorAll("*")) {
      if (el.closest("[data-audit]") || !ownText(el) || !visible(el) || visuallyHidden(el)) continue;
      if (modal && !modal.contains(el)) continue;
      const control = el.closest("button, input, select, textarea, [aria-disabled]");
      if (control && !enabled(control)) continue;
      const s = getComputedStyle(el);
      const fg = parse(s.color);
      if (!fg || fg.a === 0 || s.webkitTextFillColor === "rgba(0, 0, 0, 0)") continue;
      const node = [...el.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim() !== "");
      const range = document.createRange();
      range.selectNodeContents(node);
      let rect = range.getClientRects()[0];
      if (!rect) continue;
      if (rect.bottom <= 0 || rect.top >= innerHeight || rect.right <= 0 || rect.left >= innerWidth) {
        el.scrollIntoView({ block: "center", inline: "nearest" });
        rect = range.getClientRects()[0];
        if (!rect || rect.bottom <= 0 || rect.top >= innerHeight || rect.right <= 0 || rect.left >= innerWidth) continue;
      }
      let x = Math.min(Math.max(rect.left + Math.min(rect.width, 12) / 2, 0), innerWidth - 1);
      let y = Math.min(Math.max(rect.top + rect.height / 2, 0), innerHeight - 1);
      // Text a scrolling list holds past its edge is looked at once it is scrolled into sight.
      if (hiddenByClip(el, x, y)) {
        el.scrollIntoView({ block: "center", inline: "nearest" });
        rect = range.getClientRects()[0];
        if (!rect) continue;
        x = Math.min(Math.max(rect.left + Math.min(rect.width, 12) / 2, 0), innerWidth - 1);
        y = Math.min(Math.max(rect.top + rect.height / 2, 0), innerHeight - 1);
        if (hiddenByClip(el, x, y)) continue;
      }
      const hit = document.elementFromPoint(x, y);
      // Text under another element is the covered rule's business, not this one's.
      if (hit && hit !== el && !el.contains(hit) && !hit.contains(el)) continue;
      const back = backdrop(el, x, y);
      if (!back) continue;
      const text = over({ ...fg, a: fg.a * composedOpacity(el) }, back);
      const size = parseFloat(s.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
      const need = large ? 3 : 4.5;
      const got = ratio(text, back);
      if (got + 0.005 < need) {
        const hex = (c) => `rgb(${Math.round(c.r)}, ${Math.round(c.g)}, ${Math.round(c.b)})`;
        out.push({ rule: "contrast", screen, element: describe(el), detail: `${got.toFixed(2)} : 1 (needs ${need} : 1): ${hex(text)} on ${hex(back)}` });
      }
    }
    return out;
  }

  // ---- report: classes no selector names ----

  function selectorClasses() {
    const names = new Set();
    const walk = (rules) => {
      for (const rule of rules) {
        if (rule.selectorText) for (const m of rule.selectorText.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)) names.add(m[1]);
        if (rule.cssRules) walk(rule.cssRules);
      }
    };
    for (const sheet of document.styleSheets) {
      try {
        walk(sheet.cssRules);
      } catch {
        // A sheet of another origin cannot be read; the pages have none.
      }
    }
    return names;
  }

  function unclassed(screen) {
    const named = selectorClasses();
    const out = new Set();
    for (const el of document.body.querySelectorAll("[class]")) {
      if (el.closest("[data-audit]") || el.classList.length === 0 || !visible(el)) continue;
      if ([...el.classList].some((c) => named.has(c) || c.startsWith("audit-"))) continue;
      out.add(`${tagOf(el)}.${[...el.classList].join(".")}`);
    }
    return [...out].sort().map((element) => ({ screen, element }));
  }

  // ---- the calls ----

  function keepScroll(run) {
    // Every box that can scroll, at whatever place it is now (a clipped title scrolls too).
    const places = [...document.querySelectorAll("*")]
      .filter((e) => e.scrollTop || e.scrollLeft || e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight)
      .map((e) => [e, e.scrollTop, e.scrollLeft]);
    const doc = [scrollX, scrollY];
    try {
      return run();
    } finally {
      for (const [e, top, left] of places) {
        e.scrollTop = top;
        e.scrollLeft = left;
      }
      scrollTo(doc[0], doc[1]);
    }
  }

  window.veskScreenAudit = {
    run(options = {}) {
      const screen = options.screen || location.pathname;
      const systemLook = options.systemLook || [];
      lookCache.clear();
      const findings = [...unstyled(screen, systemLook), ...overflow(screen), ...clipped(screen)];
      findings.push(...keepScroll(() => contrast(screen)));
      findings.push(...keepScroll(() => coveredAmong(screen, controls())));
      const rows = keepScroll(() => hoverRows());
      return { findings, hoverRows: rows, unclassed: unclassed(screen) };
    },
    /** After the driver put the pointer on row `index`: the controls it revealed, judged. */
    hovered(index, options = {}) {
      const screen = options.screen || location.pathname;
      const row = document.querySelector(`[data-audit-hover="${index}"]`);
      if (!row) return [];
      const revealed = [...row.querySelectorAll("button, input:not([type=hidden]), select, textarea")].filter(visible);
      return [...unstyled(screen, options.systemLook || []).filter((f) => revealed.some((el) => f.element === describe(el))), ...coveredAmong(screen, revealed, false)];
    },
    /** Scrolls row `index` to the middle of its scroller, before the driver hovers it. */
    showRow(index) {
      document.querySelector(`[data-audit-hover="${index}"]`)?.scrollIntoView({ block: "center", inline: "nearest" });
      return true;
    },
    clear() {
      for (const row of document.querySelectorAll("[data-audit-hover]")) row.removeAttribute("data-audit-hover");
      shadowHost?.remove();
      shadowHost = null;
    },
  };
})();
