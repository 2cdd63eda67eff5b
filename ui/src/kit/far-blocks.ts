// A long scrolled list of rows kept in blocks, with the blocks far from the view taken out of the page's
// layout. A laid-out row costs the web view many times what its elements do (its styles, boxes, lines
// and painted text stay with it): a transcript of thousands of lines would hold all of that for rows
// nobody looks at. A far block keeps its rows' elements, and an empty stand-in of its height takes its
// place, so the list scrolls as before; the block is laid out again before it comes into view.
//
// The block itself is hidden (`hidden`), not each of its rows: the web view keeps a style for every
// element hidden on its own, and none for what is inside a hidden element. A hidden block waits inside
// its stand-in: each time the web view restyles something in the list (every line, every partial text)
// it looks at each of the list's children, and at every child of a hidden one among them, so hidden
// blocks beside the rows that change would cost a step per row of the whole transcript each time.

// Blocks within this of the view (in the heights of the box the list scrolls in, above and below) are
// laid out.
const NEAR = '150%';

export interface FarBlocks {
  // Starts watching a block of the list (again: a block that may now be hidden where it could not
  // before): it is taken out of the layout while it is far from the view.
  watch(block: HTMLElement): void;
  // Stops watching every block (the list was written anew).
  reset(): void;
  // Lays out the block holding `element` again at once (it is about to be scrolled to), and keeps it
  // laid out until it has come near the view. Only the block revealed last is kept so: one revealed
  // before and still far from the view goes out again (the scroll to it was given up). A block near
  // the view is left as it is, so that a scroll may reveal its element at every step.
  reveal(element: Element): void;
  // Takes a watched block out of the layout at once, its stand-in `height` high (the height it is known
  // to have) or as high as it is.
  hide(block: HTMLElement, height?: number): void;
  // Takes a block out of the list, with its stand-in.
  remove(block: HTMLElement): void;
}

// The lists with far blocks, for revealFar.
const lists = new WeakMap<Element, FarBlocks>();

const isSpacer = (node: Node | null) => node instanceof HTMLElement && node.classList.contains('far-spacer');
const isBlock = (node: Node | null) => node instanceof HTMLElement && node.classList.contains('far-block');

// Lays out the far block holding `element` again at once, in whichever list it is, and keeps it laid
// out until it comes near the view: it is about to be scrolled to (a hidden element cannot be).
export function revealFar(element: Element): void {
  const block = element.closest<HTMLElement>('.far-block');
  const list = block?.hidden ? block.parentElement?.parentElement : block?.parentElement;
  if (list) lists.get(list)?.reveal(element);
}

// The block a child of a list stands for: itself, or the hidden block inside a stand-in.
export function blockOf(child: Element | null): HTMLElement | null {
  return (isSpacer(child) ? child!.firstElementChild : child) as HTMLElement | null;
}

// Whether a change to a page is one farBlocks made (a block taken out of the layout or put back, into
// or out of its stand-in): no change to what the page holds.
export function isFarBlockChange(record: MutationRecord): boolean {
  if (record.type === 'attributes') return record.attributeName === 'hidden' && isBlock(record.target);
  if (record.type !== 'childList') return false;
  if (isSpacer(record.target)) return true;
  const nodes = [...record.addedNodes, ...record.removedNodes];
  // A stand-in put in or taken away, or a block and its stand-in swapped.
  const swap = nodes.length === 2 && nodes.some(isSpacer) && nodes.some(isBlock) && record.addedNodes.length === 1;
  return swap || nodes.every(isSpacer);
}

// The box `list` scrolls in: the list itself, or the nearest box around it that scrolls.
function scrollBoxOf(list: HTMLElement): HTMLElement {
  for (let box: HTMLElement | null = list; box; box = box.parentElement) {
    const overflow = getComputedStyle(box).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return box;
  }
  return list;
}

export function farBlocks(list: HTMLElement, hooks: { mayHide?: (block: HTMLElement) => boolean; hiding?: (block: HTMLElement) => void } = {}): FarBlocks {
  const view = scrollBoxOf(list);
  // Hidden blocks by their stand-ins.
  const standing = new WeakMap<Element, HTMLElement>();
  // The blocks near the view when last told.
  const near = new WeakSet<Element>();
  // The block revealed to be scrolled to, which stays laid out while the scroll brings it near.
  let wanted: HTMLElement | undefined;
  // What the observer told while the view was not laid out (it or a box around it hidden), where no
  // block is near or far: looked at again once it is.
  const unseen = new Set<Element>();
  const seeAgain = new ResizeObserver(() => {
    if (unseen.size === 0 || view.getClientRects().length === 0) return;
    for (const target of unseen) {
      observer.unobserve(target);
      if (target.isConnected) observer.observe(target);
    }
    unseen.clear();
  });
  seeAgain.observe(view);
  const show = (block: HTMLElement) => {
    const spacer = block.parentElement;
    if (!block.hidden || !spacer || standing.get(spacer) !== block) return;
    // A block above the view that comes back at another height (the list's width or its rows changed
    // meanwhile) would move what is on screen: the scroll takes the difference, from where it was
    // before a shorter list could pull it back.
    const above = spacer.getBoundingClientRect().bottom <= view.getBoundingClientRect().top;
    const before = spacer.offsetHeight;
    const top = view.scrollTop;
    observer.unobserve(spacer);
    spacer.replaceWith(block);
    block.hidden = false;
    observer.observe(block);
    if (above) view.scrollTop = top + block.offsetHeight - before;
  };
  const hide = (block: HTMLElement, known?: number) => {
    if (block.hidden || block.parentElement !== list || !(hooks.mayHide?.(block) ?? true)) return;
    const height = known ?? block.getBoundingClientRect().height;
    hooks.hiding?.(block);
    const spacer = document.createElement('div');
    spacer.className = 'far-spacer';
    spacer.style.height = `${height}px`;
    standing.set(spacer, block);
    observer.unobserve(block);
    block.hidden = true;
    block.replaceWith(spacer);
    spacer.append(block);
    observer.observe(spacer);
  };
  const observer = new IntersectionObserver(
    (entries) => {
      if (view.getClientRects().length === 0) {
        for (const entry of entries) unseen.add(entry.target);
        return;
      }
      for (const entry of entries) {
        const target = entry.target as HTMLElement;
        const block = standing.get(target) ?? target;
        if (!target.isConnected) observer.unobserve(target);
        else if (entry.isIntersecting) {
          near.add(block);
          if (wanted === block) wanted = undefined;
          show(block);
        } else {
          near.delete(block);
          if (wanted !== block) hide(block);
        }
      }
    },
    { root: view, rootMargin: `${NEAR} 0px` },
  );
  const blocks: FarBlocks = {
    watch(block) {
      if (block.hidden) return;
      observer.unobserve(block);
      observer.observe(block);
    },
    reset: () => {
      observer.disconnect();
      seeAgain.disconnect();
      unseen.clear();
    },
    hide: (block, height) => hide(block, height),
    reveal(element) {
      const block = element.closest<HTMLElement>('.far-block');
      if (!block || !list.contains(block) || (near.has(block) && !block.hidden)) return;
      const given = wanted;
      wanted = block;
      if (given && given !== block && given.isConnected && !near.has(given)) hide(given);
      show(block);
    },
    remove(block) {
      const spacer = block.parentElement;
      if (spacer && standing.get(spacer) === block) {
        // Out of its stand-in first: taking the block away is a change of what the list holds.
        observer.unobserve(spacer);
        spacer.replaceWith(block);
      }
      observer.unobserve(block);
      block.remove();
    },
  };
  lists.set(list, blocks);
  return blocks;
}
