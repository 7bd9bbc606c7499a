#include "lib/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace tarnwick {
namespace {

using test::makeOld;
using test::TempDir;
using test::writeFile;

constexpr size_t kPadding = 64;

// Bytes that differ from page to page, so a page in the wrong place shows.
std::string content(size_t size) {
  std::string s(size, ' ');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i / 4093 + i) % 26);
  return s;
}

UniqueFd openForReading(const std::string& path) {
  int err = 0;
  UniqueFd fd = openFile(path, O_RDONLY, 0, &err);
  EXPECT_TRUE(fd.valid()) << err;
  return fd;
}

TEST(FileMappingTest, MapsTheFileFollowedByZeroPadding) {
  // Sizes inside a page, and a whole number of pages (the padding is then
  // memory of its own).
  for (const size_t size : {size_t{1} << 20 | 3, size_t{2} << 20}) {
    TempDir dir;
    const std::string text = content(size);
    writeFile(dir.file("doc.json"), text);
    UniqueFd fd = openForReading(dir.file("doc.json"));
    FileMapping mapping;
    ASSERT_EQ(mapping.map(fd.get(), size, kPadding), 0);
    fd.reset();  // the mapping keeps what it needs
    EXPECT_EQ(std::string(mapping.data(), size), text) << size;
    EXPECT_EQ(std::string(mapping.data() + size, kPadding), std::string(kPadding, '\0')) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mapping.data()) % (size_t{2} << 20), 0u);
    EXPECT_EQ(mapping.changed(), 0) << size;
  }
}

TEST(FileMappingTest, RefusesASizeTheFileNoLongerHas) {
  TempDir dir;
  writeFile(dir.file("doc.json"), content(size_t{1} << 20));
  UniqueFd fd = openForReading(dir.file("doc.json"));
  FileMapping mapping;
  EXPECT_EQ(mapping.map(fd.get(), (size_t{1} << 20) + 1, kPadding), EAGAIN);
  EXPECT_FALSE(mapping.mapped());
}

// Whatever another program does to the file while it is mapped, reading
// the mapping goes on (a shrink leaves zeroes where the file's pages were),
// and changed() tells.
TEST(FileMappingTest, TellsOfEveryChangeAndSurvivesACut) {
  constexpr size_t kSize = size_t{3} << 20;
  struct Case {
    const char* what;
    std::function<void(int fd)> change;
  };
  const Case cases[] = {
      {"nothing", [](int) {}},
      {"cut short", [](int fd) { ASSERT_EQ(::ftruncate(fd, kSize / 3), 0); }},
      {"cut to nothing", [](int fd) { ASSERT_EQ(::ftruncate(fd, 0), 0); }},
      {"one byte written in place", [](int fd) { ASSERT_EQ(::pwrite(fd, "\"", 1, kSize / 2), 1); }},
      {"grown", [](int fd) { ASSERT_EQ(::pwrite(fd, "]", 1, kSize), 1); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string text = content(kSize);
    writeFile(dir.file("doc.json"), text);
    makeOld(dir.file("doc.json"));
    UniqueFd fd = openForReading(dir.file("doc.json"));
    FileMapping mapping;
    ASSERT_EQ(mapping.map(fd.get(), kSize, kPadding), 0);
    {
      int err = 0;
      UniqueFd writer = openFile(dir.file("doc.json"), O_RDWR, 0, &err);
      ASSERT_TRUE(writer.valid()) << err;
      c.change(writer.get());
    }
    // Every byte is read, past any cut.
    size_t kept = 0, zeroes = 0;
    for (size_t i = 0; i < kSize; ++i) {
      if (mapping.data()[i] == text[i]) ++kept;
      if (mapping.data()[i] == '\0') ++zeroes;
    }
    const bool changed = c.what != std::string("nothing");
    EXPECT_EQ(mapping.changed(), changed ? EAGAIN : 0) << c.what;
    if (!changed) {
      EXPECT_EQ(kept, kSize);
    }
    if (c.what == std::string("cut short")) {
      EXPECT_EQ(kept, kSize / 3);
      EXPECT_EQ(zeroes, kSize - kSize / 3);
    }
  }
}

// The guard takes only the bus errors of its own mappings: any other still
// ends the process as it would without it.
TEST(FileMappingTest, LeavesOtherBusErrorsAlone) {
  TempDir dir;
  writeFile(dir.file("mine.json"), content(size_t{1} << 20));
  writeFile(dir.file("other.bin"), content(size_t{1} << 20));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);  // a fault that repeated for ever would show as SIGALRM
    int err = 0;
    UniqueFd mine = openFile(dir.file("mine.json"), O_RDONLY, 0, &err);
    FileMapping mapping;
    if (mapping.map(mine.get(), size_t{1} << 20, kPadding) != 0) ::_exit(3);
    UniqueFd other = openFile(dir.file("other.bin"), O_RDWR, 0, &err);
    void* p = ::mmap(nullptr, size_t{1} << 20, PROT_READ, MAP_SHARED, other.get(), 0);
    if (p == MAP_FAILED || ::ftruncate(other.get(), 0) != 0) ::_exit(4);
    const volatile char* bytes = static_cast<const char*>(p);
    (void)bytes[size_t{1} << 19];
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Killed by the bus error (or ended by the sanitizer's report of it).
  if (WIFSIGNALED(status)) {
    EXPECT_NE(WTERMSIG(status), SIGALRM);
  } else {
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(WEXITSTATUS(status), 3);
    EXPECT_NE(WEXITSTATUS(status), 4);
  }
}

}  // namespace
}  // namespace tarnwick
