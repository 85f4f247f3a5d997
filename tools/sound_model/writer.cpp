/*
 * Serializes small ONNX models by hand, writing the protobuf wire format directly without a
 * protobuf or ONNX library. A graph writer turns nodes, constants and input or output declarations
 * into nested messages, and the finished graph is wrapped in a model message and returned as
 * bytes. Both model builders follow one path: declare the waveform input, compute a one-element
 * score for class 0, then let a shared last step join it to a constant tail and declare the
 * output. Values are linked purely by name, so a misspelled name still serializes and nothing here
 * catches it.
 */
#include "tools/sound_model/writer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace vesk::tools {
namespace {

// One protobuf message being written: fields are appended in the order given.
class Message {
 public:
  // A negative value is cast to 64 unsigned bits and so takes ten bytes, the protobuf form for a
  // negative int64.
  Message& integer(int field, int64_t v) {
    key(field, 0);
    varint(uint64_t(v));
    return *this;
  }
  Message& bytes(int field, std::string_view v) {
    key(field, 2);
    varint(v.size());
    out_.append(v);
    return *this;
  }
  // The child's bytes are copied as they stand, so it must be complete first; fields added to it
  // later don't reach the parent.
  Message& message(int field, const Message& m) { return bytes(field, m.out_); }
  const std::string& data() const { return out_; }

 private:
  // The key is itself a varint: field 8 with wire type 2 gives 66, one byte, while field 20 with
  // wire type 0 gives 160, which needs two.
  void key(int field, int wire) { varint(uint64_t(field) << 3 | uint64_t(wire)); }
  // Low seven bits go first, and the high bit marks that more follow: 160 becomes 0xA0 0x01.
  void varint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(char((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out_.push_back(char(v));
  }
  std::string out_;
};

// Field numbers of the model format's messages.
namespace model { enum { kIrVersion = 1, kProducerName = 2, kProducerVersion = 3, kGraph = 7, kOpset = 8 }; }
namespace opset { enum { kDomain = 1, kVersion = 2 }; }
namespace graph { enum { kNode = 1, kName = 2, kInitializer = 5, kInput = 11, kOutput = 12 }; }
namespace node { enum { kInput = 1, kOutput = 2, kName = 3, kOpType = 4, kAttribute = 5 }; }
namespace attribute { enum { kName = 1, kInt = 3, kInts = 8, kType = 20 }; enum { kTypeInt = 2, kTypeInts = 7 }; }
namespace tensor { enum { kDims = 1, kDataType = 2, kName = 8, kRawData = 9 }; }
namespace value_info { enum { kName = 1, kType = 2 }; }
namespace type { enum { kTensorType = 1 }; enum { kElemType = 1, kShape = 2 }; }
namespace shape { enum { kDim = 1 }; enum { kDimValue = 1, kDimParam = 2 }; }

constexpr char kInputName[] = "waveform_binary";
constexpr char kOutputName[] = "tower0/network/layer32/final_output";

struct Attribute {
  std::string name;
  std::vector<int64_t> ints;  // one value and `single` → an INT attribute, else INTS
  bool single = false;
};

template <class T>
std::string raw(const std::vector<T>& values) {
  std::string out(values.size() * sizeof(T), '\0');
  // The guard matters because an empty vector may hand out a null pointer, which memcpy must not
  // get even for zero bytes.
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());  // little-endian host
  return out;
}

class GraphWriter {
 public:
  // Call in dependency order, since ONNX wants a node's inputs defined before it. The output name
  // doubles as the node name, so it must be unique in the graph.
  void node(std::string op, std::vector<std::string> inputs, std::string output,
            std::vector<Attribute> attributes = {}) {
    Message n;
    for (const auto& i : inputs) n.bytes(node::kInput, i);
    n.bytes(node::kOutput, output).bytes(node::kName, output).bytes(node::kOpType, op);
    for (const auto& a : attributes) {
      Message m;
      m.bytes(attribute::kName, a.name);
      if (a.single) {
        // An empty `ints` throws here.
        m.integer(attribute::kInt, a.ints.at(0)).integer(attribute::kType, attribute::kTypeInt);
      } else {
        for (int64_t v : a.ints) m.integer(attribute::kInts, v);
        m.integer(attribute::kType, attribute::kTypeInts);
      }
      n.message(node::kAttribute, m);
    }
    graph_.message(graph::kNode, n);
  }

  // A constant; empty `dims` makes a scalar.
  void floats(std::string name, std::vector<int64_t> dims, std::vector<float> values) {
    constant(std::move(name), std::move(dims), ElementType::kFloat, raw(values));
  }
  // The shape is always [n], so even one value is a one-dimensional tensor, as Slice requires for
  // its starts, ends and axes.
  void int64s(std::string name, std::vector<int64_t> values) {
    constant(std::move(name), {int64_t(values.size())}, ElementType::kInt64, raw(values));
  }

  // `dims` of -1 are free dimensions, named `samples`.
  void input(std::string name, ElementType t, std::vector<int64_t> dims) {
    graph_.message(graph::kInput, value(std::move(name), t, dims));
  }
  void output(std::string name, ElementType t, std::vector<int64_t> dims) {
    graph_.message(graph::kOutput, value(std::move(name), t, dims));
  }

  // Call once, after everything else: it appends the graph's name to `graph_`, so a second call
  // would write that field twice. Opset 13 fits the nodes used here: ReduceMean still takes its
  // axes as an attribute, while Slice and Clip take their bounds as inputs.
  std::vector<uint8_t> model(std::string_view name) {
    graph_.bytes(graph::kName, name);
    Message m;
    m.integer(model::kIrVersion, 7)
        .bytes(model::kProducerName, "vesk-sound-model")
        .bytes(model::kProducerVersion, "1")
        .message(model::kGraph, graph_)
        .message(model::kOpset, Message().bytes(opset::kDomain, "").integer(opset::kVersion, 13));
    const std::string& d = m.data();
    return std::vector<uint8_t>(d.begin(), d.end());
  }

 private:
  void constant(std::string name, std::vector<int64_t> dims, ElementType t, std::string data) {
    Message c;
    for (int64_t d : dims) c.integer(tensor::kDims, d);
    c.integer(tensor::kDataType, int64_t(t)).bytes(tensor::kName, name).bytes(tensor::kRawData, data);
    graph_.message(graph::kInitializer, c);
  }
  // Built from the inside out, because nesting copies finished bytes: dimensions, shape, tensor
  // type, type, then the named value.
  static Message value(std::string name, ElementType t, const std::vector<int64_t>& dims) {
    Message s;
    for (int64_t d : dims) {
      Message dim;
      if (d < 0) dim.bytes(shape::kDimParam, "samples");
      else dim.integer(shape::kDimValue, d);
      s.message(shape::kDim, dim);
    }
    Message tensor_type;
    tensor_type.integer(type::kElemType, int64_t(t)).message(type::kShape, s);
    Message ty;
    ty.message(type::kTensorType, tensor_type);
    Message v;
    v.bytes(value_info::kName, name).message(value_info::kType, ty);
    return v;
  }

  Message graph_;
};

Attribute axes0() { return {"axes", {0}}; }
// Keeping the reduced axis leaves a mean with shape [1]; Concat would reject a scalar.
Attribute keep() { return {"keepdims", {1}, true}; }

// Joins class 0 (`head`, shape [1]) with the constant classes `tail` ([classes − 1]) into the
// output [1, classes], cast to `out_type`.
void finish(GraphWriter& g, const std::string& head, int64_t classes, ElementType out_type) {
  g.int64s("out_shape", {1, classes});
  g.node("Concat", {head, "tail"}, "scores", {{"axis", {0}, true}});
  if (out_type == ElementType::kFloat) {
    g.node("Reshape", {"scores", "out_shape"}, kOutputName);
  } else {
    // The reshaped scores need a name of their own here, because just one node may produce the
    // output name.
    g.node("Reshape", {"scores", "out_shape"}, "scores_2d");
    g.node("Cast", {"scores_2d"}, kOutputName, {{"to", {int64_t(out_type)}, true}});
  }
  g.output(kOutputName, out_type, {1, classes});
}

}  // namespace

std::vector<uint8_t> stand_in_model() {
  GraphWriter g;
  g.input(kInputName, ElementType::kFloat, {kWindowSamples});
  const std::string x = kInputName;
  g.int64s("zero_at", {0});
  g.int64s("one_at", {1});
  // Slice clamps an end beyond the axis to its length, so this means "through the last sample".
  g.int64s("to_end", {std::numeric_limits<int64_t>::max()});
  g.int64s("to_last", {-1});
  g.int64s("axis0", {0});
  g.floats("eps", {}, {1e-9f});
  g.floats("k0", {}, {0.0f});
  g.floats("k1", {}, {1.0f});
  g.floats("k2", {}, {2.0f});
  g.floats("k400", {}, {400.0f});

  // e: mean power of the window.
  g.node("Mul", {x, x}, "sq");
  g.node("ReduceMean", {"sq"}, "e", {axes0(), keep()});
  // r: mean power of the first difference against the window's power.
  g.node("Slice", {x, "one_at", "to_end", "axis0"}, "x_next");
  g.node("Slice", {x, "zero_at", "to_last", "axis0"}, "x_prev");
  // For samples [a, b, c] the slices are [b, c] and [a, b], giving [b − a, c − b].
  g.node("Sub", {"x_next", "x_prev"}, "d");
  g.node("Mul", {"d", "d"}, "dsq");
  g.node("ReduceMean", {"dsq"}, "de", {axes0(), keep()});
  // Keeps the division defined for an all-zero window, where r becomes 0 rather than 0/0.
  g.node("Add", {"e", "eps"}, "e_eps");
  g.node("Div", {"de", "e_eps"}, "r");
  // class 0 = clip(400·e, 0, 1) · clip(2 − 2·r, 0, 1)
  g.node("Mul", {"e", "k400"}, "loud_raw");
  g.node("Clip", {"loud_raw", "k0", "k1"}, "loud");
  g.node("Mul", {"r", "k2"}, "r2");
  g.node("Sub", {"k2", "r2"}, "low_raw");
  g.node("Clip", {"low_raw", "k0", "k1"}, "low");
  // A constant 0.1 has e = 0.01 and r = 0, so both factors clip to 1 and the score is 1. Samples
  // alternating between 0.1 and −0.1 have r near 4, so `low` clips to 0 and so does the score.
  // Silence scores 0 through `loud`.
  g.node("Mul", {"loud", "low"}, "speech");

  std::vector<float> tail(kModelClasses - 1, 0.9f);
  // The tail starts at class 1, so these are classes 1 to 3; classes from 4 up stay at 0.9
  // whatever the input.
  tail[0] = tail[1] = tail[2] = 0.0f;
  g.floats("tail", {kModelClasses - 1}, tail);
  finish(g, "speech", kModelClasses, ElementType::kFloat);
  return g.model("vesk stand-in sound model");
}

// Class 0 carries the input's mean, so a caller can tell which samples arrived. `classes` must be
// at least 4, because three tail entries are written without a check.
std::vector<uint8_t> mean_probe_model(const ProbeShape& p) {
  GraphWriter g;
  g.input(kInputName, p.input, {p.free_input ? -1 : kWindowSamples});
  std::string x = kInputName;
  // The mean is joined to a float tail, and Concat needs a single element type.
  if (p.input != ElementType::kFloat) {
    g.node("Cast", {x}, "x_float", {{"to", {int64_t(ElementType::kFloat)}, true}});
    x = "x_float";
  }
  std::string head = "mean";
  g.node("ReduceMean", {x}, "mean", {axes0(), keep()});
  if (p.fails_on_input) {
    // data[int(x[0])] over data = [0]: an index of 1 or more is outside it.
    g.int64s("zero_at", {0});
    g.int64s("one_at", {1});
    g.floats("gather_data", {1}, {0.0f});
    g.node("Slice", {x, "zero_at", "one_at"}, "first");
    // The cast truncates toward zero, so 0.9 still picks index 0 while 1.0 fails. The index
    // depends on the input, so the failure comes when the model runs, not when it loads.
    g.node("Cast", {"first"}, "first_index", {{"to", {int64_t(ElementType::kInt64)}, true}});
    g.node("Gather", {"gather_data", "first_index"}, "picked", {{"axis", {0}, true}});
    head = "picked";
  }
  std::vector<float> tail(size_t(p.classes - 1), 1.0f);
  // Class 1 is NaN, classes 2 and 3 are 0, and the rest are 1, before any cast to the output type.
  tail[0] = std::numeric_limits<float>::quiet_NaN();
  tail[1] = tail[2] = 0.0f;
  g.floats("tail", {p.classes - 1}, tail);
  finish(g, head, p.classes, p.output);
  return g.model("vesk mean probe");
}

}  // namespace vesk::tools
