// dumpFile: the destination is replaced whole or not at all, keeping its
// permission bits, owner, links and hard links; a full disk leaves the old
// content whole and no temporary file behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/file_replacement.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/os.h"
#include "service.h"
#include "tests/test_util.h"

namespace tarnwick {
namespace {

using test::listDir;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A document read from text, with the text dumpFile is to write for it.
class Doc {
 public:
  explicit Doc(std::string_view text) {
    EXPECT_TRUE(doc_.input().startFromMemory(text).ok());
    Error err = readDocument(doc_, "doc.json");
    EXPECT_TRUE(err.ok()) << err.text();
    OutputBuffer out;
    writeDocument(doc_.root(), out);
    text_ = std::string(out.view());
  }
  const Value& root() const { return doc_.root(); }
  const std::string& text() const { return text_; }

 private:
  Document doc_;
  std::string text_;
};

// dumpFile through a replacement that nothing locked before.
std::string dump(const std::string& path, const Value& root) {
  FileReplacement file;
  return std::string(mergeServiceImpl().dumpFile(path, root, file).resultText());
}

// A document of about n bytes when written.
std::string largeDocument(size_t n) {
  std::string text = "{";
  for (size_t i = 0; text.size() < n; ++i) text += "\"member" + std::to_string(i) + "\":\"" + std::string(50, 'v') + "\",";
  text.back() = '}';
  return text;
}

TEST(DumpFileTest, WritesTheFixedFormatAndCutsTheOldTail) {
  TempDir dir;
  const Doc doc(R"({"b":[1,2],"a":{"c":"<x>"}})");
  ASSERT_EQ(doc.text(), "{\n\t\"a\": {\n\t\t\"c\": \"\\u003cx\\u003e\"\n\t},\n\t\"b\": [\n\t\t1,\n\t\t2\n\t]\n}\n");
  const Doc absent("null");
  const Doc large(largeDocument(200000));
  struct Case {
    const char* name;
    std::string oldContent;  // "<missing>": no file before
    const Doc& doc;
  };
  const std::vector<Case> cases = {
      {"new file", "<missing>", doc},
      {"longer old content", std::string(100000, 'x'), doc},
      {"shorter old content", "{}", doc},
      {"same length", std::string(doc.text().size(), 'y'), doc},
      {"absent document", std::string(1000, 'z'), absent},
      {"large over small", "{\"a\":1}", large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("out.json");
    ::unlink(path.c_str());
    if (c.oldContent != "<missing>") writeFile(path, c.oldContent);
    ASSERT_EQ(dump(path, c.doc.root()), "<nil>");
    EXPECT_TRUE(readFile(path) == c.doc.text());
  }
}

TEST(DumpFileTest, LargeDocument) {
  // Several chunks of the writer, over a longer old content and over none.
  std::string text = "{\"config\":{\"a\":1},\"hosts\":[";
  for (int i = 0; text.size() < (size_t{10} << 20); ++i) {
    text += "{\"name\":\"host-" + std::to_string(i) + "\",\"weight\":" + std::to_string(i % 97) + ".5,\"tags\":[\"x\",\"y\"]},";
  }
  text.back() = ']';
  text += ",\"zones\":{\"z1\":[1],\"z2\":[2]}}";
  Doc doc(text);
  TempDir dir;
  const std::string path = dir.file("out.json");
  writeFile(path, std::string(doc.text().size() + 12345, 'x'));
  EXPECT_EQ(dump(path, doc.root()), "<nil>");
  EXPECT_TRUE(readFile(path) == doc.text());
  const std::string fresh = dir.file("fresh.json");
  EXPECT_EQ(dump(fresh, doc.root()), "<nil>");
  EXPECT_TRUE(readFile(fresh) == doc.text());
}

TEST(DumpFileTest, NewFileGetsPermissionsFromTheUmask) {
  TempDir dir;
  const Doc doc("{}");
  const mode_t old = ::umask(027);
  const std::string result = dump(dir.file("new.json"), doc.root());
  ::umask(old);
  ASSERT_EQ(result, "<nil>");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("new.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(DumpFileTest, ReplacedFileKeepsPermissionBitsAndOwner) {
  TempDir dir;
  const Doc doc(R"({"new":true})");
  const std::string path = dir.file("out.json");
  writeFile(path, std::string(5000, 'o'));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_EQ(dump(path, doc.root()), "<nil>");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a file of one link is replaced by a new one";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 5678u);
  EXPECT_EQ(readFile(path), doc.text());
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.json"});
}

// Hard links and symbolic links stay what they are: a file with several
// links is written in place, and a link's target is replaced.
TEST(DumpFileTest, DestinationKeepsItsLinks) {
  TempDir dir;
  const Doc doc(R"({"new":true})");
  const std::string path = dir.file("out.json");
  writeFile(path, std::string(5000, 'o'));
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_EQ(::link(path.c_str(), dir.file("hard.json").c_str()), 0);
  ASSERT_EQ(::symlink("out.json", dir.file("sym.json").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  ASSERT_EQ(dump(path, doc.root()), "<nil>");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(readFile(dir.file("hard.json")), doc.text());

  // Through a symbolic link: the target is written, the link stays a link.
  const Doc other(R"({"via":"link"})");
  ASSERT_EQ(dump(dir.file("sym.json"), other.root()), "<nil>");
  struct stat link {};
  ASSERT_EQ(::lstat(dir.file("sym.json").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readFile(path), other.text());
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // A link to a file of one link: the file is replaced, the link stays.
  ASSERT_EQ(::unlink(dir.file("hard.json").c_str()), 0);
  ASSERT_EQ(dump(dir.file("sym.json"), doc.root()), "<nil>");
  ASSERT_EQ(::lstat(dir.file("sym.json").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readFile(path), doc.text());
  // A dangling link: its target is created.
  ASSERT_EQ(::symlink("made.json", dir.file("dangling.json").c_str()), 0);
  ASSERT_EQ(dump(dir.file("dangling.json"), doc.root()), "<nil>");
  EXPECT_EQ(readFile(dir.file("made.json")), doc.text());
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"dangling.json", "made.json", "out.json", "sym.json"}));
}

// A file system that takes no lock (flock gives ENOLCK): a destination
// that a new file replaces is still written, as no other run can be
// inside its old file's bytes; one that must be written in place is
// refused and stays as it was, as two such writers would mix their bytes.
TEST(DumpFileTest, WithoutLocksOnlyReplacedDestinationsAreWritten) {
  struct NoLocks : SystemCalls {
    int flock(int, int) override {
      errno = ENOLCK;
      return -1;
    }
  } noLocks;
  TempDir dir;
  const Doc doc(R"({"new":true})");
  writeFile(dir.file("single.json"), "old\n");
  writeFile(dir.file("linked.json"), "old\n");
  ASSERT_EQ(::link(dir.file("linked.json").c_str(), dir.file("hard.json").c_str()), 0);

  SystemCalls* const saved = setSystemCalls(&noLocks);
  const std::string replaced = dump(dir.file("single.json"), doc.root());
  const std::string inPlace = dump(dir.file("linked.json"), doc.root());
  setSystemCalls(saved);

  EXPECT_EQ(replaced, "<nil>");
  EXPECT_EQ(readFile(dir.file("single.json")), doc.text());
  EXPECT_EQ(inPlace, "write " + dir.file("linked.json") + ": no locks available");
  EXPECT_EQ(readFile(dir.file("linked.json")), "old\n");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"hard.json", "linked.json", "single.json"}));
}

TEST(DumpFileTest, Errors) {
  TempDir dir;
  const Doc doc(R"({"a":1})");
  ::mkdir(dir.file("sub").c_str(), 0700);
  writeFile(dir.file("plain"), "x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "open : no such file or directory"},
      {dir.file("sub"), "open " + dir.file("sub") + ": is a directory"},
      {dir.file("missing/out.json"), "open " + dir.file("missing/out.json") + ": no such file or directory"},
      {dir.file("plain/out.json"), "open " + dir.file("plain/out.json") + ": not a directory"},
      {"/dev/full", "write /dev/full: no space left on device"},
      {dir.file("loop"), "open " + dir.file("loop") + ": too many levels of symbolic links"},
  };
  ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(dump(path, doc.root()), expected);
  }
  EXPECT_EQ(readFile(dir.file("plain")), "x");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"loop", "plain", "sub"}));
}

TEST(DumpFileTest, DevicesAndPipesAreWrittenInPlace) {
  TempDir dir;
  const Doc doc(R"({"a":[1,"x"]})");
  EXPECT_EQ(dump("/dev/null", doc.root()), "<nil>");

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and writing, so that dumpFile's open finds a
  // reader and the text waits in the pipe.
  const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dump(fifo, doc.root()), "<nil>");
  std::string got(doc.text().size() + 10, '\0');
  const ssize_t n = ::read(fd, got.data(), got.size());
  ::close(fd);
  ASSERT_GE(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, doc.text());
}

// A small tmpfs mounted on a directory for the length of a test.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& dir) : dir_(dir) {
    ::mkdir(dir.c_str(), 0700);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") == 0;
    if (!mounted_) error_ = errno;
  }
  ~SmallFileSystem() {
    if (mounted_ && ::umount(dir_.c_str()) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  int error_ = 0;
};

TEST(DumpFileTest, FullDiskLeavesTheOldContentWhole) {
  TempDir dir;
  SmallFileSystem fs(dir.file("small"));
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: errno " << fs.error();

  const std::string path = dir.file("small/out.json");
  const std::string old = "{\n\t\"old\": \"content\"\n}\n";
  writeFile(path, old);
  // Fill the rest of the file system.
  {
    const int fd = ::open(dir.file("small/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int fillErr = errno;
    ::close(fd);
    ASSERT_EQ(fillErr, ENOSPC);
  }

  const Doc large(largeDocument(64 << 10));
  EXPECT_EQ(dump(path, large.root()), "write " + path + ": no space left on device");
  EXPECT_EQ(readFile(path), old);
  // With a second link the file is written in place, after its new text
  // is complete elsewhere: that fails first, and the file stays as it was.
  ASSERT_EQ(::link(path.c_str(), dir.file("small/link.json").c_str()), 0);
  EXPECT_EQ(dump(path, large.root()), "write " + path + ": no space left on device");
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(listDir(dir.file("small")), (std::vector<std::string>{"filler", "link.json", "out.json"}));
  ASSERT_EQ(::unlink(dir.file("small/link.json").c_str()), 0);

  // Once there is room again, the same call succeeds.
  ASSERT_EQ(::unlink(dir.file("small/filler").c_str()), 0);
  const Doc fits(largeDocument(8 << 10));
  EXPECT_EQ(dump(path, fits.root()), "<nil>");
  EXPECT_TRUE(readFile(path) == fits.text());
}

}  // namespace
}  // namespace tarnwick
