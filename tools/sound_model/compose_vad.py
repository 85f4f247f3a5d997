#!/usr/bin/python3
"""Composes the embedded sound model from the Silero voice-activity detector.

The speech classifier hands a model one window of 15600 samples at 16 kHz and reads 521 scores
back, the first four of which make the window's speech score. The detector instead takes
512 new samples at a time behind the 64 it saw last, with a state carried from call to call.
The composed graph pads the window (64 zeros in front, zeros after it up to 31 whole frames),
runs the detector's 16 kHz branch over the 31 frames in a Loop with the state carried, and puts
the mean of the frames' speech probabilities at position 0 of a [1, 521] answer whose other
scores are 0.

Usage: compose_vad.py <silero_vad.onnx> <output.onnx>
Built with Debian's python3-onnx, so run by /usr/bin/python3.
"""
import sys

import onnx
from onnx import TensorProto, helper, numpy_helper

WINDOW = 15600
CONTEXT = 64
FRAME = 512
FRAMES = -(-WINDOW // FRAME)  # 31: the last frame runs past the window into zeros
PADDED = CONTEXT + FRAMES * FRAME
CLASSES = 521
RATE = 16000


def const(name, value, dtype=TensorProto.INT64, dims=None):
    values = value if isinstance(value, list) else [value]
    return helper.make_node(
        "Constant", [], [name],
        value=helper.make_tensor(name + "_value", dtype, dims if dims is not None else [len(values)], values))


def detector_branch(model):
    """The detector's graph for 16 kHz: the branch its rate test takes for 16000."""
    nodes = list(model.graph.node)
    test = next(n for n in nodes if n.op_type == "Equal")
    rate = next(n for n in nodes if n.op_type == "Constant" and n.output[0] in test.input)
    if int(numpy_helper.to_array(rate.attribute[0].t)) != RATE:
        sys.exit("compose_vad: the detector's rate test is not for 16000 Hz")
    branch = next(n for n in nodes if n.op_type == "If")
    then = next(a.g for a in branch.attribute if a.name == "then_branch")
    outputs = {n.input[0]: n.output[0] for n in nodes if n.op_type == "Identity"}
    if sorted(outputs.values()) != ["output", "stateN"]:
        sys.exit("compose_vad: the detector's outputs are not output and stateN")
    return then, branch.output, outputs


def compose(detector):
    then, branch_outputs, identities = detector_branch(detector)
    probability, new_state = then.output[0].name, then.output[1].name
    if identities.get(branch_outputs[0]) != "output" or identities.get(branch_outputs[1]) != "stateN":
        sys.exit("compose_vad: the detector's branch outputs are not in the expected order")

    # One frame: the 576 samples from 512·i in the padded window, as the detector's [1, 576].
    body_nodes = [
        const("vesk_frame_step", FRAME),
        const("vesk_frame_span", CONTEXT + FRAME),
        const("vesk_axis0", 0),
        helper.make_node("Mul", ["vesk_i", "vesk_frame_step"], ["vesk_from_0"]),
        helper.make_node("Reshape", ["vesk_from_0", "vesk_one"], ["vesk_from"]),
        helper.make_node("Add", ["vesk_from", "vesk_frame_span"], ["vesk_to"]),
        helper.make_node("Slice", ["vesk_padded", "vesk_from", "vesk_to", "vesk_axis0"], ["vesk_frame"]),
        helper.make_node("Unsqueeze", ["vesk_frame", "vesk_axis0"], ["input"]),
        helper.make_node("Identity", ["vesk_state_in"], ["state"]),
    ]
    body_nodes += list(then.node)
    body_nodes += [
        helper.make_node("Identity", ["vesk_cond_in"], ["vesk_cond_out"]),
        helper.make_node("Identity", [new_state], ["vesk_state_out"]),
        helper.make_node("Reshape", [probability, "vesk_one"], ["vesk_frame_p"]),
    ]
    body = helper.make_graph(
        body_nodes, "vesk_frame",
        [helper.make_tensor_value_info("vesk_i", TensorProto.INT64, []),
         helper.make_tensor_value_info("vesk_cond_in", TensorProto.BOOL, []),
         helper.make_tensor_value_info("vesk_state_in", TensorProto.FLOAT, [2, 1, 128])],
        [helper.make_tensor_value_info("vesk_cond_out", TensorProto.BOOL, []),
         helper.make_tensor_value_info("vesk_state_out", TensorProto.FLOAT, [2, 1, 128]),
         helper.make_tensor_value_info("vesk_frame_p", TensorProto.FLOAT, [1])],
        list(then.initializer))

    zeros_state = helper.make_tensor("vesk_state0", TensorProto.FLOAT, [2, 1, 128], [0.0] * 256)
    nodes = [
        const("vesk_one", 1),
        const("vesk_pads", [CONTEXT, PADDED - CONTEXT - WINDOW]),
        const("vesk_frames", FRAMES, dims=[]),
        helper.make_node("Constant", [], ["vesk_true"], value=helper.make_tensor("vesk_true_value", TensorProto.BOOL, [], [True])),
        helper.make_node("Constant", [], ["vesk_state0_c"], value=zeros_state),
        helper.make_node("Pad", ["waveform", "vesk_pads"], ["vesk_padded"], mode="constant"),
        helper.make_node("Loop", ["vesk_frames", "vesk_true", "vesk_state0_c"], ["vesk_state_last", "vesk_frame_ps"], body=body),
        helper.make_node("ReduceMean", ["vesk_frame_ps"], ["vesk_mean"], keepdims=1),  # [1, 1]
        helper.make_node("Reshape", ["vesk_mean", "vesk_one_one"], ["vesk_speech"]),
        const("vesk_one_one", [1, 1]),
        helper.make_node("Constant", [], ["vesk_rest"], value=helper.make_tensor("vesk_rest_value", TensorProto.FLOAT, [1, CLASSES - 1], [0.0] * (CLASSES - 1))),
        helper.make_node("Concat", ["vesk_speech", "vesk_rest"], ["scores"], axis=1),
    ]
    # Constants first, so the node list is in an order that reads from top to bottom.
    nodes.sort(key=lambda n: n.op_type != "Constant")
    graph = helper.make_graph(
        nodes, "vesk_speech_windows",
        [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [WINDOW])],
        [helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, CLASSES])])
    model = helper.make_model(graph, opset_imports=list(detector.opset_import),
                              producer_name="vesk compose_vad")
    model.ir_version = detector.ir_version
    onnx.checker.check_model(model, full_check=True)
    return model


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: compose_vad.py <silero_vad.onnx> <output.onnx>")
    model = compose(onnx.load(sys.argv[1]))
    tmp = sys.argv[2] + ".tmp"
    onnx.save(model, tmp)
    import os
    os.replace(tmp, sys.argv[2])


if __name__ == "__main__":
    main()
