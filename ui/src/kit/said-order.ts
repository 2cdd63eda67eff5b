// The order of a recording's lines: the order they were said in, whatever order their decodes finished
// in. The recorder stores each new line at its time's place, and the windows put the line a notice
// brings at the same place, so all of them agree without reading the meeting again.

export interface Said {
  t: number;
  speaker: string;
}

// Where `line` goes among `count` lines in that order (`at` gives each): after the last one not said
// later. At equal times a line of the speaker output goes before the microphone's (`me` is the
// microphone's speaker), as the recorder orders the lines of one moment.
export function placeOf(count: number, at: (index: number) => Said, line: Said, me: string): number {
  const mine = line.speaker === me;
  let index = count;
  for (; index > 0; index--) {
    const other = at(index - 1);
    if (other.t < line.t || (other.t === line.t && (mine || other.speaker !== me))) break;
  }
  return index;
}
