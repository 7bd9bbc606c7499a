// The file helpers under interruption: signals that arrive in the middle of
// reads and writes (handlers installed without SA_RESTART, so the kernel
// returns EINTR or a short count) must cost no byte.

#include "lib/os.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "lib/input_buffer.h"
#include "lib/page_memory.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

std::atomic<int> interruptions{0};
void onAlarm(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

// Sends SIGALRM to this process every 100 microseconds while it lives.
class SignalStorm {
 public:
  SignalStorm() {
    struct sigaction sa {};
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
    sigaction(SIGALRM, &sa, &old_);
    struct itimerval t {};
    t.it_interval.tv_usec = 100;
    t.it_value.tv_usec = 100;
    setitimer(ITIMER_REAL, &t, nullptr);
  }
  ~SignalStorm() {
    struct itimerval t {};
    setitimer(ITIMER_REAL, &t, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
  }

 private:
  struct sigaction old_ {};
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7919) % 26);
  return s;
}

TEST(OsTest, WritesAndReadsSurviveSignalsAndShortCounts) {
  const std::string data = pattern(32 << 20);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  interruptions = 0;
  std::string received;
  // The reader takes small bites, so the writer's large writes come back
  // short or interrupted over and over.
  std::thread reader([&] {
    // Only the main thread takes the signals.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    char buf[4096];
    for (;;) {
      size_t n = 0;
      if (!readSome(fds[0], buf, sizeof buf, &n).ok() || n == 0) break;
      received.append(buf, n);
    }
  });
  Error err;
  {
    SignalStorm storm;
    err = writeAll(fds[1], data.data(), data.size());
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
  EXPECT_GT(interruptions.load(), 0);
}

TEST(OsTest, ReadSomeRetriesWhenInterruptedBeforeData) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    ::usleep(50000);  // the reader blocks and is interrupted meanwhile
    (void)writeAll(fds[1], "done", 4);
    ::close(fds[1]);
  });
  char buf[8];
  size_t n = 0;
  Error err;
  {
    SignalStorm storm;
    err = readSome(fds[0], buf, sizeof buf, &n);
  }
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(err.ok()) << err.text();
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "done");
}

TEST(OsTest, CopyContentsCopiesPipesAndFilesWhole) {
  // A pipe as the source: the kernel copy cannot serve, the loop must.
  const std::string data = pattern(3 << 20);
  char tmpl[] = "/tmp/tarnwick-copy-XXXXXX";
  const int out = ::mkstemp(tmpl);
  ASSERT_GE(out, 0);
  ::unlink(tmpl);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    (void)writeAll(fds[1], data.data(), data.size());
    ::close(fds[1]);
  });
  off_t copied = 0;
  bool readFailed = true;
  Error e = copyContents(fds[0], out, &copied, &readFailed);
  writer.join();
  ::close(fds[0]);
  EXPECT_TRUE(e.ok()) << e.text();
  EXPECT_FALSE(readFailed);
  EXPECT_EQ(copied, static_cast<off_t>(data.size()));
  std::string back(data.size(), '\0');
  EXPECT_EQ(::pread(out, back.data(), back.size(), 0), static_cast<ssize_t>(data.size()));
  EXPECT_TRUE(back == data);

  // A file to /dev/full: a write failure, on the write side.
  ASSERT_EQ(::lseek(out, 0, SEEK_SET), 0);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  e = copyContents(out, full, &copied, &readFailed);
  EXPECT_EQ(e.code(), ENOSPC);
  EXPECT_FALSE(readFailed);
  ::close(full);

  // A directory as the source: a read failure.
  const int dir = ::open("/tmp", O_RDONLY | O_CLOEXEC);
  e = copyContents(dir, out, &copied, &readFailed);
  EXPECT_EQ(e.code(), EISDIR);
  EXPECT_TRUE(readFailed);
  ::close(dir);
  ::close(out);
}

// The kernel's calls, but for one kind that fails with EIO.
class FailingCall final : public SystemCalls {
 public:
  enum Call { kFstat, kGetrlimit, kMmap, kMremap };
  explicit FailingCall(Call call) : call_(call) {}
  int fstatat(int dirfd, const char* path, struct stat* st, int flags) override {
    return call_ == kFstat ? fail() : SystemCalls::fstatat(dirfd, path, st, flags);
  }
  int getrlimit(int resource, struct rlimit* limit) override {
    return call_ == kGetrlimit ? fail() : SystemCalls::getrlimit(resource, limit);
  }
  void* mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) override {
    return call_ == kMmap ? (fail(), MAP_FAILED) : SystemCalls::mmap(addr, n, prot, flags, fd, offset);
  }
  void* mremap(void* p, size_t oldBytes, size_t newBytes, int flags) override {
    return call_ == kMremap ? (fail(), MAP_FAILED) : SystemCalls::mremap(p, oldBytes, newBytes, flags);
  }

 private:
  static int fail() {
    errno = EIO;
    return -1;
  }
  Call call_;
};

// A call that fails is reported with its errno, never taken for an answer:
// a failed fstat for "no regular file" (an input then read as a stream), a
// failed getrlimit for "no file-size limit", a failed mapping for a bare
// null pointer.
TEST(OsTest, FailedCallsAreReportedNotTakenForAnswers) {
  char* mapped = nullptr;
  ASSERT_TRUE(mapPages(4096, true, &mapped).ok());
  mapped[0] = 'x';
  struct Case {
    const char* what;
    FailingCall::Call call;
    std::function<Error()> run;
  };
  const Case cases[] = {
      {"regularFileSize", FailingCall::kFstat, [] {
         off_t size = 0;
         return regularFileSize(0, &size);
       }},
      {"InputBuffer::start", FailingCall::kFstat, [] {
         InputBuffer in;
         return in.start(0);
       }},
      {"fileSizeLimit", FailingCall::kGetrlimit, [] {
         off_t limit = 0;
         return fileSizeLimit(&limit);
       }},
      {"mapPages", FailingCall::kMmap, [] {
         char* p = nullptr;
         return mapPages(4096, false, &p);
       }},
      {"remapPages", FailingCall::kMremap, [&] {
         char* moved = nullptr;
         return remapPages(mapped, 4096, 8192, &moved);
       }},
  };
  for (const Case& c : cases) {
    FailingCall failing(c.call);
    SystemCalls* previous = setSystemCalls(&failing);
    const Error e = c.run();
    setSystemCalls(previous);
    EXPECT_EQ(e.code(), EIO) << c.what;
  }
  EXPECT_EQ(mapped[0], 'x');  // the failed remap left the mapping as it was
  releasePages(mapped, 4096);

  // And what they answer when they succeed.
  off_t size = 0;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(regularFileSize(fds[0], &size).ok());
  EXPECT_EQ(size, -1);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(regularFileSize(-1, &size).code(), EBADF);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit lower = old;
  lower.rlim_cur = 12345;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  off_t limit = 0;
  const Error e = fileSizeLimit(&limit);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(limit, 12345);
}

}  // namespace
}  // namespace tarnwick
