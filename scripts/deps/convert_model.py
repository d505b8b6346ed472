#!/usr/bin/env python3
"""Turns a BERT-type token-embedding ONNX graph into a sentence-embedding graph.

The source graph takes input_ids, attention_mask and token_type_ids and
returns last_hidden_state [batch, seq, hidden]. The result:
  inputs  input_ids, attention_mask   int64 [batch, seq]
  output  sentence_embedding          float [batch, hidden]
where sentence_embedding is the attention-mask mean of the token states,
L2-normalised (the pooling the model was trained with). token_type_ids is no
longer an input: a single-segment text always has type 0, so the graph makes
the zeros itself.

Also writes the WordPiece vocabulary from the tokenizer.json that comes with
the model, one token per line in id order.

Works with the onnx package of Debian 12 (1.12); the opset of the source graph
is kept, so only ops available there are added.
"""

import argparse
import json
import sys

import onnx
from onnx import TensorProto, helper

HIDDEN_OUT = "last_hidden_state"
OUT_NAME = "sentence_embedding"
PREFIX = "sentence_embedding_pool/"


def fail(msg):
    print(f"convert_model.py: error: {msg}", file=sys.stderr)
    sys.exit(1)


def dims_of(value_info):
    return [d.dim_value if d.HasField("dim_value") else d.dim_param
            for d in value_info.type.tensor_type.shape.dim]


def opset_version(model):
    for o in model.opset_import:
        if o.domain in ("", "ai.onnx"):
            return o.version
    fail("source model has no default-domain opset")


def rewrite(model):
    g = model.graph
    opset = opset_version(model)
    if opset >= 13:
        fail(f"opset {opset}: ReduceSum takes axes as an input there; only opset < 13 sources are handled")

    inputs = {i.name: i for i in g.input}
    for name in ("input_ids", "attention_mask", "token_type_ids"):
        if name not in inputs:
            fail(f"source model lacks the input {name!r}")
        if inputs[name].type.tensor_type.elem_type != TensorProto.INT64:
            fail(f"source input {name!r} is not int64")
    outputs = {o.name: o for o in g.output}
    if HIDDEN_OUT not in outputs:
        fail(f"source model lacks the output {HIDDEN_OUT!r}")
    hidden_dims = dims_of(outputs[HIDDEN_OUT])
    if len(hidden_dims) != 3 or not isinstance(hidden_dims[2], int) or hidden_dims[2] <= 0:
        fail(f"{HIDDEN_OUT} has shape {hidden_dims}, expected [batch, seq, hidden]")
    hidden = hidden_dims[2]
    batch_dim, seq_dim = dims_of(inputs["input_ids"])

    # token_type_ids: zeros shaped like input_ids, made inside the graph.
    zeros = [
        helper.make_node("Shape", ["input_ids"], [PREFIX + "ids_shape"], name=PREFIX + "ids_shape"),
        helper.make_node("ConstantOfShape", [PREFIX + "ids_shape"], ["token_type_ids"],
                         name=PREFIX + "token_type_zeros",
                         value=helper.make_tensor(PREFIX + "zero", TensorProto.INT64, [1], [0])),
    ]
    # Mean over the tokens the mask keeps, then L2 normalisation; the clamps
    # keep an all-zero mask or a zero vector from dividing by zero.
    pool = [
        helper.make_node("Cast", ["attention_mask"], [PREFIX + "mask_f"], name=PREFIX + "mask_f",
                         to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", [PREFIX + "mask_f"], [PREFIX + "mask3"], name=PREFIX + "mask3", axes=[2]),
        helper.make_node("Mul", [HIDDEN_OUT, PREFIX + "mask3"], [PREFIX + "masked"], name=PREFIX + "masked"),
        helper.make_node("ReduceSum", [PREFIX + "masked"], [PREFIX + "sum"], name=PREFIX + "sum",
                         axes=[1], keepdims=0),
        helper.make_node("ReduceSum", [PREFIX + "mask3"], [PREFIX + "count"], name=PREFIX + "count",
                         axes=[1], keepdims=0),
        helper.make_node("Max", [PREFIX + "count", PREFIX + "count_min"], [PREFIX + "count_c"],
                         name=PREFIX + "count_c"),
        helper.make_node("Div", [PREFIX + "sum", PREFIX + "count_c"], [PREFIX + "mean"], name=PREFIX + "mean"),
        helper.make_node("ReduceSumSquare", [PREFIX + "mean"], [PREFIX + "sq"], name=PREFIX + "sq",
                         axes=[1], keepdims=1),
        helper.make_node("Sqrt", [PREFIX + "sq"], [PREFIX + "norm"], name=PREFIX + "norm"),
        helper.make_node("Max", [PREFIX + "norm", PREFIX + "norm_min"], [PREFIX + "norm_c"],
                         name=PREFIX + "norm_c"),
        helper.make_node("Div", [PREFIX + "mean", PREFIX + "norm_c"], [OUT_NAME], name=PREFIX + "normalise"),
    ]
    g.initializer.extend([
        helper.make_tensor(PREFIX + "count_min", TensorProto.FLOAT, [], [1e-9]),
        helper.make_tensor(PREFIX + "norm_min", TensorProto.FLOAT, [], [1e-12]),
    ])

    # Zeros first so every node still follows its producers (topological order).
    nodes = list(g.node)
    del g.node[:]
    g.node.extend(zeros + nodes + pool)

    kept_inputs = [i for i in g.input if i.name != "token_type_ids"]
    del g.input[:]
    g.input.extend(kept_inputs)
    del g.output[:]
    g.output.append(helper.make_tensor_value_info(OUT_NAME, TensorProto.FLOAT, [batch_dim, hidden]))
    # Keep the token states typed for shape inference and tools.
    g.value_info.append(outputs[HIDDEN_OUT])
    return hidden


def write_vocab(tokenizer_json, out_path):
    with open(tokenizer_json, encoding="utf-8") as f:
        tok = json.load(f)
    model = tok.get("model", {})
    if model.get("type") != "WordPiece":
        fail(f"tokenizer is {model.get('type')!r}, expected WordPiece")
    vocab = model["vocab"]
    by_id = {}
    for token, idx in vocab.items():
        if idx in by_id:
            fail(f"id {idx} used twice in the vocabulary")
        by_id[idx] = token
    n = len(by_id)
    if sorted(by_id) != list(range(n)):
        fail("vocabulary ids are not contiguous from 0")
    for idx, token in by_id.items():
        if "\n" in token or "\r" in token:
            fail(f"token {idx} holds a line break")
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        for i in range(n):
            f.write(by_id[i] + "\n")
    return n, by_id


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--source", required=True, help="source ONNX graph (last_hidden_state output)")
    ap.add_argument("--tokenizer-json", required=True, help="tokenizer.json that comes with the model")
    ap.add_argument("--out-model", required=True)
    ap.add_argument("--out-vocab", required=True)
    args = ap.parse_args()

    model = onnx.load(args.source)
    hidden = rewrite(model)
    onnx.checker.check_model(model)
    onnx.save(model, args.out_model)

    n, by_id = write_vocab(args.tokenizer_json, args.out_vocab)
    specials = {0: "[PAD]", 100: "[UNK]", 101: "[CLS]", 102: "[SEP]", 103: "[MASK]"}
    for idx, token in specials.items():
        if by_id.get(idx) != token:
            fail(f"vocabulary id {idx} is {by_id.get(idx)!r}, expected {token}")
    print(f"convert_model.py: wrote {args.out_model} (sentence_embedding width {hidden}) "
          f"and {args.out_vocab} ({n} tokens)")


if __name__ == "__main__":
    main()
