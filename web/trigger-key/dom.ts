// Element makers: the one way the kit and the screens build their elements.

/** A new element, with the class and the text when they are given. */
export function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

/** Removes all of an element's children. */
export function empty(node: Node): void {
  while (node.firstChild) node.removeChild(node.firstChild);
}
