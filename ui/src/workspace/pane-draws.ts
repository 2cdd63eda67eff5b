// Whose turn it is to write the meeting pane. Draws begin at every refresh, store notice and look, and
// overlap while each reads the meeting: only the newest one writes, and never while a button of the pane
// is held down (a write that replaced the button would take its click along, as the release lands on the
// button written in its place: the write follows the click). A draw that gives way hands on what it was
// to bring, the store's notices it carried and whether a look came with them, to the draw that writes
// next, else a line it carried would wait for the next look; a draw's own read of the meeting covers
// them, as it began after they were told.
import type { PaneDraw } from './view-context.ts';
import type { pressWatch } from './steady-writer.ts';

type Carried = Pick<PaneDraw, 'notices' | 'look'>;

const joined = (earlier: Carried, later: PaneDraw): PaneDraw => ({
  ...later,
  notices: earlier.notices && later.notices && [...earlier.notices, ...later.notices],
  look: Boolean(earlier.look || later.look),
});

export function paneTurns(press: ReturnType<typeof pressWatch>) {
  let newest = 0;
  let owed: Carried | undefined;
  const handOn = (how: PaneDraw): false => {
    owed = owed ? joined(owed, how) : { notices: how.notices, look: how.look };
    return false;
  };
  // Whether draw `turn` is still the newest once no button is held; one that is not hands `how` on.
  async function unpressed(turn: number, how: PaneDraw): Promise<boolean> {
    while (press.pressed()) await press.released();
    return turn === newest || handOn(how);
  }
  return {
    // A draw begins: its turn and what it brings (with what the draws it replaced were to bring), once no
    // button is held; undefined when a newer draw began meanwhile.
    async begin(how: PaneDraw): Promise<{ turn: number; how: PaneDraw } | undefined> {
      const turn = ++newest;
      if (press.pressed() && !(await unpressed(turn, how))) return undefined;
      if (owed) {
        how = joined(owed, how);
        owed = undefined;
      }
      return { turn, how };
    },
    // How many draws have begun: a write that is no draw (edit mode's) gives way to one begun meanwhile.
    begun: (): number => newest,
    // Whether the draw is still the newest; one that is not hands `how` on.
    newest: (turn: number, how: PaneDraw): boolean => turn === newest || handOn(how),
    // Whether the draw, its meeting read, may write now: still the newest once no button is held. Its
    // read covers what the draws it replaced were to bring.
    async mayWrite(turn: number, how: PaneDraw): Promise<boolean> {
      if (press.pressed() && !(await unpressed(turn, how))) return false;
      owed = undefined;
      return true;
    },
  };
}
