/*
 * Decoding runs in two steps: decode_schema turns the schema chunk into linked definitions, then
 * decode_message walks the message bytes under that schema and builds a tree of Values. A
 * bounds-checked Reader feeds both and throws DecodeError on malformed input, and Decoder keeps
 * depth and value limits while it recurses. Arrays and member lists live in an arena owned by the
 * Message, but strings and byte arrays point into the message bytes, and enumeration names and
 * member fields point into the Schema. Both the Schema and the message bytes must therefore
 * outlive the Message and Values taken from it.
 */
#include "fig/kiwi.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace morvane::fig::kiwi {

namespace {

// A definition count or field count can never exceed what the remaining bytes could encode: a
// definition takes at least 3 bytes (empty name, kind, field count), a field at least 4.
constexpr std::size_t kMinDefinitionBytes = 3;
constexpr std::size_t kMinFieldBytes = 4;
// The schema's own shape: more would be no real schema.
constexpr std::size_t kMaxDefinitions = 65535;
constexpr std::size_t kMaxFields = 65535;
// A table from value to field index is kept dense while it stays this small.
constexpr std::uint32_t kMaxDenseValue = 4096;

// A forward cursor over bytes it doesn't own. Reads check the end before they move, so a truncated
// input ends in DecodeError.
class Reader {
 public:
  explicit Reader(std::string_view bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  const unsigned char* position() const { return p_; }

  std::uint8_t byte() {
    if (p_ == end_) fail("unexpected end of data");
    return *p_++;
  }

  // Seven bits per byte, lowest group first, with the top bit meaning that more follows: AC 02 is
  // 44 + (2 << 7) = 300. Reading stops after five bytes even if the fifth has its top bit set, and
  // bits beyond 32 are dropped.
  std::uint32_t var_uint() {
    std::uint32_t value = 0;
    unsigned shift = 0;
    std::uint8_t b;
    do {
      b = byte();
      value |= static_cast<std::uint32_t>(b & 127) << shift;
      shift += 7;
    } while ((b & 128) && shift < 35);
    return value;
  }

  // Zigzag coding: the lowest bit is the sign, so small negative numbers stay short. 4 gives 2,
  // and 3 gives ~1 = -2.
  std::int32_t var_int() {
    std::uint32_t v = var_uint();
    return static_cast<std::int32_t>((v & 1) ? ~(v >> 1) : (v >> 1));
  }

  std::uint64_t var_uint64() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    std::uint8_t b;
    do {
      b = byte();
      value |= static_cast<std::uint64_t>(b & 127) << shift;
      shift += 7;
    } while ((b & 128) && shift < 56);
    // Eight groups of seven bits make 56, so a ninth byte gives all its eight bits and has no
    // continuation flag.
    if (b & 128) value |= static_cast<std::uint64_t>(byte()) << shift;
    return value;
  }

  std::int64_t var_int64() {
    std::uint64_t v = var_uint64();
    return static_cast<std::int64_t>((v & 1) ? ~(v >> 1) : (v >> 1));
  }

  float var_float() {
    std::uint8_t first = byte();
    // A zero first byte is the whole value 0, with no three bytes after it. Reading on here would
    // put every later value out of step.
    if (first == 0) return 0.0f;
    if (remaining() < 3) fail("unexpected end of data");
    std::uint32_t bits = first | (static_cast<std::uint32_t>(p_[0]) << 8) |
                         (static_cast<std::uint32_t>(p_[1]) << 16) |
                         (static_cast<std::uint32_t>(p_[2]) << 24);
    p_ += 3;
    // The float is stored rotated, exponent in the first byte and sign in the next bit, which lets
    // zero take one byte. This moves them back to the top: 7F 00 00 00 becomes 3F800000, which is
    // 1.0.
    bits = (bits << 23) | (bits >> 9);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

  // A NUL-terminated string, in place.
  std::string_view string() {
    // The view returned is not a copy and leaves out the NUL; the cursor moves past it.
    const void* nul = std::memchr(p_, 0, remaining());
    if (!nul) fail("unterminated string");
    auto* z = static_cast<const unsigned char*>(nul);
    std::string_view s(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(z - p_));
    p_ = z + 1;
    return s;
  }

  const unsigned char* take(std::size_t n) {
    // The length is compared with what remains before the pointer moves, so a huge n can't carry
    // it past the end.
    if (remaining() < n) fail("unexpected end of data");
    const unsigned char* at = p_;
    p_ += n;
    return at;
  }

  // Static, so the schema and message decoders report their own errors through it too;
  // decode_fig_canvas catches the DecodeError and gives its own text.
  [[noreturn]] static void fail(const char* why) { throw DecodeError(why); }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

// Fills one of two lookup tables for by_value: an array indexed by value when the largest is at
// most 4096, else sorted pairs. Values 1, 2 and 5 give six slots, with -1 in 0, 3 and 4.
void build_value_table(Definition& def) {
  std::uint32_t max_value = 0;
  for (const auto& f : def.fields) max_value = std::max(max_value, f.value);
  if (max_value <= kMaxDenseValue) {
    def.dense_.assign(static_cast<std::size_t>(max_value) + 1, -1);
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      auto& slot = def.dense_[def.fields[i].value];
      if (slot < 0) slot = static_cast<std::int32_t>(i);  // the first of equal values wins
    }
    return;
  }
  for (std::size_t i = 0; i < def.fields.size(); ++i)
    def.sparse_.emplace_back(def.fields[i].value, static_cast<std::uint32_t>(i));
  // The sort must be stable: by_value takes the first pair of equal value, which has to be the
  // earliest field, as in the dense table.
  std::stable_sort(def.sparse_.begin(), def.sparse_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The fewest bytes a value of the definition encodes to: one for an enumeration or a message
// (its terminating zero); the sum over the fields for a struct, where a struct field of a struct
// counts that struct's own minimum (a cycle counts zero: decoding it runs into the depth cap).
std::size_t min_size(Definition& def, std::vector<int>& state, std::size_t depth) {
  // state holds 0 for not visited, 1 for in progress and 2 for done. A zero result only turns off
  // the length test in Decoder::field; the value budget still limits such arrays.
  if (def.kind != DefinitionKind::structure) return 1;
  if (state[def.index_] == 2) return def.min_size_;
  if (state[def.index_] == 1 || depth > 64) return 0;  // a cycle, or too deep to care
  state[def.index_] = 1;
  std::size_t total = 0;
  for (const auto& f : def.fields) {
    if (f.is_array || f.primitive != Primitive::none)
      total += 1;
    else
      total += min_size(const_cast<Definition&>(*f.definition), state, depth + 1);
    if (total > 0) break;  // only "zero" or "at least one" matters
  }
  def.min_size_ = total;
  state[def.index_] = 2;
  return total;
}

}  // namespace

const Field* Definition::by_value(std::uint32_t value) const {
  // A structure gets neither table, so it also takes this branch, where the empty dense table
  // answers null for any value.
  if (!dense_.empty() || sparse_.empty()) {
    if (value >= dense_.size()) return nullptr;
    std::int32_t i = dense_[value];
    return i < 0 ? nullptr : &fields[static_cast<std::size_t>(i)];
  }
  auto it = std::lower_bound(sparse_.begin(), sparse_.end(), value,
                             [](const auto& e, std::uint32_t v) { return e.first < v; });
  if (it == sparse_.end() || it->first != value) return nullptr;
  return &fields[it->second];
}

const Definition* Schema::find(std::string_view name) const {
  for (const auto& d : definitions_)
    if (d->name == name) return d.get();
  return nullptr;
}

// Works in two passes, because a field may name a definition that comes later in the bytes. The
// first reads names and raw type numbers, the second turns the numbers into primitives or
// pointers.
Schema decode_schema(std::string_view bytes) {
  Reader r(bytes);
  Schema schema;
  std::uint32_t count = r.var_uint();
  // Checked before anything is sized by count: with 10 bytes left, at most 3 definitions are
  // accepted.
  if (count > kMaxDefinitions || count > r.remaining() / kMinDefinitionBytes)
    Reader::fail("too many definitions");
  std::vector<std::vector<std::int32_t>> types(count);
  schema.definitions_.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each definition has its own heap block, so the pointers kept in fields stay valid when the
    // vector or the Schema is moved.
    auto def = std::make_unique<Definition>();
    def->index_ = i;
    def->name = std::string(r.string());
    std::uint8_t kind = r.byte();
    if (kind > 2) Reader::fail("unknown definition kind");
    def->kind = static_cast<DefinitionKind>(kind);
    std::uint32_t fields = r.var_uint();
    if (fields > kMaxFields || fields > r.remaining() / kMinFieldBytes)
      Reader::fail("too many fields");
    def->fields.resize(fields);
    types[i].resize(fields);
    for (std::uint32_t j = 0; j < fields; ++j) {
      Field& f = def->fields[j];
      f.name = std::string(r.string());
      types[i][j] = r.var_int();
      f.is_array = (r.byte() & 1) != 0;
      f.value = r.var_uint();
    }
    schema.definitions_.push_back(std::move(def));
  }
  // Bind the field types now that every definition is known.
  for (std::uint32_t i = 0; i < count; ++i) {
    Definition& def = *schema.definitions_[i];
    for (std::size_t j = 0; j < def.fields.size(); ++j) {
      Field& f = def.fields[j];
      std::int32_t t = types[i][j];
      if (def.kind == DefinitionKind::enumeration) continue;  // members carry no type
      if (t < 0) {
        // Negative types are primitives: -1 gives index 0 and enumerator 1, since the enumeration
        // also has none. Zero and above index the definitions.
        std::int32_t p = ~t;
        if (p >= 8) Reader::fail("unknown type");
        f.primitive = static_cast<Primitive>(p + 1);
      } else {
        if (static_cast<std::uint32_t>(t) >= count) Reader::fail("unknown type");
        f.definition = schema.definitions_[static_cast<std::size_t>(t)].get();
      }
    }
    if (def.kind != DefinitionKind::structure) build_value_table(def);
    // The largest message sets the length of the decoder's slot tables, so one table serves any
    // message type.
    if (def.kind == DefinitionKind::message)
      schema.max_message_fields_ = std::max(schema.max_message_fields_, def.fields.size());
  }
  // Runs after all types are bound, since it follows the definition pointers.
  std::vector<int> state(count, 0);
  for (std::uint32_t i = 0; i < count; ++i) min_size(*schema.definitions_[i], state, 0);
  return schema;
}

// ---- values ----

double Value::number() const {
  switch (kind_) {
    case Kind::float32: return u_.f32;
    case Kind::int32: return u_.i32;
    case Kind::uint32: return u_.u32;
    default: return 0.0;
  }
}

Value Value::operator[](std::size_t index) const {
  if (kind_ != Kind::array || index >= count_) return {};
  // Byte arrays stay as raw input rather than one Value per byte, so an element is made on demand.
  if (!raw_bytes_) return u_.items[index];
  Value v;
  v.kind_ = Kind::byte;
  v.u_.u8 = u_.bytes[index];
  return v;
}

// A linear search that gives the first member of that name, or an empty Value if there is none or
// this is no object.
Value Value::get(std::string_view name) const {
  if (kind_ != Kind::object) return {};
  for (std::uint32_t i = 0; i < count_; ++i)
    if (u_.members[i].field->name == name) return u_.members[i].value;
  return {};
}

std::string_view Value::member_name(std::size_t index) const {
  if (kind_ != Kind::object || index >= count_) return {};
  return u_.members[index].field->name;
}

Value Value::member(std::size_t index) const {
  if (kind_ != Kind::object || index >= count_) return {};
  return u_.members[index].value;
}

// ---- the arena and the decoder ----

// Values live in a few large blocks, left uninitialised (pages the decoding never reaches are
// never touched) and growing by doubling; the first is sized from the message's length.
struct Message::Arena {
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  unsigned char* at = nullptr;
  std::size_t left = 0;
  std::size_t next = std::size_t{64} << 10;

  void* allocate(std::size_t bytes) {
    // Rounded up to a multiple of 8 so that the next allocation stays aligned: 13 bytes take 16.
    bytes = (bytes + 7) & ~std::size_t{7};
    if (bytes > left) {
      // A request larger than the planned block gets a block of its own size. What was left of the
      // previous block is given up, and blocks never move, so earlier pointers stay valid.
      std::size_t size = std::max(bytes, next);
      next = std::min(next * 2, std::size_t{256} << 20);
      blocks.push_back(std::unique_ptr<unsigned char[]>(new unsigned char[size]));
      at = blocks.back().get();
      left = size;
    }
    void* p = at;
    at += bytes;
    left -= bytes;
    return p;
  }
};

// These are defined here because Arena is incomplete in the header, and its unique_ptr needs the
// full type to destroy it.
Message::Message() = default;
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;
Message::~Message() = default;

// Recursive descent over the message: definition handles a named type, field adds arrays,
// primitive reads one scalar. The scratch lists are kept per depth, so a nested message can't
// disturb the one still being read around it.
class Decoder {
 public:
  Decoder(const Schema& schema, std::string_view bytes, Limits limits, Message::Arena& arena)
      : r_(bytes), limits_(limits), arena_(arena), scratch_(limits.max_depth + 1),
        slots_(limits.max_depth + 1), max_fields_(schema.max_message_fields()) {
    // Every value but a struct takes at least one input byte of its own, and structs wrap a few
    // of them, so two values per byte is more than real data needs; past that (or past the
    // absolute cap, which bounds the arena) the input is hostile.
    budget_ = std::min(bytes.size() * 2 + 4096, limits.max_values);
  }

  Value definition(const Definition& def, std::size_t depth) {
    // This test also keeps depth a valid index into scratch_ and slots_, which have max_depth + 1
    // entries.
    if (depth > limits_.max_depth) Reader::fail("nested too deeply");
    spend(1);
    Value v;
    switch (def.kind) {
      case DefinitionKind::enumeration: {
        const Field* member = def.by_value(r_.var_uint());
        if (!member) Reader::fail("unknown enumeration value");
        v.kind_ = Kind::enumeration;
        // The name is borrowed from the schema, not copied.
        v.u_.str = member->name.data();
        v.count_ = static_cast<std::uint32_t>(member->name.size());
        return v;
      }
      case DefinitionKind::structure: {
        std::size_t n = def.fields.size();
        // A struct has no field ids or end mark: its fields follow in schema order. The count is
        // known, so members go straight into the arena.
        auto* members = static_cast<Member*>(arena_.allocate(n * sizeof(Member)));
        for (std::size_t i = 0; i < n; ++i) {
          members[i].field = &def.fields[i];
          members[i].value = field(def.fields[i], depth + 1);
        }
        v.kind_ = Kind::object;
        v.u_.members = members;
        v.count_ = static_cast<std::uint32_t>(n);
        return v;
      }
      case DefinitionKind::message: {
        // How many fields a message carries is known only at its closing zero, so they gather here
        // and are copied to the arena at the end.
        auto& members = scratch_[depth];
        auto& slots = slots_[depth];
        // slots maps a field's index to its place in members, -1 when not seen. It is filled once
        // per depth and then reused.
        if (slots.size() < max_fields_) slots.assign(max_fields_, -1);
        members.clear();
        for (;;) {
          std::uint32_t id = r_.var_uint();
          if (id == 0) break;
          const Field* f = def.by_value(id);
          if (!f) Reader::fail("unknown message field");
          Value fv = field(*f, depth + 1);
          auto index = static_cast<std::size_t>(f - def.fields.data());
          if (slots[index] >= 0) {
            // The value is replaced but the place stays: ids 2, 1, 2 give two members, field 2
            // with its second value, then field 1.
            members[static_cast<std::size_t>(slots[index])].value = fv;  // a later copy wins
          } else {
            slots[index] = static_cast<std::int32_t>(members.size());
            members.push_back({f, fv});
          }
        }
        // Only the slots this message used are reset, which costs less than clearing the whole
        // table; a slot left set would corrupt the next message at this depth.
        for (const auto& m : members) slots[static_cast<std::size_t>(m.field - def.fields.data())] = -1;
        auto* out = static_cast<Member*>(arena_.allocate(members.size() * sizeof(Member)));
        std::copy(members.begin(), members.end(), out);
        v.kind_ = Kind::object;
        v.u_.members = out;
        v.count_ = static_cast<std::uint32_t>(members.size());
        return v;
      }
    }
    Reader::fail("unknown definition kind");
  }

 private:
  // Comparing before subtracting keeps the unsigned budget from wrapping.
  void spend(std::size_t n) {
    if (n > budget_) Reader::fail("more values than the data can hold");
    budget_ -= n;
  }

  Value primitive(Primitive p) {
    Value v;
    switch (p) {
      case Primitive::boolean:
        v.kind_ = Kind::boolean;
        v.u_.b = r_.byte() != 0;
        break;
      case Primitive::byte:
        v.kind_ = Kind::byte;
        v.u_.u8 = r_.byte();
        break;
      case Primitive::int32:
        v.kind_ = Kind::int32;
        v.u_.i32 = r_.var_int();
        break;
      case Primitive::uint32:
        v.kind_ = Kind::uint32;
        v.u_.u32 = r_.var_uint();
        break;
      case Primitive::float32:
        v.kind_ = Kind::float32;
        v.u_.f32 = r_.var_float();
        break;
      case Primitive::string: {
        std::string_view s = r_.string();
        v.kind_ = Kind::string;
        v.u_.str = s.data();
        v.count_ = static_cast<std::uint32_t>(s.size());
        break;
      }
      case Primitive::int64:
        v.kind_ = Kind::int64;
        v.u_.i64 = r_.var_int64();
        break;
      case Primitive::uint64:
        v.kind_ = Kind::uint64;
        v.u_.u64 = r_.var_uint64();
        break;
      case Primitive::none:
        Reader::fail("untyped field");
    }
    return v;
  }

  Value field(const Field& f, std::size_t depth) {
    if (!f.is_array) {
      if (f.primitive != Primitive::none) {
        spend(1);
        return primitive(f.primitive);
      }
      // No spend here, because definition counts its own value.
      return definition(*f.definition, depth);
    }
    if (depth > limits_.max_depth) Reader::fail("nested too deeply");
    std::uint32_t n = r_.var_uint();
    spend(1);
    Value v;
    v.kind_ = Kind::array;
    v.count_ = n;
    if (f.primitive == Primitive::byte) {
      v.raw_bytes_ = true;
      // The bytes are used in place, so the array costs one value whatever its length; take checks
      // n.
      v.u_.bytes = r_.take(n);
      return v;
    }
    std::size_t min = f.primitive != Primitive::none ? 1 : f.definition->min_size_;
    // Dividing avoids an overflow in n * min. When min is 0, as for a struct without fields, the
    // input sets no bound and the spend below is the only limit.
    if (min > 0 && n > r_.remaining() / min) Reader::fail("array longer than the data");
    // Must come before the allocation, whose size it bounds. Primitive elements cost nothing more,
    // but definition counts each of its own again: three int32 cost 1 + 3 = 4, three messages
    // without fields 1 + 3 + 3 = 7.
    spend(n);
    auto* items = static_cast<Value*>(arena_.allocate(std::size_t{n} * sizeof(Value)));
    if (f.primitive != Primitive::none) {
      for (std::uint32_t i = 0; i < n; ++i) {
        new (&items[i]) Value(primitive(f.primitive));
      }
    } else {
      // Elements sit one level below the array, so an array of messages uses two levels of the
      // depth limit.
      for (std::uint32_t i = 0; i < n; ++i) new (&items[i]) Value(definition(*f.definition, depth + 1));
    }
    v.u_.items = items;
    return v;
  }

  Reader r_;
  Limits limits_;
  Message::Arena& arena_;
  std::vector<std::vector<Member>> scratch_;
  std::vector<std::vector<std::int32_t>> slots_;
  std::size_t max_fields_;
  std::size_t budget_ = 0;

  friend Message decode_message(const Schema&, const Definition&, std::string_view, Limits);
};

Message decode_message(const Schema& schema, const Definition& definition, std::string_view bytes,
                       Limits limits) {
  Message m;
  m.arena_ = std::make_unique<Message::Arena>();
  // The first block is eight times the input, between 64 KiB and 256 MiB: a 1 MiB message starts
  // with 8 MiB.
  m.arena_->next = std::clamp(bytes.size() * 8, std::size_t{64} << 10, std::size_t{256} << 20);
  // The decoder refers to the arena on the heap, which stays put when the Message is moved out to
  // the caller.
  Decoder d(schema, bytes, limits, *m.arena_);
  m.root_ = d.definition(definition, 0);
  return m;
}

}  // namespace morvane::fig::kiwi
