// tarnwick_gen_workload: writes one benchmark workload into a directory.
//
//   tarnwick_gen_workload --mb N [--seed 1] [--minified] [--full-precision] --out DIR
//
// DIR/source.json        about N MB (10^6 bytes), shaped like a hand-kept
//                        inventory and configuration file: two-space
//                        indentation, members in no sorted order, nested
//                        objects ("regions", "catalog"), long arrays of
//                        objects with a "name" ("services", "servers" inside
//                        every zone) and "accounts", identified by "id"
// DIR/delta_object.json  nested objects only, no arrays: changes about 2.5%
//                        of the plain members and adds new ones, so that a
//                        recursive object merge does the work of merge +
// DIR/delta_array.json   the arrays of objects, elements matched by "name"
//                        and "accounts" as {"prop": "id", "value": [...]}:
//                        changes members of a few percent of the elements
//                        and adds new ones
// DIR/delta_empty.json   {}
//
// --minified        no whitespace between tokens (source and deltas)
// --full-precision  fractional numbers with 17 significant digits: the value
//                   moved by up to a billionth, printed like %.17g, from a
//                   random sequence of its own, so the structure stays that
//                   of the plain workload
//
// Everything is made from the seed by integer arithmetic alone: one seed,
// size and set of options give the same bytes on every run and machine.

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// xoshiro256** seeded through splitmix64: fast, and the same sequence on
// every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (uint64_t& s : s_) {
      seed += 0x9e3779b97f4a7c15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      s = z ^ (z >> 31);
    }
  }
  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, n).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }
  // Uniform in [lo, hi].
  int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<uint32_t>(hi - lo + 1))); }
  bool permille(uint32_t p) { return below(1000) < p; }
  template <class T, size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(static_cast<uint32_t>(N))];
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Writes one JSON object with two-space indentation, or with no whitespace
// at all when compact. Keys and values are passed as JSON text (strings
// quoted and escaped by the caller).
class Printer {
 public:
  Printer(std::string& out, bool compact) : out_(out), compact_(compact), colon_(compact ? "\":" : "\": ") {
    open('{', false);
  }

  void key(std::string_view k) {
    separate();
    out_ += '"';
    out_ += k;
    out_ += colon_;
  }
  void value(std::string_view text) {
    if (stack_.back().array) separate();
    out_ += text;
  }
  void member(std::string_view k, std::string_view text) {
    key(k);
    out_ += text;
  }
  void beginObject() { open('{', false); }
  void beginArray() { open('[', true); }
  // Closes the innermost object or array.
  void end() {
    const Level l = stack_.back();
    stack_.pop_back();
    if (!l.empty && !compact_) newline();
    out_ += l.array ? ']' : '}';
  }
  // Closes the top object and ends the line.
  void finish() {
    end();
    out_ += '\n';
  }

 private:
  struct Level {
    bool array;
    bool empty;
  };
  void newline() {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
  void separate() {
    if (!stack_.back().empty) out_ += ',';
    if (!compact_) newline();
    stack_.back().empty = false;
  }
  void open(char c, bool array) {
    if (!stack_.empty() && stack_.back().array) separate();
    out_ += c;
    stack_.push_back({array, true});
  }

  std::string& out_;
  bool compact_;
  std::string_view colon_;  // closes a key
  std::vector<Level> stack_;
};

// One step of the path from the top of the source to where the generator
// stands: an object, an array of objects or one of its elements.
struct Frame {
  enum Type { kObject, kArray, kPropArray, kElement } type;
  std::string key;         // object and array: the member name; element: the identifying member
  std::string extra = {};  // prop array: the identifying member; element: its value as JSON text
  uint32_t outerRate = 0;  // element: the touch rate around it
};
using Path = std::vector<Frame>;

// A delta written alongside the source. It writes the path to a place only
// when something is put there, so untouched parts of the source leave no
// trace. An array whose elements another member than "name" identifies is
// written as {"prop": ..., "value": [...]}.
class Delta {
 public:
  Delta(std::string& out, bool compact) : json_(out, compact) {}

  // Writes the steps of path not yet written and returns the printer, to
  // write a member or an element in the innermost container.
  Printer& at(const Path& path) {
    for (; open_ < path.size(); ++open_) {
      const Frame& f = path[open_];
      if (f.type != Frame::kElement) json_.key(f.key);
      if (f.type == Frame::kArray) {
        json_.beginArray();
        continue;
      }
      json_.beginObject();
      if (f.type == Frame::kElement) json_.member(f.key, f.extra);
      if (f.type == Frame::kPropArray) {
        json_.member("prop", "\"" + f.extra + "\"");
        json_.key("value");
        json_.beginArray();
      }
    }
    return json_;
  }
  // Closes the innermost step of path if it is written; path then drops it.
  void leave(const Path& path) {
    if (open_ < path.size()) return;
    json_.end();
    if (path.back().type == Frame::kPropArray) json_.end();
    --open_;
  }
  void finish() { json_.finish(); }

 private:
  Printer json_;
  size_t open_ = 0;  // path[0, open_) is written
};

// The kinds of plain values; from kWord on, strings.
enum Kind : uint8_t {
  kCount, kInt, kBig,      // 0..999; signed, up to six digits; up to 2^53
  kDecimal, kRatio, kExp,  // signed, one to six fraction digits; 0.xxxx; 1.5e-7, 6.02e+23, 3E5, -2.5E-3
  kBool,
  kWord, kText,            // one word; words, non-ASCII and escapes
  kPath, kUrl, kIp, kMac, kDate, kHex, kVersion, kEmail, kPerson,
};
using Fields = std::initializer_list<std::pair<std::string_view, Kind>>;

constexpr std::string_view kWords[] = {
    "primary", "backup",  "edge",    "core",    "storage", "compute", "gateway", "cache",   "ingest",
    "batch",   "north",   "south",   "east",    "west",    "blue",    "green",   "amber",   "staging",
    "canary",  "legacy",  "spare",   "hot",     "cold",    "archive", "rack",    "row",     "hall",
    "floor",   "link",    "fibre",   "copper",  "quiet",   "busy",    "ready",   "drained", "pending",
    "active",  "standby", "mirror",  "shard",   "replica", "leader",  "follower", "audit",  "billing",
    "search",  "payments", "media",  "reports", "metrics", "alerts",  "queue",   "worker",  "scheduler",
};
constexpr std::string_view kIntl[] = {
    "café",  "Zürich", "São Paulo", "Kraków", "Malmö",  "Ærøskøbing", "東京",  "日本",    "大阪",   "서울",
    "Ελλάδα", "Москва", "naïve",    "façade", "Straße", "🚀",         "✅",    "⚡",      "🌍",     "Ñandú",
    "Reykjavík", "İzmir", "Łódź",   "Ōsaka",  "Hà Nội", "القاهرة",   "मुंबई", "crème brûlée", "piñata", "señor",
};
// Escape sequences as they stand in the file.
constexpr std::string_view kEscapes[] = {
    "\\n", "\\\"", "\\u00e9", "\\/", "\\t", "\\\\", "\\ud83d\\ude80", "\\u65e5\\u672c", "\\r\\n", "\\u00fc", "\\u00C5",
};
constexpr std::string_view kFirstNames[] = {
    "José", "Zoë", "Åsa", "Łukasz", "Ólafur", "Amélie", "Jürgen", "Siobhán", "Mateo", "Priya", "Chen", "Aiko",
    "Noah", "Fatima", "Oliver", "Ingrid", "Kwame", "Sofía", "Dmitri", "Hana", "田中", "李", "Émile", "Nuño",
};
constexpr std::string_view kLastNames[] = {
    "Álvarez", "Müller", "Nakamura", "O'Brien", "Kowalski", "Dubois", "Rossi", "Øster", "Smith", "Ng",
    "García",  "Jensen", "Ivanova",  "太郎",    "Okafor",   "Silva",  "Lindqvist", "Haddad", "Brown", "Çelik",
};
constexpr std::string_view kAreas[] = {"eu-west", "eu-central", "us-east", "us-west", "ap-northeast",
                                       "ap-south", "sa-east", "me-central", "af-south"};
constexpr std::string_view kLabelKeys[] = {"owner", "cost-centre", "environment", "café", "région", "担当",
                                           "contact", "purpose", "compliance", "backup-policy"};
constexpr std::string_view kEndpoints[] = {"http", "grpc", "metrics", "admin", "debug", "websocket"};
constexpr std::string_view kEnvKeys[] = {"LOG_LEVEL", "REGION", "GREETING", "FEATURE_FLAGS", "DB_URL",
                                         "CACHE_TTL", "TZ",     "LANG"};
constexpr char kHexDigits[] = "0123456789abcdef";

// Share of the source, in percent, of each section after the small header.
constexpr size_t kRegionsShare = 45;
constexpr size_t kServicesShare = 25;
constexpr size_t kAccountsShare = 15;

// How often things are touched, in permille.
constexpr uint32_t kObjectTouch = 25;     // a plain member outside arrays
constexpr uint32_t kElementChosen = 40;   // an element of an outer array
constexpr uint32_t kNestedChosen = 500;   // an element nested in a chosen element
constexpr uint32_t kInElementTouch = 300; // a plain member inside a chosen element

struct Workload {
  std::string source, objectDelta, arrayDelta;
};

class Generator {
 public:
  Generator(uint64_t seed, size_t target, bool minified, bool fullPrecision, Workload& w)
      : rng_(seed),
        noise_(~seed),
        target_(target),
        fullPrecision_(fullPrecision),
        w_(w),
        src_(w.source, minified),
        obj_(w.objectDelta, minified),
        arr_(w.arrayDelta, minified) {}

  void run() {
    w_.source.reserve(target_ + target_ / 16 + (1 << 20));
    header();
    regions(target_ * kRegionsShare / 100);
    services(target_ * kServicesShare / 100);
    accounts(target_ * kAccountsShare / 100);
    // The catalog takes what is left.
    catalog(target_ > w_.source.size() ? target_ - w_.source.size() : 0);
    src_.finish();
    obj_.finish();
    arr_.finish();
  }

 private:
  // ---- Values ----

  // The JSON text of a new value of kind k.
  const std::string& make(Kind k) {
    std::string& s = scratch_;
    s.clear();
    if (k >= kWord) s += '"';
    switch (k) {
      case kCount: appendInt(s, rng_.below(1000)); break;
      case kInt: appendInt(s, static_cast<int64_t>(rng_.below(2000001)) - 1000000); break;
      case kBig: appendInt(s, static_cast<int64_t>(rng_.next() >> 11)); break;
      case kDecimal: decimal(s); break;
      case kRatio: s += "0."; digits(s, rng_.between(2, 6)); break;
      case kExp: exponent(s); break;
      case kBool: s += rng_.permille(700) ? "true" : "false"; break;
      case kWord: s += rng_.pick(kWords); break;
      case kText: text(s); break;
      case kPath: {
        const std::string_view slash = rng_.permille(500) ? "\\/" : "/";
        s.append(slash).append(rng_.permille(500) ? "srv" : "var").append(slash).append(rng_.pick(kWords));
        s.append(slash).append(rng_.pick(kWords)).append("-");
        appendInt(s, rng_.below(100));
        break;
      }
      case kUrl:
        s.append("https:\\/\\/").append(rng_.pick(kWords)).append(".example.internal\\/api\\/v");
        appendInt(s, rng_.between(1, 4));
        s.append("\\/").append(rng_.pick(kWords));
        break;
      case kIp: s += "10."; dotted(s, {256, 256, 256}); break;
      case kMac:
        s += "52:54:00";
        for (int i = 0; i < 3; ++i) {
          s += ':';
          hexDigits(s, 2);
        }
        break;
      case kDate: date(s); break;
      case kHex: hexDigits(s, 16); break;
      case kVersion: dotted(s, {4, 40, 20}); break;
      case kEmail:
        s.append(rng_.pick(kWords)).append(rng_.permille(300) ? "+" : ".").append(rng_.pick(kWords));
        s += "@example.org";
        break;
      case kPerson: s.append(rng_.pick(kFirstNames)).append(" ").append(rng_.pick(kLastNames)); break;
    }
    if (k >= kWord) s += '"';
    if (fullPrecision_ && (k == kDecimal || k == kRatio || k == kExp)) fullDigits(s);
    return s;
  }

  void digits(std::string& s, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng_.below(10));
  }
  void hexDigits(std::string& s, int n) {
    for (int i = 0; i < n; ++i) s += kHexDigits[rng_.below(16)];
  }
  // A number below each of ns, separated by dots.
  void dotted(std::string& s, std::initializer_list<uint32_t> ns) {
    for (const uint32_t* n = ns.begin(); n != ns.end(); ++n) {
      if (n != ns.begin()) s += '.';
      appendInt(s, rng_.below(*n));
    }
  }

  void decimal(std::string& s) {
    if (rng_.permille(200)) s += '-';
    const uint32_t r = rng_.below(10);
    appendInt(s, r < 6 ? rng_.below(1000) : r < 9 ? rng_.below(100000) : 0);
    s += '.';
    digits(s, rng_.between(1, 6));
  }

  void exponent(std::string& s) {
    if (rng_.permille(100)) s += '-';
    s += static_cast<char>('1' + rng_.below(9));
    if (rng_.permille(700)) {
      s += '.';
      digits(s, rng_.between(1, 4));
    }
    s += rng_.permille(800) ? 'e' : 'E';
    const uint32_t sign = rng_.below(10);
    if (sign < 8) s += sign < 5 ? '-' : '+';
    appendInt(s, rng_.between(1, sign < 5 ? 12 : 30));
  }

  // 20yy-mm-ddThh:mm:ssZ
  void date(std::string& s) {
    constexpr uint32_t kStart[] = {15, 1, 1, 0, 0, 0};
    constexpr uint32_t kRange[] = {10, 12, 28, 24, 60, 60};
    s += "20";
    for (int i = 0; i < 6; ++i) {
      const uint32_t v = kStart[i] + rng_.below(kRange[i]);
      s += static_cast<char>('0' + v / 10);
      s += static_cast<char>('0' + v % 10);
      s += "--T::Z"[i];
    }
  }

  // A free text: words, non-ASCII words and escapes, now and then a quoted
  // phrase; now and then empty.
  void text(std::string& s) {
    if (rng_.permille(20)) return;
    const int n = rng_.between(2, 9);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += ' ';
      const uint32_t r = rng_.below(100);
      if (r < 68) {
        s += rng_.pick(kWords);
      } else if (r < 84) {
        s += rng_.pick(kIntl);
      } else if (r < 92) {
        s += rng_.pick(kEscapes);
      } else {
        s.append("\\\"").append(rng_.pick(kWords)).append("\\\"");
      }
    }
  }

  // Replaces the number text s by its value moved by up to a billionth of
  // itself, printed with 17 significant digits like %.17g. Exact and
  // locale-free, so the same on every machine.
  void fullDigits(std::string& s) {
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);  // the text is a valid number
    const double u = static_cast<double>(noise_.next() >> 11) / 9007199254740992.0;  // [0, 1)
    v += v * (2 * u - 1) * 1e-9;
    char buf[40];
    s.assign(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17).ptr);
  }

  // ---- Structure: the source and both deltas in step ----

  // The delta that takes changes here: the object delta outside arrays, the
  // array delta inside elements.
  Delta* taker() { return arrays_ == 0 ? &obj_ : elements_ > 0 ? &arr_ : nullptr; }

  // A plain member; now and then the delta that takes changes here gets a
  // new value for it.
  void leaf(std::string_view key, Kind k) {
    src_.member(key, make(k));
    if (rate_ > 0 && rng_.permille(rate_)) {
      const std::string& v = make(k);
      if (Delta* d = taker()) d->at(path_).member(key, v);
    }
  }
  void plainArray(std::string_view key, Kind k, int n) {
    src_.key(key);
    src_.beginArray();
    for (int i = 0; i < n; ++i) src_.value(make(k));
    src_.end();
  }
  // Members with new values, in a delta.
  void members(Printer& p, Fields fields) {
    for (const auto& [key, kind] : fields) p.member(key, make(kind));
  }

  void enterObject(std::string_view key) {
    src_.key(key);
    src_.beginObject();
    path_.push_back({Frame::kObject, std::string(key)});
  }
  // An array of objects; prop names the member that identifies elements
  // when it is not "name".
  void enterArray(std::string_view key, std::string_view prop = {}) {
    src_.key(key);
    src_.beginArray();
    path_.push_back({prop.empty() ? Frame::kArray : Frame::kPropArray, std::string(key), std::string(prop)});
    ++arrays_;
  }
  // Enters an element identified by member with the value nameText (JSON
  // text). Outer elements are chosen for the array delta now and then;
  // elements nested in a chosen one often; inside a chosen element plain
  // members are touched often.
  void enterElement(std::string_view member, const std::string& nameText) {
    const bool chosen = elements_ == 0 ? rng_.permille(kElementChosen) : rate_ > 0 && rng_.permille(kNestedChosen);
    path_.push_back({Frame::kElement, std::string(member), nameText, rate_});
    ++elements_;
    rate_ = chosen ? kInElementTouch : 0;
    src_.beginObject();
    src_.member(member, nameText);
  }
  // Leaves the innermost object, array or element. Now and then the delta
  // that takes changes here adds a member to an object left, sometimes one
  // holding a new object.
  void leave() {
    const Frame& f = path_.back();
    if (f.type == Frame::kObject && rate_ > 0 && rng_.permille(rate_)) addMember();
    src_.end();
    obj_.leave(path_);
    arr_.leave(path_);
    if (f.type == Frame::kElement) {
      --elements_;
      rate_ = f.outerRate;
    }
    if (f.type == Frame::kArray || f.type == Frame::kPropArray) --arrays_;
    path_.pop_back();
  }
  void addMember() {
    Delta* d = taker();
    if (d == nullptr) return;
    std::string key = "x-added-";
    appendInt(key, static_cast<int64_t>(++added_));
    Printer& p = d->at(path_);
    if (rng_.permille(800)) {
      p.member(key, make(rng_.permille(500) ? kText : kDecimal));
    } else {
      p.key(key);
      p.beginObject();
      members(p, {{"since", kDate}, {"by", kPerson}, {"weight", kExp}});
      p.end();
    }
  }
  // Opens a new element in the array delta's innermost array.
  Printer& newElement(std::string_view member, const std::string& nameText) {
    Printer& p = arr_.at(path_);
    p.beginObject();
    p.member(member, nameText);
    return p;
  }

  // ---- Sections ----

  void leaves(Fields fields) {
    for (const auto& [key, kind] : fields) leaf(key, kind);
  }
  void object(std::string_view key, Fields fields) {
    enterObject(key);
    leaves(fields);
    leave();
  }
  void element(const std::string& nameText, Fields fields) {
    enterElement("name", nameText);
    leaves(fields);
    leave();
  }
  // An object of two to five of keys, from a random one on, each a word or
  // a text.
  void keyed(std::string_view key, std::span<const std::string_view> keys) {
    enterObject(key);
    const uint32_t first = rng_.below(static_cast<uint32_t>(keys.size()));
    const int n = rng_.between(2, 5);
    for (int i = 0; i < n; ++i) {
      leaf(keys[(first + static_cast<uint32_t>(i)) % keys.size()], rng_.permille(500) ? kWord : kText);
    }
    leave();
  }
  // count / 150 + 1 new elements at the end of the innermost array, in the
  // array delta.
  void newElements(std::string_view member, std::string_view prefix, size_t count, Fields fields) {
    for (size_t i = 0; i < count / 150 + 1; ++i) {
      Printer& p = newElement(member, "\"" + std::string(prefix) + std::to_string(i) + "\"");
      members(p, fields);
      p.end();
    }
  }

  // Members no delta touches go to the source alone (src_.member).
  void header() {
    src_.member("schema", "\"inventory/3\"");
    leaves({{"revision", kCount}, {"generated", kDate}});
    object("owner", {{"team", kWord}, {"contact", kEmail}, {"escalation", kText}});
    enterObject("defaults");
    object("timeouts", {{"connect_s", kDecimal}, {"read_s", kDecimal}, {"idle_s", kCount}});
    object("limits", {{"max_open_files", kCount}, {"max_body_bytes", kBig}, {"drift_tolerance", kExp}});
    leaf("motd", kText);
    src_.member("maintainer", "null");
    leave();
  }

  void regions(size_t budget) {
    const size_t stop = w_.source.size() + budget;
    enterObject("regions");
    for (size_t r = 0; w_.source.size() < stop; ++r) {
      const std::string name =
          std::string(kAreas[r % std::size(kAreas)]) + "-" + std::to_string(r / std::size(kAreas) + 1);
      enterObject(name);
      leaves({{"display_name", kText}, {"enabled", kBool}, {"tier", kCount}});
      object("coordinates", {{"lat", kDecimal}, {"lon", kDecimal}, {"alt_m", kInt}});
      enterObject("zones");
      const int zones = rng_.between(2, 6);
      for (int z = 0; z < zones && (z == 0 || w_.source.size() < stop); ++z) zone(name + static_cast<char>('a' + z));
      leave();
      leave();
    }
    leave();
  }

  void zone(const std::string& name) {
    enterObject(name);
    leaves({{"status", kWord}, {"commissioned", kDate}});
    object("capacity", {{"cpu_cores", kCount}, {"memory_gb", kDecimal}, {"disk_tb", kExp}, {"gpus", kCount},
                        {"utilisation", kRatio}});
    enterObject("network");
    leaves({{"uplink_gbps", kCount}, {"latency_ms", kDecimal}, {"mtu", kCount}, {"loss_ratio", kExp}});
    object("dns", {{"primary", kIp}, {"secondary", kIp}, {"search", kText}});
    plainArray("ntp", kIp, rng_.between(1, 3));
    leave();
    object("power", {{"feeds", kCount}, {"kw_budget", kDecimal}, {"pue", kDecimal}, {"carbon_g_per_kwh", kExp}});
    keyed("labels", kLabelKeys);
    enterObject("racks");
    const int racks = rng_.between(8, 24);
    for (int i = 0; i < racks; ++i) rack(i);
    leave();
    enterArray("servers");
    const int servers = rng_.between(8, 32);
    for (int i = 0; i < servers; ++i) server(name, i);
    if (rng_.permille(150)) {
      Printer& p = newElement("name", "\"srv-" + name + "-new\"");
      members(p, {{"role", kWord}, {"ip", kIp}});
      p.member("enabled", "true");
      p.key("cpu");
      p.beginObject();
      members(p, {{"cores", kCount}, {"ghz", kDecimal}});
      p.end();
      p.key("tags");
      p.beginArray();
      p.value("\"new\"");
      p.end();
      p.end();
    }
    leave();
    leave();
  }

  void rack(int i) {
    char key[16];
    std::snprintf(key, sizeof key, "r%03d", i);
    enterObject(key);
    leaves({{"row", kCount}, {"units", kCount}, {"used_units", kCount}});
    enterObject("pdu");
    for (const char* feed : {"a", "b"}) object(feed, {{"amps", kDecimal}, {"volts", kCount}, {"phase_error", kExp}});
    leave();
    object("temps", {{"inlet_c", kDecimal}, {"outlet_c", kDecimal}, {"drift", kExp}});
    leaves({{"label", kText}, {"asset_tag", kHex}});
    if (rng_.permille(300)) {
      src_.member("notes", "null");
    } else {
      leaf("notes", kText);
    }
    leave();
  }

  void server(const std::string& zoneName, int i) {
    enterElement("name", "\"srv-" + zoneName + "-" + std::to_string(i) + "\"");
    leaves({{"serial", kHex}, {"role", kWord}, {"ip", kIp}, {"mac", kMac}, {"enabled", kBool}, {"weight", kDecimal}});
    object("cpu", {{"model", kText}, {"cores", kCount}, {"ghz", kDecimal}, {"tdp_w", kCount}});
    leaf("memory_gb", kCount);
    enterArray("disks");
    const int disks = rng_.between(1, 4);
    for (int d = 0; d < disks; ++d) {
      element("\"nvme" + std::to_string(d) + "\"",
              {{"size_tb", kDecimal}, {"wear", kExp}, {"model", kWord}, {"firmware", kVersion}});
    }
    leave();
    plainArray("tags", kWord, rng_.between(0, 4));
    leaf("notes", kText);
    leave();
  }

  void services(size_t budget) {
    const size_t stop = w_.source.size() + budget;
    enterArray("services");
    size_t count = 0;
    for (; w_.source.size() < stop; ++count) service(count);
    newElements("name", "svc-new-", count, {{"owner", kPerson}, {"replicas", kCount}, {"image", kUrl},
                                             {"description", kText}});
    leave();
  }

  void service(size_t i) {
    enterElement("name", "\"svc-" + std::string(rng_.pick(kWords)) + "-" + std::to_string(i) + "\"");
    leaves({{"owner", kPerson}, {"team", kWord}, {"tier", kCount}, {"replicas", kCount}, {"image", kUrl},
            {"cpu_limit", kDecimal}, {"memory_limit_mb", kCount}, {"healthy_ratio", kRatio}});
    keyed("env", kEnvKeys);
    enterArray("endpoints");
    const uint32_t first = rng_.below(std::size(kEndpoints));
    const int endpoints = rng_.between(1, 4);
    for (int e = 0; e < endpoints; ++e) {
      element("\"" + std::string(kEndpoints[(first + static_cast<uint32_t>(e)) % std::size(kEndpoints)]) + "\"",
              {{"port", kCount}, {"path", kPath}, {"timeout_s", kDecimal}, {"tls", kBool}});
    }
    leave();
    plainArray("ports", kCount, rng_.between(1, 3));
    object("sla", {{"availability", kRatio}, {"p99_ms", kDecimal}, {"error_budget", kExp}});
    object("deploy", {{"strategy", kWord}, {"max_surge", kCount}, {"last", kDate}, {"checksum", kHex}});
    leaf("description", kText);
    leave();
  }

  void accounts(size_t budget) {
    const size_t stop = w_.source.size() + budget;
    enterArray("accounts", "id");
    size_t count = 0;
    for (; w_.source.size() < stop; ++count) {
      enterElement("id", "\"acct-" + std::to_string(1000000 + count) + "\"");
      leaves({{"name", kPerson}, {"email", kEmail}, {"balance", kDecimal}, {"credit_limit", kInt}, {"created", kDate}});
      plainArray("roles", kWord, rng_.between(1, 3));
      object("prefs", {{"lang", kWord}, {"tz", kPath}, {"theme", kWord}});
      object("quota", {{"storage_bytes", kBig}, {"ratio", kExp}});
      leaf("bio", kText);
      leave();
    }
    newElements("id", "acct-new-", count, {{"name", kPerson}, {"email", kEmail}, {"balance", kDecimal}});
    leave();
  }

  void catalog(size_t budget) {
    const size_t stop = w_.source.size() + budget;
    enterObject("catalog");
    leaves({{"currency", kWord}, {"updated", kDate}});
    enterObject("parts");
    for (size_t i = 0; w_.source.size() < stop; ++i) {
      enterObject("SKU-" + std::to_string(10000000 + i));
      leaves({{"title", kText}, {"price", kDecimal}, {"weight_kg", kDecimal}});
      object("dims", {{"w", kDecimal}, {"h", kDecimal}, {"d", kDecimal}});
      object("stock", {{"eu", kCount}, {"us", kCount}, {"ap", kCount}});
      leaves({{"density", kExp}, {"origin", kText}, {"discontinued", kBool}});
      leave();
    }
    leave();
    leave();
  }

  Rng rng_;
  Rng noise_;  // full-precision digits only, apart from the structure's sequence
  size_t target_;
  bool fullPrecision_;
  Workload& w_;
  Printer src_;
  Delta obj_;
  Delta arr_;
  Path path_;
  size_t arrays_ = 0;    // arrays of objects on the path
  size_t elements_ = 0;  // elements on the path
  uint32_t rate_ = kObjectTouch;  // touch rate here, in permille
  std::string scratch_;
  size_t added_ = 0;
};

int usage() {
  std::fputs("usage: tarnwick_gen_workload --mb N [--seed S] [--minified] [--full-precision] --out DIR\n", stderr);
  return 2;
}

bool writeFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int err = errno;  // of the open or the write
  if (f != nullptr && std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) std::fprintf(stderr, "tarnwick_gen_workload: %s: %s\n", path.c_str(), std::strerror(err));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  double mb = 0;
  unsigned long long seed = 1;
  std::string out;
  bool minified = false;
  bool fullPrecision = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--minified" || arg == "--full-precision") {
      (arg == "--minified" ? minified : fullPrecision) = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--mb") {
      mb = std::strtod(value, &end);
    } else if (arg == "--seed") {
      seed = std::strtoull(value, &end, 10);
    } else if (arg == "--out") {
      out = value;
      continue;
    } else {
      return usage();
    }
    if (end == value || *end != '\0') return usage();
  }
  if (mb <= 0 || out.empty()) return usage();

  Workload w;
  Generator(seed, static_cast<size_t>(mb * 1e6), minified, fullPrecision, w).run();
  if (!writeFile(out + "/source.json", w.source) || !writeFile(out + "/delta_object.json", w.objectDelta) ||
      !writeFile(out + "/delta_array.json", w.arrayDelta) || !writeFile(out + "/delta_empty.json", "{}\n")) {
    return 1;
  }
  std::printf("seed %llu: source.json %zu bytes, delta_object.json %zu bytes, delta_array.json %zu bytes\n", seed,
              w.source.size(), w.objectDelta.size(), w.arrayDelta.size());
  return 0;
}
