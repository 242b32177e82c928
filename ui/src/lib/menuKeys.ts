// Keyboard use of every menu, in the manner of desktop menus: when a menu opens, the focus goes
// to its first item (or to its search field, when it has one); ↑ and ↓ move through the items
// (wrapping at the ends), Home and End jump to the first and last, Enter or Space choose (the items
// are buttons), and Escape closes the menu and gives the focus back to the button that opened it.
// A menu that shows another list in its place (a sub-view) moves the focus into the new list.
//
// Used as an action on the element that holds the items: `use:menuKeys={{ close, trigger, view }}`.

/** The elements a menu's keys move between, in document order. */
export const MENU_ITEMS = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]';

export type MenuKey = "ArrowDown" | "ArrowUp" | "Home" | "End";

/**
 * The index a key moves to among `count` items from `at` (-1 when none has the focus): ↓ and ↑
 * step and wrap, Home and End jump. Answers -1 when there is nothing to move to.
 */
export function movedTo(at: number, count: number, key: MenuKey): number {
  if (count <= 0) return -1;
  switch (key) {
    case "Home": return 0;
    case "End": return count - 1;
    case "ArrowDown": return at < 0 ? 0 : (at + 1) % count;
    case "ArrowUp": return at < 0 ? count - 1 : (at - 1 + count) % count;
  }
}

export interface MenuKeysOptions {
  /** Closes the menu (the caller's own state). */
  close: () => void;
  /** The button that opened the menu; by default the element that had the focus when it opened. */
  trigger?: HTMLElement | null;
  /** Which list the menu shows; a change moves the focus to the new list's first item. */
  view?: unknown;
}

const isField = (el: Element | null): boolean =>
  !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT");

function items(node: HTMLElement): HTMLElement[] {
  return Array.from(node.querySelectorAll<HTMLElement>(MENU_ITEMS)).filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getAttribute("aria-disabled") !== "true" && el.getClientRects().length > 0,
  );
}

/** The menu's first place for the focus: its first item, or a search field above the items. */
function focusFirst(node: HTMLElement): void {
  const list = items(node);
  const field = node.querySelector<HTMLElement>('input:not([type="hidden"]):not([hidden])');
  const fieldFirst = !!field && (!list.length || !!(field.compareDocumentPosition(list[0]) & Node.DOCUMENT_POSITION_FOLLOWING));
  // The menu opens where it can be seen: the focus moves without asking for a scroll.
  (fieldFirst ? field : list[0])?.focus({ preventScroll: true });
}

export function menuKeys(node: HTMLElement, options: MenuKeysOptions) {
  let opts = options;
  const active = document.activeElement as HTMLElement | null;
  const returnTo = (): HTMLElement | null =>
    opts.trigger ?? (active && active !== document.body && !node.contains(active) ? active : null);
  const opener = returnTo();

  function keydown(e: KeyboardEvent) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const inField = isField(e.target as Element);
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      opts.close();
      (opts.trigger ?? opener)?.focus();
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp" && e.key !== "Home" && e.key !== "End") return;
    // In a search field Home and End move the caret; the arrows leave the field for the items.
    if (inField && (e.key === "Home" || e.key === "End")) return;
    const list = items(node);
    const at = list.indexOf(document.activeElement as HTMLElement);
    const next = movedTo(at, list.length, e.key);
    e.preventDefault();
    e.stopPropagation();
    if (next >= 0) list[next].focus();
  }

  node.addEventListener("keydown", keydown);
  focusFirst(node);

  return {
    update(next: MenuKeysOptions) {
      const moved = next.view !== opts.view;
      opts = next;
      if (moved) queueMicrotask(() => focusFirst(node));
    },
    destroy() {
      node.removeEventListener("keydown", keydown);
      // A menu closed by choosing an item leaves the focus on the button that opened it, unless
      // the item put it somewhere else (a field, a dialog).
      const now = document.activeElement;
      if (!now || now === document.body || node.contains(now)) {
        const back = opts.trigger ?? opener;
        if (back?.isConnected) back.focus();
      }
    },
  };
}
