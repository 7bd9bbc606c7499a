// tarnwick_peer_simdjson: a plain rewriter, the benchmark's picture of what
// a straightforward program gets from a fast general JSON library. It reads
// a document with simdjson's DOM, sorts each object's members by the bytes
// of their names and writes the document indented by tabs, numbers with
// std::to_chars. Its escapes and number forms are its own, not tarnwick's.
//
//   tarnwick_peer_simdjson [--parse-only | --convert] [--phases] SOURCE [DEST]
//
// --parse-only  load and parse SOURCE, write nothing
// --convert     load and parse SOURCE, then copy the parsed document into a
//               document of its own with each object's members sorted (one
//               array of nodes, children side by side), and write nothing:
//               the least a reader built on simdjson would do for tarnwick
// --phases      print the seconds spent loading, parsing, converting and
//               writing to stderr
// Without DEST the text goes to standard output. Exit status 1 on an error
// reading, parsing or writing, 2 on a wrong command line.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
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

// A document in one array: each container's children stand side by side,
// an object's sorted by name. Strings stay in the parser's buffer.
class Converted {
 public:
  explicit Converted(size_t textBytes) { nodes_.reserve(textBytes / 16); }

  void convert(element root) {
    nodes_.emplace_back();
    fill(0, root);
  }
  size_t size() const { return nodes_.size(); }

 private:
  // 32 bytes, as large as a member of tarnwick's own document.
  struct Node {
    const char* key;  // the member's name (keyLength bytes); none in arrays
    union {
      struct {
        const char* data;
        uint32_t length;
      } text;  // strings
      struct {
        uint32_t first;  // index of the first child
        uint32_t count;
      } children;  // containers
      double d;
      int64_t i;
      uint64_t u;
      bool b;
    };
    uint32_t keyLength;
    uint8_t type;
  };
  static_assert(sizeof(Node) == 32);

  void fill(size_t at, element e) {
    nodes_[at].type = static_cast<uint8_t>(e.type());
    switch (e.type()) {
      case element_type::OBJECT: {
        const std::vector<key_value_pair> m = sortedMembers(e);
        const size_t first = block(at, m.size());
        for (size_t k = 0; k < m.size(); ++k) {
          nodes_[first + k].key = m[k].key.data();
          nodes_[first + k].keyLength = static_cast<uint32_t>(m[k].key.size());
          fill(first + k, m[k].value);
        }
        return;
      }
      case element_type::ARRAY: {
        const simdjson::dom::array a = e.get_array().value_unsafe();
        size_t k = block(at, a.size());
        for (element c : a) fill(k++, c);
        return;
      }
      case element_type::STRING: {
        const std::string_view text = e.get_string().value_unsafe();
        nodes_[at].text = {text.data(), static_cast<uint32_t>(text.size())};
        return;
      }
      case element_type::INT64: nodes_[at].i = e.get_int64().value_unsafe(); return;
      case element_type::UINT64: nodes_[at].u = e.get_uint64().value_unsafe(); return;
      case element_type::DOUBLE: nodes_[at].d = e.get_double().value_unsafe(); return;
      case element_type::BOOL: nodes_[at].b = e.get_bool().value_unsafe(); return;
      case element_type::NULL_VALUE: return;
    }
  }
  // Appends n children for nodes_[at]; returns the index of the first.
  size_t block(size_t at, size_t n) {
    const size_t first = nodes_.size();
    nodes_.resize(first + n);
    nodes_[at].children = {static_cast<uint32_t>(first), static_cast<uint32_t>(n)};
    return first;
  }

  std::vector<Node> nodes_;
};

double since(std::chrono::steady_clock::time_point& t) {
  const auto now = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(now - t).count();
  t = now;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  bool parseOnly = false, convert = false, phases = false;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--parse-only") parseOnly = true;
    else if (a == "--convert") convert = true;
    else if (a == "--phases") phases = true;
    else paths.push_back(argv[i]);
  }
  if (paths.empty() || paths.size() > 2 || (parseOnly && convert)) {
    std::fputs("usage: tarnwick_peer_simdjson [--parse-only | --convert] [--phases] SOURCE [DEST]\n", stderr);
    return 2;
  }
  auto t = std::chrono::steady_clock::now();
  simdjson::padded_string text;
  if (simdjson::error_code err = simdjson::padded_string::load(paths[0]).get(text)) {
    std::fprintf(stderr, "%s: %s\n", paths[0], simdjson::error_message(err));
    return 1;
  }
  const double load = since(t);
  simdjson::dom::parser parser;
  element root;
  if (simdjson::error_code err = parser.parse(text).get(root)) {
    std::fprintf(stderr, "%s: %s\n", paths[0], simdjson::error_message(err));
    return 1;
  }
  const double parse = since(t);
  double converting = 0, write = 0;
  if (convert) {
    Converted doc(text.size());
    doc.convert(root);
    converting = since(t);
    if (doc.size() == 0) return 1;  // keeps the work from being optimised away
  } else if (!parseOnly) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    Rewriter(out).value(root, 0);
    out += '\n';
    std::FILE* f = paths.size() == 2 ? std::fopen(paths[1], "wb") : stdout;
    const bool ok = f != nullptr && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (f == nullptr || (f != stdout ? std::fclose(f) : std::fflush(f)) != 0 || !ok) {
      std::perror(paths.size() == 2 ? paths[1] : "stdout");
      return 1;
    }
    write = since(t);
  }
  if (phases) {
    std::fprintf(stderr, "implementation %s: load %.6f s, parse %.6f s, convert %.6f s, sort and write %.6f s\n",
                 simdjson::get_active_implementation()->name().c_str(), load, parse, converting, write);
  }
  return 0;
}
