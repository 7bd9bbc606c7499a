// libFuzzer target for the document reader and writer.
//
// Any bytes may come in: reading must end in a document or an error value
// without tripping a sanitizer. For every input that reads, the document is
// written, read back and written again: the two texts must be identical, the
// document read back must equal the first.
//
// The bytes are also read a second time through a socket that hands them
// over in small pieces, as a pipe may: the reader then runs out of bytes in
// the middle of names, strings, numbers and literals and must ask for more.
// Both readings must give the same outcome.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/document_check.h"

namespace {

using namespace tarnwick;

// Larger inputs are read whole only: the pieces must all fit in the
// socket's buffer before the reader starts.
constexpr size_t kMaxPiecewise = 16384;
// The bound on what the piecewise reading takes in: above any input it
// gets, and small, because a stream's buffer commits memory ahead of what
// arrived (up to 64 MiB), which would make every execution slow.
constexpr size_t kStreamLimit = size_t{1} << 16;
// How many small pieces come before the rest: each costs two system calls.
constexpr int kPieces = 16;

// Reads bytes into doc from a socket that delivers them in pieces: up to 16
// pieces of 1 to 7 bytes (the size taken from the input's length), then the
// rest in one. Each read of a packet socket returns one piece.
Error readInPieces(std::string_view bytes, Document& doc) {
  int fds[2];
  fuzz::require(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
  const size_t piece = 1 + bytes.size() % 7;
  size_t at = 0;
  for (int n = 0; at < bytes.size(); ++n) {
    const size_t len = n < kPieces ? std::min(piece, bytes.size() - at) : bytes.size() - at;
    const ssize_t sent = ::send(fds[0], bytes.data() + at, len, MSG_DONTWAIT);
    fuzz::require(sent == static_cast<ssize_t>(len), "a piece did not fit into the socket");
    at += len;
  }
  ::close(fds[0]);
  fuzz::require(doc.input().start(fds[1]).ok(), "start failed");
  Error e = readDocument(doc, "fuzz");
  ::close(fds[1]);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Document doc;
  fuzz::require(doc.input().startFromMemory(bytes).ok(), "startFromMemory failed");
  const Error e = readDocument(doc, "fuzz");
  fuzz::require(e.ok() || !e.text().empty(), "an error without text");

  if (size <= kMaxPiecewise) {
    Document pieces(kStreamLimit);
    const Error pe = readInPieces(bytes, pieces);
    fuzz::require(pe.text() == e.text(), "reading in pieces gives another outcome", pe.resultText());
    if (e.ok()) fuzz::require(fuzz::sameValue(doc.root(), pieces.root()), "reading in pieces gives another document");
  }

  if (!e.ok()) return 0;
  fuzz::require(doc.absent() || doc.root().isObject(), "a document read to a root that is no object");
  fuzz::checkWritten(doc.root());
  return 0;
}
