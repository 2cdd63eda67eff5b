#!/usr/bin/env python3
"""Makes a Whisper model file with random weights and tiny dimensions (64-wide, one layer, one head)
for plumbing tests: it loads and decodes quickly, and its text means nothing.

    make_random_whisper.py SOURCE.bin OUT.bin [SEED]

SOURCE is a real multilingual Whisper ggml file; its mel filters and full vocabulary are copied, so
the result behaves like a multilingual model, and its tensor list gives the names and shapes, which
are shrunk to the small width. Quantised tensors become f16 (the file's type is f16).
"""
import struct
import sys

import numpy as np

MAGIC = 0x67676D6C
WIDTH = 64
HEADS = 1
LAYERS = 1
# ggml types that can appear in a Whisper file: (block size, bytes per block).
TYPES = {0: (1, 4), 1: (1, 2), 2: (32, 18), 3: (32, 20), 6: (32, 22), 7: (32, 24), 8: (32, 34)}
F32, F16 = 0, 1


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, count):
        if self.at + count > len(self.data):
            raise SystemExit("source model is truncated")
        piece = self.data[self.at : self.at + count]
        self.at += count
        return piece

    def i32(self, count=1):
        values = struct.unpack(f"<{count}i", self.take(4 * count))
        return values if count > 1 else values[0]


def main(argv):
    if len(argv) not in (3, 4):
        raise SystemExit("usage: make_random_whisper.py SOURCE.bin OUT.bin [SEED]")
    rng = np.random.default_rng(int(argv[3]) if len(argv) == 4 else 1)
    with open(argv[1], "rb") as source:
        src = Reader(source.read())
    if struct.unpack("<I", src.take(4))[0] != MAGIC:
        raise SystemExit("source is not a ggml Whisper file")
    (n_vocab, n_audio_ctx, audio_state, _, _, n_text_ctx, text_state, _, _, n_mels, _) = src.i32(11)
    mel_start = src.at
    n_mel, n_fft = src.i32(2)
    src.take(4 * n_mel * n_fft)
    n_tokens = src.i32()
    for _ in range(n_tokens):
        src.take(struct.unpack("<I", src.take(4))[0])
    vocabulary_and_mel = src.data[mel_start : src.at]

    # Widths of the source and what they become.
    shrink = {audio_state: WIDTH, 4 * audio_state: 4 * WIDTH, text_state: WIDTH, 4 * text_state: 4 * WIDTH}
    records = []
    while src.at < len(src.data):
        n_dims, name_length, kind = src.i32(3)
        dims = [src.i32() for _ in range(n_dims)]
        name = src.take(name_length).decode()
        block, size = TYPES[kind]
        elements = int(np.prod(dims)) if dims else 1
        src.take(elements // block * size)
        if ".blocks." in name and int(name.split(".blocks.")[1].split(".")[0]) >= LAYERS:
            continue
        records.append((name, [shrink.get(d, d) for d in dims], F32 if kind == F32 else F16))

    with open(argv[2], "wb") as out:
        out.write(struct.pack("<I", MAGIC))
        out.write(struct.pack("<11i", n_vocab, n_audio_ctx, WIDTH, HEADS, LAYERS, n_text_ctx, WIDTH, HEADS,
                              LAYERS, n_mels, F16))
        out.write(vocabulary_and_mel)
        for name, dims, kind in records:
            encoded = name.encode()
            out.write(struct.pack(f"<{3 + len(dims)}i", len(dims), len(encoded), kind, *dims))
            out.write(encoded)
            count = int(np.prod(dims)) if dims else 1
            values = rng.normal(0.0, 0.02, count)
            if name.endswith("ln.weight") or name.endswith("_ln.weight"):
                values += 1.0  # layer norms near identity keep activations in range
            out.write(values.astype("<f4" if kind == F32 else "<f2").tobytes())


if __name__ == "__main__":
    main(sys.argv)
