// The kiwi binary schema format: a schema decoded from its binary form, and messages decoded with
// it into a tree of typed values with named fields.
//
//   kiwi::Schema schema = kiwi::decode_schema(schema_bytes);
//   const kiwi::Definition* def = schema.find("Message");
//   kiwi::Message message = kiwi::decode_message(schema, *def, message_bytes);
//   kiwi::Value name = message.root().get("nodeChanges")[0].get("name");
//
// Lifetime: a decoded Message points into the schema (field and enumeration names) and into the
// message bytes (strings are read in place), so both must outlive it. Values are small handles
// copied freely; they stay valid as long as their Message lives.
//
// Hostile input: every read is bounds-checked; nesting is capped (Limits::max_depth), and so is
// the number of values a message may produce (two per input byte, 32 Mi in all), so no input can
// make the decoder allocate without bound or recurse without end. Failures throw kiwi::DecodeError; the
// reason is for tests and logs, never shown to the user.
//
// Threads: a Schema is read-only after decoding and may be shared; decoding is reentrant.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::fig::kiwi {

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The kinds of decoded values. `none` is what a lookup gives for something absent.
enum class Kind : std::uint8_t {
  none,
  boolean,
  byte,
  int32,
  uint32,
  float32,
  string,
  int64,
  uint64,
  array,
  enumeration,
  object,
};

// The built-in types, as the schema's negative type numbers name them (-1 bool ... -8 uint64).
enum class Primitive : std::uint8_t { none, boolean, byte, int32, uint32, float32, string, int64, uint64 };

enum class DefinitionKind : std::uint8_t { enumeration = 0, structure = 1, message = 2 };

struct Definition;

struct Field {
  std::string name;
  Primitive primitive = Primitive::none;  // a built-in type, or none when `definition` is set
  const Definition* definition = nullptr;
  bool is_array = false;
  std::uint32_t value = 0;  // a message field's id, an enumeration member's value
};

struct Definition {
  std::string name;
  DefinitionKind kind = DefinitionKind::structure;
  std::vector<Field> fields;

  // The field of a message with the given id, or the member of an enumeration with the given
  // value; null when there is none.
  const Field* by_value(std::uint32_t value) const;

  // Filled by decode_schema.
  std::vector<std::int32_t> dense_;                                  // value -> field index
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sparse_;      // sorted (value, index)
  std::size_t min_size_ = 1;  // fewest bytes one encoded value of this definition takes
  std::size_t index_ = 0;     // its place in the schema
};

class Schema {
 public:
  Schema() = default;
  Schema(Schema&&) noexcept = default;
  Schema& operator=(Schema&&) noexcept = default;
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  const std::vector<std::unique_ptr<Definition>>& definitions() const { return definitions_; }
  // The definition with exactly this name (case-sensitive), or null.
  const Definition* find(std::string_view name) const;
  // The largest number of fields of any message definition.
  std::size_t max_message_fields() const { return max_message_fields_; }

 private:
  friend Schema decode_schema(std::string_view bytes);
  std::vector<std::unique_ptr<Definition>> definitions_;
  std::size_t max_message_fields_ = 0;
};

struct Member;

// One decoded value: a handle of 16 bytes into the message's arena.
class Value {
 public:
  Value() = default;

  Kind kind() const { return kind_; }
  explicit operator bool() const { return kind_ != Kind::none; }
  bool is_object() const { return kind_ == Kind::object; }
  bool is_array() const { return kind_ == Kind::array; }
  // A 32-bit float or a 32-bit signed or unsigned integer.
  bool is_numeric() const {
    return kind_ == Kind::float32 || kind_ == Kind::int32 || kind_ == Kind::uint32;
  }

  bool boolean() const { return u_.b; }
  std::uint8_t byte() const { return u_.u8; }
  std::int32_t int32() const { return u_.i32; }
  std::uint32_t uint32() const { return u_.u32; }
  float float32() const { return u_.f32; }
  std::int64_t int64() const { return u_.i64; }
  std::uint64_t uint64() const { return u_.u64; }
  // A numeric value as a double (0 for any other kind).
  double number() const;
  // The text of a string, or the member name of an enumeration value.
  std::string_view text() const { return {u_.str, count_}; }

  // Arrays: the number of elements and one element (none past the end).
  // Objects: the number of fields present.
  std::size_t size() const { return count_; }
  Value operator[](std::size_t index) const;

  // An object's field by its exact name; none when absent or when this is not an object.
  Value get(std::string_view name) const;
  // An object's fields in the order they were decoded.
  std::string_view member_name(std::size_t index) const;
  Value member(std::size_t index) const;

 private:
  friend class Decoder;
  Kind kind_ = Kind::none;
  bool raw_bytes_ = false;  // an array of bytes kept in place in the message bytes
  std::uint32_t count_ = 0;
  union {
    bool b;
    std::uint8_t u8;
    std::int32_t i32;
    std::uint32_t u32;
    float f32;
    std::int64_t i64;
    std::uint64_t u64;
    const char* str;
    const unsigned char* bytes;
    const Value* items;
    const Member* members;
  } u_{};
};

struct Member {
  const Field* field;
  Value value;
};

struct Limits {
  std::size_t max_depth = 64;  // nested structs, messages and arrays
  // Values one message may produce in all (16 bytes each, 24 as an object's member); a message
  // may also produce at most two per input byte.
  std::size_t max_values = std::size_t{32} << 20;
};

class Message {
 public:
  Message();
  Message(Message&&) noexcept;
  Message& operator=(Message&&) noexcept;
  ~Message();
  const Value& root() const { return root_; }

 private:
  friend class Decoder;
  friend Message decode_message(const Schema&, const Definition&, std::string_view, Limits);
  struct Arena;
  Value root_;
  std::unique_ptr<Arena> arena_;
};

// Decodes a schema from its binary form. Throws DecodeError on malformed input: truncated data,
// an unknown definition kind or type, more definitions or fields than the bytes can hold.
Schema decode_schema(std::string_view bytes);

// Decodes `bytes` as one value of the definition (which must belong to `schema`). Bytes after the
// value are ignored. Throws DecodeError on malformed input.
Message decode_message(const Schema& schema, const Definition& definition, std::string_view bytes,
                       Limits limits = {});

}  // namespace morvane::fig::kiwi
