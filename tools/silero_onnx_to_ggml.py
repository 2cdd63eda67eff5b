#!/usr/bin/env python3
"""Converts the Silero VAD v5 ONNX graph (16 kHz branch) into the ggml file that whisper.cpp's
voice-activity detector loads.

    silero_onnx_to_ggml.py silero_vad_v5.onnx ggml-silero-v5.1.2.bin

The ONNX export keeps the weights as Constant nodes inside the branch of the `If` on the sample rate;
the 16 kHz branch is the one whose STFT basis has 258 rows. Layout of the output (little-endian):
magic, model name, version, window and context sizes, the encoder's convolution shapes, the LSTM and
final convolution sizes, then one record per tensor: n_dims, name length, type (0 f32, 1 f16),
the dimensions fastest first, the name and the data.
"""
import struct
import sys

import numpy as np
import onnx
from onnx import numpy_helper

MAGIC = 0x67676D6C
MODEL_NAME = b"silero-16k"
VERSION = (5, 1, 2)
WINDOW = 512
CONTEXT = 64
ENCODER = [(129, 128, 3), (128, 64, 3), (64, 64, 3), (64, 128, 3)]
LSTM_INPUT = 128
LSTM_HIDDEN = 128
FINAL_CONV_IN = 128
FINAL_CONV_OUT = 1

# Tensor order of the file, and whether each is stored as f16.
TENSORS = (
    [(f"encoder.{i}.reparam_conv.{part}", part == "weight") for i in range(4) for part in ("weight", "bias")]
    + [
        ("decoder.rnn.weight_ih", False),
        ("decoder.rnn.weight_hh", False),
        ("decoder.rnn.bias_ih", False),
        ("decoder.rnn.bias_hh", False),
        ("decoder.decoder.2.weight", True),
        ("decoder.decoder.2.bias", False),
        ("stft.forward_basis_buffer", True),
    ]
)


def constants(graph, found):
    """Collects every Constant tensor of the graph and its subgraphs, by output name."""
    for node in graph.node:
        if node.op_type == "Constant":
            for attribute in node.attribute:
                if attribute.name == "value":
                    found[node.output[0]] = numpy_helper.to_array(attribute.t)
        for attribute in node.attribute:
            if attribute.type == onnx.AttributeProto.GRAPH:
                constants(attribute.g, found)
            elif attribute.type == onnx.AttributeProto.GRAPHS:
                for sub in attribute.graphs:
                    constants(sub, found)
    for initializer in graph.initializer:
        found[initializer.name] = numpy_helper.to_array(initializer)


def sixteen_khz_weights(model):
    found = {}
    constants(model.graph, found)
    # Group by branch prefix ("<prefix>stft.forward_basis_buffer"), keep the 16 kHz one.
    for name, value in found.items():
        if name.endswith("stft.forward_basis_buffer") and value.shape[0] == 258:
            prefix = name[: -len("stft.forward_basis_buffer")]
            break
    else:
        raise SystemExit("no 16 kHz branch (STFT basis with 258 rows) in the model")
    weights = {}
    for name, _ in TENSORS:
        if prefix + name not in found:
            raise SystemExit(f"tensor {name} missing from the 16 kHz branch")
        weights[name] = found[prefix + name]
    return weights


def write_record(out, name, data, half):
    data = np.asarray(data, dtype=np.float16 if half else np.float32)
    if name == "decoder.decoder.2.weight":
        data = data.reshape(-1)  # (1, 128, 1) is stored as one dimension of 128
    elif name == "decoder.decoder.2.bias":
        data = data.reshape(())  # a single value, no dimensions
    full_name = ("_model." + name).encode()
    out.write(struct.pack("<iii", data.ndim, len(full_name), 1 if half else 0))
    for size in reversed(data.shape):
        out.write(struct.pack("<i", size))
    out.write(full_name)
    out.write(np.ascontiguousarray(data).astype(data.dtype.newbyteorder("<")).tobytes())


def main(argv):
    if len(argv) != 3:
        raise SystemExit("usage: silero_onnx_to_ggml.py MODEL.onnx OUT.bin")
    weights = sixteen_khz_weights(onnx.load(argv[1]))
    for (name, _), (inputs, outputs, kernel) in zip(TENSORS[0:8:2], ENCODER):
        if weights[name].shape != (outputs, inputs, kernel):
            raise SystemExit(f"{name}: unexpected shape {weights[name].shape}")
    with open(argv[2], "wb") as out:
        out.write(struct.pack("<I", MAGIC))
        out.write(struct.pack("<i", len(MODEL_NAME)) + MODEL_NAME)
        out.write(struct.pack("<iii", *VERSION))
        out.write(struct.pack("<ii", WINDOW, CONTEXT))
        out.write(struct.pack("<i", len(ENCODER)))
        for layer in ENCODER:
            out.write(struct.pack("<iii", *layer))
        out.write(struct.pack("<iiii", LSTM_INPUT, LSTM_HIDDEN, FINAL_CONV_IN, FINAL_CONV_OUT))
        for name, half in TENSORS:
            write_record(out, name, weights[name], half)


if __name__ == "__main__":
    main(sys.argv)
