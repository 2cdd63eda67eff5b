// Where the view of a box goes once it is laid out. A meeting chosen while the pane is not laid out (the
// Settings view shown in its place, a search typed in the sidebar meanwhile, the meeting shown deleted
// elsewhere and the list's next one picked) is written there, but a scroll set on a box that is not laid
// out does nothing: the box would come back at the place read in the meeting before. The place the
// meeting opens at (its top, or its first match) is put then, as the box is laid out again and before
// it is painted.

import { laidOut } from './scrolling.ts';

// `placing` is told right before an owed place is put (the view's followers take the box's height
// from then on).
export function placeOnShow(box: HTMLElement, placing: () => void) {
  let owed: (() => void) | undefined;
  new ResizeObserver(() => {
    if (!owed || !laidOut(box)) return;
    const place = owed;
    owed = undefined;
    placing();
    place();
  }).observe(box);
  return {
    // Puts the view where `place` puts it: at once in a box that is laid out, else once it is (the
    // last place asked for).
    put(place: () => void): void {
      if (laidOut(box)) {
        owed = undefined;
        place();
      } else owed = place;
    },
  };
}
