// tarnwick_peer_simdjson: a plain rewriter, the benchmark's picture of what
// a straightforward program gets from a fast general JSON library. It reads
// a document with simdjson's DOM, sorts each object's members by the bytes
// of their names and writes the document indented by tabs, numbers with
// std::to_chars. Its escapes and number forms are its own, not tarnwick's.
//
//   tarnwick_peer_simdjson SOURCE DEST
//
// Exit status 1 on an error reading, parsing or writing, 2 on a wrong
// command line.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::key_value_pair;

// An object's members in ascending byte order of their names (the later of
// two equal names after the earlier).
std::vector<key_value_pair> sortedMembers(element e) {
  const simdjson::dom::object o = e.get_object().value_unsafe();
  std::vector<key_value_pair> m;
  m.reserve(o.size());
  for (key_value_pair kv : o) m.push_back(kv);
  std::stable_sort(m.begin(), m.end(), [](const key_value_pair& a, const key_value_pair& b) {
    return a.key < b.key;  // char_traits<char> compares bytes as unsigned
  });
  return m;
}

class Rewriter {
 public:
  explicit Rewriter(std::string& out) : out_(out) {}

  void value(element e, size_t depth) {
    switch (e.type()) {
      case element_type::OBJECT: {
        const std::vector<key_value_pair> m = sortedMembers(e);
        if (m.empty()) {
          out_ += "{}";
          return;
        }
        out_ += '{';
        for (size_t i = 0; i < m.size(); ++i) {
          newline(depth + 1);
          string(m[i].key);
          out_ += ": ";
          value(m[i].value, depth + 1);
          if (i + 1 < m.size()) out_ += ',';
        }
        newline(depth);
        out_ += '}';
        return;
      }
      case element_type::ARRAY: {
        simdjson::dom::array a = e.get_array().value_unsafe();
        if (a.size() == 0) {
          out_ += "[]";
          return;
        }
        out_ += '[';
        bool first = true;
        for (element c : a) {
          if (!first) out_ += ',';
          first = false;
          newline(depth + 1);
          value(c, depth + 1);
        }
        newline(depth);
        out_ += ']';
        return;
      }
      case element_type::STRING: string(e.get_string().value_unsafe()); return;
      case element_type::INT64: number(e.get_int64().value_unsafe()); return;
      case element_type::UINT64: number(e.get_uint64().value_unsafe()); return;
      case element_type::DOUBLE: number(e.get_double().value_unsafe()); return;
      case element_type::BOOL: out_ += e.get_bool().value_unsafe() ? "true" : "false"; return;
      case element_type::NULL_VALUE: out_ += "null"; return;
    }
  }

 private:
  void newline(size_t depth) {
    out_ += '\n';
    out_.append(depth, '\t');
  }
  template <class T>
  void number(T v) {
    char buf[40];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\t': out_ += "\\t"; break;
        case '\r': out_ += "\\r"; break;
        default: out_ += "\\u00"; out_ += kHex[c >> 4]; out_ += kHex[c & 15]; break;
      }
    }
    out_.append(s.data() + run, s.size() - run);
    out_ += '"';
  }

  std::string& out_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tarnwick_peer_simdjson SOURCE DEST\n", stderr);
    return 2;
  }
  simdjson::padded_string text;
  if (simdjson::error_code err = simdjson::padded_string::load(argv[1]).get(text)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], simdjson::error_message(err));
    return 1;
  }
  simdjson::dom::parser parser;
  element root;
  if (simdjson::error_code err = parser.parse(text).get(root)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], simdjson::error_message(err));
    return 1;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  Rewriter(out).value(root, 0);
  out += '\n';
  std::FILE* f = std::fopen(argv[2], "wb");
  const bool ok = f != nullptr && std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f == nullptr || std::fclose(f) != 0 || !ok) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
